// A small lane controller: starts the camera server, prints every plate,
// and for a plate on the list opens the barrier, shows 欢迎光临 ("welcome")
// on the lane's LED display and speaks it.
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
        Console.OutputEncoding = System.Text.Encoding.UTF8;
        int seen = 0;
        var enough = new ManualResetEventSlim();
        using (var server = new CameraServer())
        {
            // No SynchronizationContext in a console program: this runs on
            // the library's receive thread.
            server.PlateReceived += (sender, e) =>
            {
                Console.WriteLine("plate {0} from {1}, colour {2}, confidence {3}, rectangle {4},{5},{6},{7}, picture {8} bytes",
                                  e.Plate, e.Camera, e.Colour, e.Confidence, e.Left, e.Top, e.Right, e.Bottom,
                                  e.Picture.Length);
                if (allowed.Contains(e.Plate))
                {
                    int opened = server.OpenBarrier(e.Camera);
                    int shown = server.ShowText(e.Camera, Welcome + ";");  // a free LED text ends in ';'
                    int spoken = server.Speak(e.Camera, Welcome);
                    Console.WriteLine("  on the list: barrier opened ({0}), display ({1}), voice ({2})", opened, shown, spoken);
                }
                else
                {
                    Console.WriteLine("  not on the list: the barrier stays closed");
                }
                if (Interlocked.Increment(ref seen) == plates) enough.Set();
            };
            int started = server.Start(port);
            if (started != 0)
            {
                Console.Error.WriteLine("Lane: " + ResultCodes.Describe("SocketInit", started));
                return started == (int)ResultCode.InitBind ? 3 : 1;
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
