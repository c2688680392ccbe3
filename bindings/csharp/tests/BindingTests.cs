// Tests of the C# binding against libDURIRera and the camera simulator.
//   mono BindingTests.exe CAMSIM SAMPLES_DIR WORK_DIR
// Each test starts its own server on a free loopback port and its own camsim.
using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using DURIRera;

static class BindingTests
{
    static string camsimPath, samplesDir, workDir;
    static readonly TimeSpan Wait = TimeSpan.FromSeconds(15);

    static int Main(string[] args)
    {
        if (args.Length != 3)
        {
            Console.Error.WriteLine("usage: BindingTests.exe CAMSIM SAMPLES_DIR WORK_DIR");
            return 2;
        }
        camsimPath = args[0];
        samplesDir = args[1];
        workDir = args[2];
        var tests = new List<KeyValuePair<string, Action>>
        {
            Test("plate results arrive whole and decoded", PlateResultsArrive),
            Test("commands reach the camera", CommandsReachTheCamera),
            Test("refusals and text checks", Refusals),
            Test("white list upload ends in WhiteListEnded", WhiteListUpload),
            Test("a throwing handler is caught and the others still run", ThrowingHandler),
            Test("Dispose returns promptly and no event follows it", DisposeStopsEvents),
            Test("Dispose from a handler, one server at a time, restart", DisposeFromHandler),
            Test("events are posted to the SynchronizationContext of Start", PostedToContext),
        };
        int failed = 0;
        foreach (var t in tests)
        {
            var watch = Stopwatch.StartNew();
            try
            {
                t.Value();
                Console.WriteLine("PASS {0} ({1} ms)", t.Key, watch.ElapsedMilliseconds);
            }
            catch (Exception e)
            {
                failed++;
                Console.WriteLine("FAIL {0}: {1}", t.Key, e);
            }
        }
        Console.WriteLine("{0} of {1} tests passed", tests.Count - failed, tests.Count);
        return failed == 0 ? 0 : 1;
    }

    static KeyValuePair<string, Action> Test(string name, Action body) { return new KeyValuePair<string, Action>(name, body); }

