// A small lane controller: starts the camera server, prints every plate,
// and for a plate on the list opens the barrier, shows 欢迎光临 ("welcome")
// on the lane's LED display and speaks it. Cameras that come, are refused
// and go are printed as they happen; the library's log goes to ./lane-log/
// (named explicitly: "beside the executable" would be the folder of mono or
// of the .NET host, not of this program).
//
//   Lane PORT [PLATES]    PLATES: stop after that many plate results;
//                         without it the controller runs until Enter.
//
// Build with Mono: mcs -r:DURIRera.Net.dll examples/csharp/Lane.cs
// (or add Lane.cs to a .NET 6+ console project that references the binding).
using System;
using System.Collections.Generic;
using System.Threading;
using DURIRera;

static class Lane
{
    const string Welcome = "欢迎光临";
    static readonly HashSet<string> allowed = new HashSet<string> { "京A12345", "沪B67890" };

    static int Main(string[] args)
    {
        int port, plates = 0;
        if (args.Length < 1 || args.Length > 2 || !int.TryParse(args[0], out port) || port <= 0 ||
            (args.Length == 2 && !int.TryParse(args[1], out plates)))
        {
            Console.Error.WriteLine("usage: Lane PORT [PLATES]");
            return 2;
        }
        // UTF-8 without a byte-order mark: the output may be a pipe or a file.
        Console.OutputEncoding = new System.Text.UTF8Encoding(false);
        int seen = 0;
        var enough = new ManualResetEventSlim();
        using (var server = new CameraServer())
        {
            // No SynchronizationContext in a console program: this runs on
            // the library's receive thread.
            server.CameraAdmitted += (sender, e) =>
                Console.WriteLine("camera {0} connected (firmware {1})", e.Camera, e.FirmwareVersion);
            server.CameraRefused += (sender, e) =>
                Console.WriteLine("camera {0} refused: {1} {2}", e.Camera, e.Reason, e.Text);
            server.CameraLeft += (sender, e) => Console.WriteLine("camera {0} left: {1}", e.Camera, e.Reason);
            server.PlateReceived += (sender, e) =>
            {
                Console.WriteLine("plate {0} from {1}, colour {2}, confidence {3}, rectangle {4},{5},{6},{7}, picture {8} bytes",
                                  e.Plate, e.Camera, e.Colour, e.Confidence, e.Left, e.Top, e.Right, e.Bottom,
                                  e.Picture.Length);
                if (allowed.Contains(e.Plate))
                {
                    var opened = server.OpenBarrier(e.Camera);
                    var shown = server.ShowText(e.Camera, Welcome + ";");  // a free LED text ends in ';'
                    var spoken = server.Speak(e.Camera, Welcome);
                    Console.WriteLine("  on the list: barrier opened ({0}), display ({1}), voice ({2})", opened, shown, spoken);
                }
                else
                {
                    Console.WriteLine("  not on the list: the barrier stays closed");
                }
                if (Interlocked.Increment(ref seen) == plates) enough.Set();
            };
            string logFolder = System.IO.Path.Combine(Environment.CurrentDirectory, "lane-log") +
                               System.IO.Path.DirectorySeparatorChar;
            System.IO.Directory.CreateDirectory(logFolder);
            server.EnableLog(true, 4, 7, logFolder);
            StartResult started = server.Start(port);
            if (started != StartResult.Ok)
            {
                Console.Error.WriteLine("Lane: " + ResultCodes.Describe("SocketInit", (int)started));
                return started == StartResult.BindFailed ? 3 : 1;
            }
            Console.WriteLine("lane: {0} listening on port {1}", CameraServer.SdkVersion, port);
            if (plates > 0)
            {
                enough.Wait();
            }
            else
            {
                Console.WriteLine("press Enter to stop");
                Console.ReadLine();
            }
        }
        Console.WriteLine("lane: {0} plate result(s), stopped", seen);
        return 0;
    }
}
