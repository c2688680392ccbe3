// Tests of the C# binding against libDURIRera and the camera simulator.
//   mono BindingTests.exe CAMSIM SAMPLES_DIR WORK_DIR VERSION
// Each test starts its own server on a free loopback port and its own camsim.
// VERSION is the library's version (3.3.0). Tests of the 3.3 exports say
// SKIP when the loaded library lacks them.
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
    static string camsimPath, samplesDir, workDir, version;
    static readonly TimeSpan Wait = TimeSpan.FromSeconds(15);

    static int Main(string[] args)
    {
        if (args.Length != 4)
        {
            Console.Error.WriteLine("usage: BindingTests.exe CAMSIM SAMPLES_DIR WORK_DIR VERSION");
            return 2;
        }
        camsimPath = args[0];
        samplesDir = args[1];
        workDir = args[2];
        version = args[3];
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
            Test("AcknowledgeAfterHandler: PlateReceived runs before the camera is told, never posted", AcknowledgedAfterHandler),
            Test("result types: one name per value, named after each export's own causes", ResultTypes),
            Test("the loader tries x86\\ or x64\\ by bitness and says what it tried", LoaderCandidates),
            Test("admitted before the first plate, left after the last, with reasons", CameraEventsInOrder),
            Test("a camera with old firmware raises CameraRefused", CameraRefusedByVersion),
            Test("white-list progress climbs to 100 and the end follows", WhiteListProgressEvents),
            Test("CheckWhiteList gives the converter's message and writes nothing", CheckWhiteListFiles),
            Test("log lines reach Log and Trace; settings throw DURIReraException while running", LogAndSettings),
        };
        int failed = 0, skipped = 0;
        foreach (var t in tests)
        {
            var watch = Stopwatch.StartNew();
            try
            {
                t.Value();
                Console.WriteLine("PASS {0} ({1} ms)", t.Key, watch.ElapsedMilliseconds);
            }
            catch (SkipException e)
            {
                skipped++;
                Console.WriteLine("SKIP {0}: {1}", t.Key, e.Message);
            }
            catch (Exception e)
            {
                failed++;
                Console.WriteLine("FAIL {0}: {1}", t.Key, e);
            }
        }
        Console.WriteLine("{0} passed, {1} failed, {2} skipped", tests.Count - failed - skipped, failed, skipped);
        return failed == 0 ? 0 : 1;
    }

    static KeyValuePair<string, Action> Test(string name, Action body) { return new KeyValuePair<string, Action>(name, body); }

    // ---- fixture ---------------------------------------------------------------
    sealed class SkipException : Exception
    {
        public SkipException(string why) : base(why) { }
    }

    // The 3.3 export that a test needs, or SKIP with the reason.
    static void Need(bool present, string export)
    {
        if (!present) throw new SkipException("the loaded library has no " + export);
    }

    static bool HasExport(Func<int> call)
    {
        try { call(); return true; }
        catch (EntryPointNotFoundException) { return false; }
    }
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
            StartResult result = server.Start(port);
            if (result == StartResult.Ok) return port;
            if (result != StartResult.BindFailed) throw new Exception(ResultCodes.Describe("SocketInit", (int)result));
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
            Equal("DURIRera_V" + version, CameraServer.SdkVersion, "SdkVersion");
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
                    new { Name = "OpenBarrier", Call = (Func<int>)(() => (int)server.OpenBarrier(c)), Seen = "<- 'R' open the barrier" },
                    new { Name = "CloseBarrier", Call = (Func<int>)(() => (int)server.CloseBarrier(c)), Seen = "close the barrier" },
                    new { Name = "HoldBarrierOpen", Call = (Func<int>)(() => (int)server.HoldBarrierOpen(c)), Seen = "<- 'L' hold the barrier open" },
                    new { Name = "ReleaseBarrier", Call = (Func<int>)(() => (int)server.ReleaseBarrier(c)), Seen = "<- 'O' release the barrier" },
                    new { Name = "Reboot", Call = (Func<int>)(() => (int)server.Reboot(c)), Seen = "<- 'B' reboot" },
                    new { Name = "ShowText", Call = (Func<int>)(() => (int)server.ShowText(c, "欢迎光临;")), Seen = "LED free text \"欢迎光临;\"" },
                    new { Name = "ShowPass", Call = (Func<int>)(() => (int)server.ShowPass(c, "京A12345")), Seen = "<- 'P' LED pass display" },
                    new { Name = "ShowStatus", Call = (Func<int>)(() => (int)server.ShowStatus(c, 2, 2, 42)), Seen = "LED status display" },
                    new { Name = "SetVoice", Call = (Func<int>)(() => (int)server.SetVoice(c, 5, 6, 7, 1, 0)), Seen = "voice settings: speed 5 tone 6 volume 7 voice 1 basis 0" },
                    new { Name = "Speak", Call = (Func<int>)(() => (int)server.Speak(c, "欢迎光临", true)), Seen = "speak (interrupt 1) \"欢迎光临\"" },
                };
                foreach (var command in commands)
                {
                    Equal(0, command.Call(), command.Name);
                    cam.WaitFor(command.Seen);
                }
                // Refusals that need the camera: checked after its lookup.
                Equal(TextDisplayResult.NoFinalSemicolon, server.ShowText(c, "no final semicolon"), "free text without ';'");
                Equal(StatusDisplayResult.BadColour, server.ShowStatus(c, 3, 1, 1), "status colour 3");
                Equal(VoiceResult.BadVoice, server.SetVoice(c, 5, 5, 5, 2, 0), "voice 2");
                Equal("IPC_Charge_A_4.0", server.GetVersion(c), "GetVersion");
                Equal(CommandResult.Ok, server.QueryStatus(c), "QueryStatus");
                StateEventArgs state = Take(states, "state report");
                Equal(c, state.Camera, "state camera");
                Equal("1101", string.Concat(state.Type0), "type 0 flags");
                Equal("01", string.Concat(state.Type1), "type 1 flags");
                // A capture makes the camera send a plate result; without a
                // handler it is received and dropped, and nothing breaks.
                Equal(CommandResult.Ok, server.Capture(c), "Capture");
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
                new { Name = "no such camera", Result = (int)server.OpenBarrier("127.0.0.99"), Expected = -2 },
                new { Name = "not an IP text", Result = (int)server.OpenBarrier("gate one"), Expected = -1 },
                new { Name = "null key", Result = (int)server.CloseBarrier(null), Expected = -1 },
                new { Name = "free text over 1,019 bytes", Result = (int)server.ShowText("127.0.0.2", new string('x', 1019) + ";"), Expected = -1 },
                new { Name = "speak without text", Result = (int)server.Speak("127.0.0.99", null), Expected = -4 },
                new { Name = "log level 8", Result = (int)server.EnableLog(true, 8), Expected = -1 },
                new { Name = "archive into a missing folder", Result = (int)server.EnableArchive(true, "/nonexistent/x/"), Expected = -3 },
            };
            foreach (var c in cases) Equal(c.Expected, c.Result, c.Name);
            Equal(null, server.GetVersion("127.0.0.99"), "GetVersion of no camera");
            Equal(0, server.Cameras.Length, "no cameras");
            Equal(CommandResult.BadArgument, server.SetAddressing((Addressing)3), "addressing mode 3");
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
                Equal(WhiteListResult.BadArgument, server.ImportWhiteList("127.0.0.2", Path.Combine(workDir, "missing.csv")), "a file that is not there");
                Equal(WhiteListResult.WrongType, server.ImportWhiteList("127.0.0.2", Path.Combine(samplesDir, "ConfigA.ini")), "neither .csv nor .txt");
                Equal(WhiteListResult.Ok, server.ImportWhiteList("127.0.0.2", csv), "ImportWhiteList");
                WhiteListEventArgs end = Take(ends, "white-list end");
                Equal("127.0.0.2", end.Camera, "camera");
                Equal(4, end.State, "state complete");
                Equal(100, end.Progress, "progress");
                int progress;
                WhiteListState state;
                Equal(CommandResult.Ok, server.GetWhiteListProgress("127.0.0.2", out progress, out state), "GetWhiteListProgress");
                Equal(WhiteListState.Complete, state, "queried state");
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
            Equal(StartResult.AlreadyRunning, other.Start(port + 1), "a second server while one runs");
            using (new Camsim(port, "--plates 1 --duration-ms 20000"))
            {
                Check(stopped.Wait(Wait), "the handler ran Dispose");
            }
            // The server is down: a new one starts at once, also on that port.
            WaitUntil(() => other.Start(port) == StartResult.Ok, "a new server on the same port");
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

    // A UI thread that is busy: what is posted to it waits.
    sealed class UnpumpedContext : SynchronizationContext
    {
        public int Posted;
        public override void Post(SendOrPostCallback d, object state) { Interlocked.Increment(ref Posted); }
    }

    // The camera is told a result was delivered only when the library's
    // callback returns; a handler posted to the UI thread would run after
    // that (here: never), and a pass lost meanwhile would be lost for good.
    static void AcknowledgedAfterHandler()
    {
        var context = new UnpumpedContext();
        SynchronizationContext before = SynchronizationContext.Current;
        SynchronizationContext.SetSynchronizationContext(context);
        try
        {
            var entered = new ManualResetEventSlim();
            var release = new ManualResetEventSlim();
            string plate = null;
            using (var server = new CameraServer { AcknowledgeAfterHandler = true })
            {
                server.CameraAdmitted += (s, e) => { };
                server.PlateReceived += (s, e) =>
                {
                    plate = e.Plate;
                    entered.Set();
                    release.Wait(Wait);
                };
                int port = StartOnFreePort(server);
                using (var cam = new Camsim(port, "--plates 1 --duration-ms 20000"))
                {
                    Check(entered.Wait(Wait), "PlateReceived ran although nobody pumps the UI thread");
                    Check(plate != null, "the handler saw the plate");
                    Thread.Sleep(500);
                    Check(!cam.Output.Contains("delivered"), "the camera was told before the handler returned:\n" + cam.Output);
                    release.Set();
                    cam.WaitFor("plate result #1 delivered");
                }
                Check(Volatile.Read(ref context.Posted) > 0, "the other events were posted to the UI thread");
            }
        }
        finally
        {
            SynchronizationContext.SetSynchronizationContext(before);
        }
    }

    // ---- result types and the loader ---------------------------------------------
    static void ResultTypes()
    {
        // An enum that gives one value two names makes a switch naming both
        // fail to compile and prints the wrong name: none may.
        foreach (Type type in typeof(CameraServer).Assembly.GetExportedTypes().Where(t => t.IsEnum))
        {
            string[] names = Enum.GetNames(type);
            int values = Enum.GetValues(type).Cast<object>().Select(v => Convert.ToInt64(v)).Distinct().Count();
            Equal(names.Length, values, type.Name + ": values with more than one name");
        }
        // The same code names each export's own cause.
        var cases = new[]
        {
            new { Result = (Enum)(StartResult)(-4), Name = "BindFailed" },
            new { Result = (Enum)(VoiceResult)(-4), Name = "BadSpeed" },
            new { Result = (Enum)(StatusDisplayResult)(-4), Name = "BadValue" },
            new { Result = (Enum)(TextDisplayResult)(-4), Name = "NoFinalSemicolon" },
            new { Result = (Enum)(SpeakResult)(-4), Name = "NoText" },
            new { Result = (Enum)(WhiteListResult)(-4), Name = "WrongType" },
            new { Result = (Enum)(FolderResult)(-4), Name = "FolderTooLong" },
        };
        foreach (var c in cases) Equal(c.Name, c.Result.ToString(), c.Result.GetType().Name + " -4");
        var e = new DURIReraException("zqVoiceSetting", -7);
        Equal("zqVoiceSetting", e.Export, "Export");
        Equal(-7, e.Code, "Code");
        Equal("zqVoiceSetting returned -7: the voice is neither 0 (female) nor 1 (male)", e.Sentence, "Sentence");
        Equal(3, DURIReraException.ThrowIfFailed("zezavaEnableSaveLog", 3), "ThrowIfFailed passes a folder code on");
        bool thrown = false;
        try { DURIReraException.ThrowIfFailed("zezavaOpen", -2); }
        catch (DURIReraException failure) { thrown = failure.Code == -2 && failure.Export == "zezavaOpen"; }
        Check(thrown, "ThrowIfFailed throws for -2");
    }

    static void LoaderCandidates()
    {
        string app = Path.Combine("C:", "App"), lib = Path.Combine("C:", "Lib");
        var cases = new[]
        {
            new { Assembly = app, Is64 = true, Expected = new[] { Path.Combine(app, "x64", "DURIRera.dll") } },
            new { Assembly = app, Is64 = false, Expected = new[] { Path.Combine(app, "x86", "DURIRera.dll") } },
            new { Assembly = lib, Is64 = true,
                  Expected = new[] { Path.Combine(lib, "x64", "DURIRera.dll"), Path.Combine(app, "x64", "DURIRera.dll") } },
        };
        foreach (var c in cases)
            Equal(string.Join("|", c.Expected), string.Join("|", NativeLibraryLoader.Candidates(c.Assembly, app, c.Is64)),
                  "candidates of a " + (c.Is64 ? 64 : 32) + "-bit process, assembly in " + c.Assembly);
        string tried = Path.Combine(app, "x86", "DURIRera.dll") + " (error 193: not a DLL for a 32-bit process)";
        string text = NativeLibraryLoader.Explain(app, false, new[] { tried });
        foreach (string part in new[] { "32-bit", Path.Combine(app, "DURIRera.dll"), tried, "x86" })
            Check(text.Contains(part), "the loader's exception names " + part + ": " + text);
    }

    // ---- the 3.3 events -------------------------------------------------------------
    static bool EventsExported() { return CameraServer.CameraEventsAvailable; }

    static void CameraEventsInOrder()
    {
        Need(EventsExported(), "InitZQCameraEventCallbackFun");
        var seen = new BlockingCollection<string>();
        var left = new BlockingCollection<CameraLeftEventArgs>();
        CameraAdmittedEventArgs admitted = null;
        using (var server = new CameraServer())
        {
            server.CameraAdmitted += (s, e) => { admitted = e; seen.Add("admitted " + e.Camera); };
            server.PlateReceived += (s, e) => seen.Add("plate " + e.Plate);
            server.CameraLeft += (s, e) => { left.Add(e); seen.Add("left " + e.Camera + " " + e.Reason); };
            int port = StartOnFreePort(server);
            // Two plates, then camsim closes its connection.
            using (var cam = new Camsim(port, "--plates 2 --interval-ms 50 --plate 京A12345"))
            {
                CameraLeftEventArgs gone = Take(left, "CameraLeft");
                Equal(LeftReason.Closed, gone.Reason, "reason of a camera that closed");
                Equal("admitted 127.0.0.2|plate 京A12345|plate 京A12345|left 127.0.0.2 Closed", string.Join("|", seen.ToArray()),
                      "order of the events");
                Equal("IPC_Charge_A_4.0", admitted.FirmwareVersion, "firmware version of the admitted camera");
            }
            // One that stays until the server stops: left with SocketClose.
            using (var cam = new Camsim(port, "--duration-ms 30000"))
            {
                WaitUntil(() => server.Cameras.Length == 1, "the second camera's admission");
                server.Dispose();
                Equal(LeftReason.SocketClose, Take(left, "CameraLeft at Dispose").Reason, "reason at Dispose");
            }
        }
    }

    static void CameraRefusedByVersion()
    {
        Need(EventsExported(), "InitZQCameraEventCallbackFun");
        var refused = new BlockingCollection<CameraRefusedEventArgs>();
        int admittedCount = 0;
        using (var server = new CameraServer())
        {
            server.CameraRefused += (s, e) => refused.Add(e);
            server.CameraAdmitted += (s, e) => Interlocked.Increment(ref admittedCount);
            int port = StartOnFreePort(server);
            using (new Camsim(port, "--version IPC_Charge_A_3.9 --duration-ms 10000 --connect-wait-ms 0"))
            {
                CameraRefusedEventArgs e = Take(refused, "CameraRefused");
                Equal(RefusedReason.Version, e.Reason, "reason");
                Equal("IPC_Charge_A_3.9", e.Text, "the refused version text");
                Equal("127.0.0.2", e.Camera, "camera");
                Equal(0, Volatile.Read(ref admittedCount), "no CameraAdmitted for a refused camera");
            }
        }
    }

    static void WhiteListProgressEvents()
    {
        Need(EventsExported(), "InitZQCameraEventCallbackFun");
        string csv = Path.Combine(workDir, "progress.csv");
        // Enough rows for a transfer of several pieces.
        var rows = new StringBuilder("userId,userName,carPlate,phoneNumber,userAddress,carType,begin,end,changeTime,cardID\r\n");
        for (int i = 0; i < 400; i++)
            rows.AppendFormat("{0},N{0},京A{1:D5},1380000{0:D4},{0}-101,monthly,2026-01-01 00:00:00,2026-12-31 23:59:59,2026-01-01 08:00:00,C{0:D4}\r\n",
                              i, i);
        File.WriteAllBytes(csv, Gbk.Encoding.GetBytes(rows.ToString()));
        File.Delete(Path.ChangeExtension(csv, ".txt"));
        var progress = new BlockingCollection<WhiteListEventArgs>();
        var ends = new BlockingCollection<WhiteListEventArgs>();
        using (var server = new CameraServer())
        {
            server.WhiteListProgress += (s, e) => progress.Add(e);
            server.WhiteListEnded += (s, e) => ends.Add(e);
            int port = StartOnFreePort(server);
            using (new Camsim(port, "--duration-ms 30000"))
            {
                WaitUntil(() => server.Cameras.Length == 1, "the camera's admission");
                Equal(WhiteListResult.Ok, server.ImportWhiteList("127.0.0.2", csv), "ImportWhiteList");
                Take(ends, "WhiteListEnded");
                var steps = new List<WhiteListEventArgs>();
                WhiteListEventArgs step;
                while (progress.TryTake(out step, TimeSpan.FromSeconds(2)))
                {
                    steps.Add(step);
                    if (step.Ended) break;
                }
                Check(steps.Count >= 2, "several progress events, got " + steps.Count);
                for (int i = 1; i < steps.Count; i++)
                    Check(steps[i].Progress >= steps[i - 1].Progress, "progress never goes back: " +
                          string.Join(",", steps.Select(x => x.Progress + "/" + x.State)));
                Equal(WhiteListState.Complete, steps[steps.Count - 1].Kind, "the last progress event");
                Equal(100, steps[steps.Count - 1].Progress, "the last progress");
                Check(steps.All(x => x.Camera == "127.0.0.2"), "every event names the camera");
            }
        }
    }

    static void CheckWhiteListFiles()
    {
        Need(HasExport(() => NativeMethods.zezavaCheckWhiteList(null, null, 0)), "zezavaCheckWhiteList");
        string faulty = Path.Combine(workDir, "faulty.csv");
        File.WriteAllText(faulty, "userId,begin,end,changeTime\n1,2026-13-01 0:00,2026-1-2 0:00,2026-1-1 0:00\n");
        string good = Path.Combine(workDir, "check-en.csv");
        File.Copy(Path.Combine(samplesDir, "whitelist-en.csv"), good, true);
        var cases = new[]
        {
            new { Path = good, Result = WhiteListResult.Ok, Message = false },
            new { Path = Path.Combine(samplesDir, "whitelist-zh.csv"), Result = WhiteListResult.Ok, Message = false },
            new { Path = faulty, Result = WhiteListResult.RowFailed, Message = true },
            new { Path = Path.Combine(workDir, "missing.csv"), Result = WhiteListResult.BadArgument, Message = false },
        };
        foreach (var c in cases)
        {
            WhiteListCheck check = CameraServer.CheckWhiteList(c.Path);
            Equal(c.Result, check.Result, Path.GetFileName(c.Path));
            if (c.Message) Check(check.Message.Length > 0, Path.GetFileName(c.Path) + ": the converter's message");
            else if (c.Result == WhiteListResult.Ok) Equal("", check.Message, Path.GetFileName(c.Path) + ": no message");
            Check(!File.Exists(Path.ChangeExtension(c.Path, ".txt")), Path.GetFileName(c.Path) + ": no .txt written");
        }
    }

    sealed class LineListener : TraceListener
    {
        public readonly BlockingCollection<string> Lines = new BlockingCollection<string>();
        public override void Write(string message) { }
        public override void WriteLine(string message) { }
        public override void TraceEvent(TraceEventCache cache, string source, TraceEventType type, int id, string message)
        {
            Lines.Add(source + "|" + type + "|" + message);
        }
    }

    static void LogAndSettings()
    {
        using (var server = new CameraServer())
        {
            StartOnFreePort(server);
            // Settings of a running server: the exception names the export,
            // the code and the cause.
            DURIReraException thrown = null;
            try { server.UseDeliveryThread = false; }
            catch (DURIReraException e) { thrown = e; }
            Check(thrown != null, "UseDeliveryThread while running throws");
            Equal("zezavaSetDeliveryThread", thrown.Export, "export");
            Equal((int)SettingResult.ServerRunning, thrown.Code, "code");
            Check(thrown.Sentence.Contains("server runs"), "sentence: " + thrown.Sentence);

        }
        Need(CameraServer.LogLinesAvailable, "InitZQLogCallbackFun");
        var lines = new BlockingCollection<LogEventArgs>();
        var listener = new LineListener();
        Trace.Listeners.Add(listener);
        try
        {
            using (var server = new CameraServer())
            {
                server.Log += (s, e) => lines.Add(e);
                server.LogToTrace();
                StartOnFreePort(server);
                string folder = Path.Combine(workDir, "log") + Path.DirectorySeparatorChar;
                Directory.CreateDirectory(folder);
                Equal(FolderResult.GivenFolder, server.EnableLog(true, 5, 7, folder), "EnableLog");
                Equal(CommandResult.NoCamera, server.OpenBarrier("127.0.0.99"), "a command to no camera");
                LogEventArgs line = null;
                var watch = Stopwatch.StartNew();
                while (watch.Elapsed < Wait && (line == null || !line.Line.Contains("127.0.0.99")))
                    lines.TryTake(out line, TimeSpan.FromMilliseconds(200));
                Check(line != null && line.Line.Contains("127.0.0.99") && line.Line.Contains("zezavaOpen"),
                      "the refused command's log line arrived through Log");
                Equal(2, line.Level, "level ERROR");
                Equal(1, line.Source, "source Server");
                Check(!line.Line.EndsWith("\n"), "the line without its line end");
                string traced = null;
                watch.Restart();
                while (watch.Elapsed < Wait && (traced == null || !traced.Contains("127.0.0.99")))
                    listener.Lines.TryTake(out traced, TimeSpan.FromMilliseconds(200));
                Check(traced != null && traced.StartsWith("DURIRera|Error|") && traced.Contains("zezavaOpen"),
                      "the line reached Trace as an error: " + traced);
                server.EnableLog(false);
            }
        }
        finally
        {
            Trace.Listeners.Remove(listener);
        }
    }
}