    // ---- fixture ---------------------------------------------------------------
    static void Check(bool condition, string what)
    {
        if (!condition) throw new Exception("check failed: " + what);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, expected, actual));
    }

    // Starts the server on a free port (several tries: another
    // program may hold the port).
    static int StartOnFreePort(CameraServer server)
    {
        // Ports below the ephemeral range (32768 and up on Linux): the kernel
        // never hands one of them to another program's outgoing connection.
        var random = new Random();
        for (int attempt = 0; attempt < 40; attempt++)
        {
            int port = random.Next(20000, 32000);
            int result = server.Start(port);
            if (result == 0) return port;
            if (result != (int)ResultCode.InitBind) throw new Exception(ResultCodes.Describe("SocketInit", result));
        }
        throw new Exception("no free port");
    }

    // One camsim process; its output lines are collected.
    sealed class Camsim : IDisposable
    {
        readonly Process process;
        readonly List<string> lines = new List<string>();

        public Camsim(int port, params string[] options)
        {
            var arguments = new StringBuilder("--server 127.0.0.1:" + port + " --heartbeat-ms 1000");
            foreach (string o in options) arguments.Append(' ').Append(o);
            var info = new ProcessStartInfo(camsimPath, arguments.ToString())
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
                StandardOutputEncoding = Encoding.UTF8,
            };
            process = Process.Start(info);
            process.OutputDataReceived += (s, e) => { if (e.Data != null) lock (lines) lines.Add(e.Data); };
            process.ErrorDataReceived += (s, e) => { if (e.Data != null) lock (lines) lines.Add(e.Data); };
            process.BeginOutputReadLine();
            process.BeginErrorReadLine();
        }

        public string Output { get { lock (lines) return string.Join("\n", lines); } }

        public void WaitFor(string text)
        {
            var watch = Stopwatch.StartNew();
            while (watch.Elapsed < Wait)
            {
                lock (lines)
                    if (lines.Any(l => l.Contains(text))) return;
                Thread.Sleep(20);
            }
            throw new Exception("camsim never printed \"" + text + "\"; it printed:\n" + Output);
        }

        public void Dispose()
        {
            try
            {
                if (!process.HasExited) process.Kill();
                process.WaitForExit(5000);
            }
            catch (InvalidOperationException)
            {
            }
            process.Dispose();
        }
    }

    static T Take<T>(BlockingCollection<T> queue, string what)
    {
        T item;
        if (!queue.TryTake(out item, Wait)) throw new Exception("no " + what + " within " + Wait.TotalSeconds + " s");
        return item;
    }

    static void WaitUntil(Func<bool> condition, string what)
    {
        var watch = Stopwatch.StartNew();
        while (!condition())
        {
            if (watch.Elapsed > Wait) throw new Exception("timed out waiting for " + what);
            Thread.Sleep(20);
        }
    }

    static byte[] SamplePicture(string plate, string rect)
    {
        string file = Path.Combine(workDir, "sample-" + Guid.NewGuid().ToString("N") + ".jpg");
        var info = new ProcessStartInfo(camsimPath, "--write-sample " + file + " --plate " + plate + " --rect " + rect)
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
        };
        using (Process p = Process.Start(info))
        {
            p.StandardOutput.ReadToEnd();
            p.WaitForExit();
            Equal(0, p.ExitCode, "camsim --write-sample");
        }
        return File.ReadAllBytes(file);
    }

    // ---- tests -------------------------------------------------------------------
    static void PlateResultsArrive()
    {
        var plates = new BlockingCollection<PlateEventArgs>();
        using (var server = new CameraServer())
        {
            server.PlateReceived += (s, e) => plates.Add(e);
            int port = StartOnFreePort(server);
            // The library keeps the callback pointers: a delegate the
            // collector could take would crash at the first plate.
            GC.Collect();
            GC.WaitForPendingFinalizers();
            Equal("DURIRera_V3.3.0", CameraServer.SdkVersion, "SdkVersion");
            // Cycled: an ASCII-lettered plate, then one with GBK characters only
            // a correct decoder gets right.
            using (new Camsim(port, "--plates 2 --interval-ms 100 --plate 京A12345 --plate 粤B6789学",
                              "--colour blue --colour yellow --confidence 87 --rect 11,22,333,444 --duration-ms 20000"))
            {
                var cases = new[] { new { Plate = "京A12345", Colour = 3 }, new { Plate = "粤B6789学", Colour = 4 } };
                foreach (var expected in cases)
                {
                    PlateEventArgs e = Take(plates, "plate result");
                    Equal("127.0.0.2", e.Camera, "camera");
                    Equal(expected.Plate, e.Plate, "plate");
                    Check(e.PlateBytes.SequenceEqual(Gbk.Encoding.GetBytes(expected.Plate)), "plate bytes are GBK");
                    Equal(expected.Colour, e.Colour, "colour");
                    Equal(87, e.Confidence, "confidence");
                    Equal("11,22,333,444", string.Join(",", e.Left, e.Top, e.Right, e.Bottom), "rectangle");
                    Equal("CAMSIM", e.HeadText, "head text");
                    Check(e.Picture.SequenceEqual(SamplePicture(expected.Plate, "11,22,333,444")),
                          "the picture is the one camsim sent, byte for byte");
                    Equal("", e.PicturePath, "no archive path while the archive is off");
                }
                Equal("127.0.0.2", string.Join(",", server.Cameras), "Cameras");
            }
        }
    }

    static void CommandsReachTheCamera()
    {
        var states = new BlockingCollection<StateEventArgs>();
        using (var server = new CameraServer())
        {
            server.StateReported += (s, e) => states.Add(e);
            int port = StartOnFreePort(server);
            using (var cam = new Camsim(port, "--duration-ms 30000"))
            {
                WaitUntil(() => server.Cameras.Contains("127.0.0.2"), "the camera's admission");
                const string c = "127.0.0.2";
                var commands = new[]
                {
                    new { Name = "OpenBarrier", Call = (Func<int>)(() => server.OpenBarrier(c)), Seen = "<- 'R' open the barrier" },
                    new { Name = "CloseBarrier", Call = (Func<int>)(() => server.CloseBarrier(c)), Seen = "close the barrier" },
                    new { Name = "HoldBarrierOpen", Call = (Func<int>)(() => server.HoldBarrierOpen(c)), Seen = "<- 'L' hold the barrier open" },
                    new { Name = "ReleaseBarrier", Call = (Func<int>)(() => server.ReleaseBarrier(c)), Seen = "<- 'O' release the barrier" },
                    new { Name = "Reboot", Call = (Func<int>)(() => server.Reboot(c)), Seen = "<- 'B' reboot" },
                    new { Name = "ShowText", Call = (Func<int>)(() => server.ShowText(c, "欢迎光临;")), Seen = "LED free text \"欢迎光临;\"" },
                    new { Name = "ShowPass", Call = (Func<int>)(() => server.ShowPass(c, "京A12345")), Seen = "<- 'P' LED pass display" },
                    new { Name = "ShowStatus", Call = (Func<int>)(() => server.ShowStatus(c, 2, 2, 42)), Seen = "LED status display" },
                    new { Name = "SetVoice", Call = (Func<int>)(() => server.SetVoice(c, 5, 6, 7, 1, 0)), Seen = "voice settings: speed 5 tone 6 volume 7 voice 1 basis 0" },
                    new { Name = "Speak", Call = (Func<int>)(() => server.Speak(c, "欢迎光临", true)), Seen = "speak (interrupt 1) \"欢迎光临\"" },
                };
                foreach (var command in commands)
                {
                    Equal(0, command.Call(), command.Name);
                    cam.WaitFor(command.Seen);
                }
                // Refusals that need the camera: checked after its lookup.
                Equal(-4, server.ShowText(c, "no final semicolon"), "free text without ';'");
                Equal(-6, server.ShowStatus(c, 3, 1, 1), "status colour 3");
                Equal(-7, server.SetVoice(c, 5, 5, 5, 2, 0), "voice 2");
                Equal("IPC_Charge_A_4.0", server.GetVersion(c), "GetVersion");
                Equal(0, server.QueryStatus(c), "QueryStatus");
                StateEventArgs state = Take(states, "state report");
                Equal(c, state.Camera, "state camera");
                Equal("1101", string.Concat(state.Type0), "type 0 flags");
                Equal("01", string.Concat(state.Type1), "type 1 flags");
                // A capture makes the camera send a plate result; without a
                // handler it is received and dropped, and nothing breaks.
                Equal(0, server.Capture(c), "Capture");
                cam.WaitFor("(capture request)");
            }
        }
    }

    static void Refusals()
    {
        using (var server = new CameraServer())
        {
            StartOnFreePort(server);
            var cases = new[]
            {
                new { Name = "no such camera", Result = server.OpenBarrier("127.0.0.99"), Expected = -2 },
                new { Name = "not an IP text", Result = server.OpenBarrier("gate one"), Expected = -1 },
                new { Name = "null key", Result = server.CloseBarrier(null), Expected = -1 },
                new { Name = "free text over 1,019 bytes", Result = server.ShowText("127.0.0.2", new string('x', 1019) + ";"), Expected = -1 },
                new { Name = "speak without text", Result = server.Speak("127.0.0.99", null), Expected = -4 },
                new { Name = "log level 8", Result = server.EnableLog(true, 8), Expected = -1 },
                new { Name = "archive into a missing folder", Result = server.EnableArchive(true, "/nonexistent/x/"), Expected = -3 },
            };
            foreach (var c in cases) Equal(c.Expected, c.Result, c.Name);
            Equal(null, server.GetVersion("127.0.0.99"), "GetVersion of no camera");
            Equal(0, server.Cameras.Length, "no cameras");
            Equal(-1, server.SetAddressing((Addressing)3), "addressing mode 3");
            Equal("zqVoiceSetting returned -7: the voice is neither 0 (female) nor 1 (male)",
                  ResultCodes.Describe("zqVoiceSetting", -7), "Describe names the cause");
            Equal("zezavaOpen returned -2: no admitted camera answers to the key", ResultCodes.Describe("zezavaOpen", -2),
                  "Describe of the shared codes");
            // Texts that GBK cannot hold, or that the library would cut short,
            // are refused before anything is sent.
            foreach (string bad in new[] { "\U0001F600", "欢迎\0光临" })
            {
                bool thrown = false;
                try { server.Speak("127.0.0.99", bad); }
                catch (ArgumentException) { thrown = true; }
                Check(thrown, "Speak refuses " + Uri.EscapeDataString(bad));
            }
        }
    }

    static void WhiteListUpload()
    {
        string csv = Path.Combine(workDir, "white list.csv");
        File.Copy(Path.Combine(samplesDir, "whitelist-en.csv"), csv, true);
        File.Delete(Path.ChangeExtension(csv, ".txt"));
        var ends = new BlockingCollection<WhiteListEventArgs>();
        using (var server = new CameraServer())
        {
            server.WhiteListEnded += (s, e) => ends.Add(e);
            int port = StartOnFreePort(server);
            using (var cam = new Camsim(port, "--duration-ms 30000"))
            {
                WaitUntil(() => server.Cameras.Length == 1, "the camera's admission");
                Equal(-1, server.ImportWhiteList("127.0.0.2", Path.Combine(workDir, "missing.csv")), "a file that is not there");
                Equal(-4, server.ImportWhiteList("127.0.0.2", Path.Combine(samplesDir, "ConfigA.ini")), "neither .csv nor .txt");
                Equal(0, server.ImportWhiteList("127.0.0.2", csv), "ImportWhiteList");
                WhiteListEventArgs end = Take(ends, "white-list end");
                Equal("127.0.0.2", end.Camera, "camera");
                Equal(4, end.State, "state complete");
                Equal(100, end.Progress, "progress");
                int progress, state;
                Equal(0, server.GetWhiteListProgress("127.0.0.2", out progress, out state), "GetWhiteListProgress");
                Equal(4, state, "queried state");
                cam.WaitFor("white list received");
                cam.WaitFor("size ok, MD5 ok");
            }
        }
    }

    static void ThrowingHandler()
    {
        var plates = new BlockingCollection<PlateEventArgs>();
        var failures = new BlockingCollection<HandlerErrorEventArgs>();
        using (var server = new CameraServer())
        {
            server.PlateReceived += (s, e) => { throw new InvalidOperationException("the application's own fault"); };
            server.PlateReceived += (s, e) => plates.Add(e);
            server.HandlerFailed += (s, e) => failures.Add(e);
            int port = StartOnFreePort(server);
            using (new Camsim(port, "--plates 2 --interval-ms 100 --duration-ms 20000"))
            {
                for (int i = 0; i < 2; i++)
                {
                    Take(plates, "plate result after a throwing handler");
                    HandlerErrorEventArgs failure = Take(failures, "HandlerFailed");
                    Equal("PlateReceived", failure.EventName, "event name");
                    Check(failure.Exception is InvalidOperationException, "the handler's own exception");
                }
                Equal(1, server.Cameras.Length, "the camera stays connected");
            }
        }
    }

    static void DisposeStopsEvents()
    {
        int afterDispose = 0;
        bool disposed = false;
        var first = new ManualResetEventSlim();
        var server = new CameraServer();
        server.PlateReceived += (s, e) =>
        {
            if (Volatile.Read(ref disposed)) Interlocked.Increment(ref afterDispose);
            first.Set();
            Thread.Sleep(30);  // a slow handler is still running when Dispose is called
        };
        int port = StartOnFreePort(server);
        using (new Camsim(port, "--plates 1000 --interval-ms 0 --duration-ms 20000 --quiet"))
        {
            Check(first.Wait(Wait), "a first plate result");
            var watch = Stopwatch.StartNew();
            server.Dispose();
            Volatile.Write(ref disposed, true);
            long ms = watch.ElapsedMilliseconds;
            Check(ms < 5000, "Dispose returned after " + ms + " ms");
            Thread.Sleep(500);
            Equal(0, Volatile.Read(ref afterDispose), "events after Dispose returned");
            Check(!server.IsRunning, "not running");
            server.Dispose();  // twice is harmless
        }
    }

    static void DisposeFromHandler()
    {
        var stopped = new ManualResetEventSlim();
        var server = new CameraServer();
        server.PlateReceived += (s, e) =>
        {
            server.Dispose();
            stopped.Set();
        };
        int port = StartOnFreePort(server);
        using (var other = new CameraServer())
        {
            Equal((int)ResultCode.InitRunning, other.Start(port + 1), "a second server while one runs");
            using (new Camsim(port, "--plates 1 --duration-ms 20000"))
            {
                Check(stopped.Wait(Wait), "the handler ran Dispose");
            }
            // The server is down: a new one starts at once, also on that port.
            WaitUntil(() => other.Start(port) == 0, "a new server on the same port");
            Check(other.IsRunning && !server.IsRunning, "the new server runs");
        }
        bool thrown = false;
        try { server.Start(port); }
        catch (ObjectDisposedException) { thrown = true; }
        Check(thrown, "Start after Dispose throws");
    }

    // A single-threaded context, as a UI thread has.
    sealed class PumpContext : SynchronizationContext
    {
        public readonly BlockingCollection<KeyValuePair<SendOrPostCallback, object>> Queue =
            new BlockingCollection<KeyValuePair<SendOrPostCallback, object>>();

        public override void Post(SendOrPostCallback d, object state)
        {
            Queue.Add(new KeyValuePair<SendOrPostCallback, object>(d, state));
        }

        public bool RunOne(TimeSpan wait)
        {
            KeyValuePair<SendOrPostCallback, object> item;
            if (!Queue.TryTake(out item, wait)) return false;
            item.Key(item.Value);
            return true;
        }
    }

    static void PostedToContext()
    {
        var pump = new PumpContext();
        SynchronizationContext before = SynchronizationContext.Current;
        SynchronizationContext.SetSynchronizationContext(pump);
        try
        {
            int pumpThread = Thread.CurrentThread.ManagedThreadId;
            var threads = new List<int>();
            var server = new CameraServer();
            server.PlateReceived += (s, e) => threads.Add(Thread.CurrentThread.ManagedThreadId);
            int port = StartOnFreePort(server);
            using (new Camsim(port, "--plates 2 --interval-ms 100 --duration-ms 20000"))
            {
                Check(pump.RunOne(Wait), "a posted plate result");
                Equal(1, threads.Count, "one handler call");
                Equal(pumpThread, threads[0], "the handler ran on the context's thread");
                Check(pump.Queue.TryTake(out var pending, Wait), "a second posted result");
                server.Dispose();
                pending.Key(pending.Value);  // posted before Dispose, run after it
                Equal(1, threads.Count, "a result posted before Dispose is not raised after it");
            }
        }
        finally
        {
            SynchronizationContext.SetSynchronizationContext(before);
        }
    }
}
