// The camera server for .NET applications.
//
//   using (var server = new CameraServer())
//   {
//       server.PlateReceived += (s, e) => server.OpenBarrier(e.Camera);
//       server.CameraLeft += (s, e) => Console.WriteLine(e.Camera + " left: " + e.Reason);
//       server.Start(9000);
//       ...
//   }
//
// The library runs one server per process, so one CameraServer runs at a
// time; another one's Start returns StartResult.AlreadyRunning.
//
// Threads: when a SynchronizationContext is current at Start (a WinForms or
// WPF UI thread), events are posted to it and run on that thread, except
// PlateReceived under AcknowledgeAfterHandler (see there). Otherwise
// they run on the library's delivery thread (or, with UseDeliveryThread
// off, on its receive thread, where no camera is read while a handler
// runs): return quickly. Log is never posted: it runs on the thread that
// logged. Every method may be called from any thread, also from inside a
// handler. An exception thrown by a handler is caught (it never reaches the
// library) and reported through HandlerFailed, or written to standard error
// when nobody listens there.
//
// Texts are passed to the library as GBK; a text with a character that GBK
// cannot hold, or with a NUL inside, throws ArgumentException.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Threading;

namespace DURIRera
{
    /// <summary>The camera server: starts the library's server, raises an event for everything the
    /// cameras send and do, and sends the cameras their commands.</summary>
    public sealed class CameraServer : IDisposable
    {
        /// <summary>The most cameras the library admits at once.</summary>
        public const int MaxCameras = 200;
        const int NameBufferSize = 16;
        const int VersionBufferSize = 20;
        const int MessageBufferSize = 1024;

        static readonly object gate = new object();
        static volatile CameraServer active;  // the instance whose server runs

        // The library keeps a registered callback for the life of the process,
        // so the delegates it calls live as long and pass each call to the
        // running instance, if any.
        static readonly NativeMethods.RecvImageCallback plateThunk = OnPlate;
        static readonly NativeMethods.QuerySignalAndStateCallback stateThunk = OnState;
        static readonly NativeMethods.WhiteListProgressCallback whiteListThunk = OnWhiteListEnd;
        static readonly NativeMethods.CameraEventCallback eventThunk = OnCameraEvent;
        static readonly NativeMethods.LogLineCallback logThunk = OnLogLine;
        static bool registered;
        static bool eventsAvailable;
        static bool logAvailable;
        static bool consoleOutput;
        static readonly object traceGate = new object();

        SynchronizationContext context;
        volatile bool delivering;  // events are raised only while set
        bool disposed;
        bool useDeliveryThread = true;
        bool acknowledgeAfterCallback;

        /// <summary>A plate result with its picture.</summary>
        public event EventHandler<PlateEventArgs> PlateReceived;
        /// <summary>A camera's answer to <see cref="QueryStatus"/>.</summary>
        public event EventHandler<StateEventArgs> StateReported;
        /// <summary>A white-list transfer ended (complete, ended by the camera, or failed).</summary>
        public event EventHandler<WhiteListEventArgs> WhiteListEnded;
        /// <summary>A camera passed the version gate; comes before its first plate result.</summary>
        public event EventHandler<CameraAdmittedEventArgs> CameraAdmitted;
        /// <summary>A camera was not admitted (version gate, duplicate ID, full table).</summary>
        public event EventHandler<CameraRefusedEventArgs> CameraRefused;
        /// <summary>An admitted camera is gone, with the reason; comes after its last plate result.</summary>
        public event EventHandler<CameraLeftEventArgs> CameraLeft;
        /// <summary>A white-list transfer's progress, at least every 5 % and at its end.</summary>
        public event EventHandler<WhiteListEventArgs> WhiteListProgress;
        /// <summary>Every line the library logs (after the level and source filter of
        /// <see cref="EnableLog"/>), whether or not a log file is written; raised on the thread that
        /// logged, never posted. <see cref="LogToTrace"/> routes it to System.Diagnostics.Trace.</summary>
        public event EventHandler<LogEventArgs> Log;
        /// <summary>A handler of one of the events above threw.</summary>
        public event EventHandler<HandlerErrorEventArgs> HandlerFailed;

        // ---- server ----------------------------------------------------------
        /// <summary>Starts the server on port (&gt; 0), or on server:port of ./ConfigA.ini
        /// (port &lt;= 0). The library's console output stays off unless <see cref="ConsoleOutput"/>
        /// is set. Throws DllNotFoundException when no DURIRera.dll of this process's bitness is
        /// found (the message lists what was tried).</summary>
        /// <param name="port">The TCP port the cameras connect to.</param>
        public StartResult Start(int port)
        {
            lock (gate)
            {
                if (disposed) throw new ObjectDisposedException("CameraServer");
                if (active != null) return StartResult.AlreadyRunning;
                Register();
                Optional(() => NativeMethods.zezavaSetDeliveryThread(useDeliveryThread ? 1 : 0));
                Optional(() => NativeMethods.zezavaSetAcknowledgeAfterCallback(acknowledgeAfterCallback ? 1 : 0));
                context = SynchronizationContext.Current;
                delivering = true;
                active = this;
                int result = NativeMethods.SocketInit(port);
                if (result != 0)
                {
                    delivering = false;
                    active = null;
                }
                return (StartResult)result;
            }
        }

        /// <summary>Whether this instance's server runs.</summary>
        public bool IsRunning { get { return active == this && delivering; } }

        /// <summary>Stops the server (SocketClose): every camera is closed (each raising CameraLeft
        /// with <see cref="LeftReason.SocketClose"/> when events are not posted) and no event is
        /// raised once it returns. Called from a handler, it stops the server too; the rest of that
        /// handler still runs.</summary>
        public void Dispose()
        {
            lock (gate)
            {
                if (disposed) return;
                disposed = true;
                if (active != this) return;
            }
            // Not under the lock: SocketClose waits for the library's threads,
            // whose handler may be calling into this class.
            NativeMethods.SocketClose();
            delivering = false;
            lock (gate)
            {
                if (active == this) active = null;
            }
        }

        /// <summary>Whether the library delivers results on its own delivery thread (the default,
        /// true) instead of the receive thread: a slow handler then never holds up reading the
        /// cameras. Set before <see cref="Start"/>; setting it while this server runs throws a
        /// <see cref="DURIReraException"/>. A 3.2 library has no delivery thread: ignored there.</summary>
        public bool UseDeliveryThread
        {
            get { return useDeliveryThread; }
            set
            {
                lock (gate)
                {
                    if (active == this) throw new DURIReraException("zezavaSetDeliveryThread", (int)SettingResult.ServerRunning);
                    useDeliveryThread = value;
                }
            }
        }

        /// <summary>With the delivery thread: tell a camera a plate result was delivered only once
        /// PlateReceived has returned (default false: on arrival). PlateReceived is then raised on
        /// the library's delivery thread and never posted, also when a SynchronizationContext (a
        /// WinForms or WPF UI thread) was current at Start: a posted handler would run after the
        /// camera was told, and a pass lost before it ran would be lost for good. Store the pass in
        /// the handler and hand UI work to the UI thread yourself (Control.BeginInvoke,
        /// Dispatcher.BeginInvoke); the other events are still posted. Set before
        /// <see cref="Start"/>; setting it while this server runs throws a
        /// <see cref="DURIReraException"/>.</summary>
        public bool AcknowledgeAfterHandler
        {
            get { return acknowledgeAfterCallback; }
            set
            {
                lock (gate)
                {
                    if (active == this)
                        throw new DURIReraException("zezavaSetAcknowledgeAfterCallback", (int)SettingResult.ServerRunning);
                    acknowledgeAfterCallback = value;
                }
            }
        }

        /// <summary>Whether the library writes its own lines to standard output (process-wide).
        /// The binding turns them off at first use; set true to see them.</summary>
        public static bool ConsoleOutput
        {
            get { return consoleOutput; }
            set
            {
                lock (gate)
                {
                    consoleOutput = value;
                    if (registered) Optional(() => NativeMethods.zezavaEnableConsoleOutput(value ? 1 : 0));
                }
            }
        }

        /// <summary>Whether the loaded library raises CameraAdmitted, CameraRefused, CameraLeft and
        /// WhiteListProgress (3.3 and later).</summary>
        public static bool CameraEventsAvailable
        {
            get
            {
                lock (gate) Register();
                return eventsAvailable;
            }
        }

        /// <summary>Whether the loaded library raises <see cref="Log"/> (3.3 and later).</summary>
        public static bool LogLinesAvailable
        {
            get
            {
                lock (gate) Register();
                return logAvailable;
            }
        }

        /// <summary>The names of the admitted cameras (IP texts or device IDs).</summary>
        public string[] Cameras
        {
            get
            {
                IntPtr block = Marshal.AllocHGlobal(MaxCameras * NameBufferSize);
                try
                {
                    var buffers = new IntPtr[MaxCameras];
                    for (int i = 0; i < MaxCameras; i++) buffers[i] = new IntPtr(block.ToInt64() + i * NameBufferSize);
                    int count = NativeMethods.getZQCAMinfo(buffers, MaxCameras);
                    var names = new List<string>();
                    var name = new byte[NameBufferSize];
                    for (int i = 0; i < count; i++)
                    {
                        Marshal.Copy(buffers[i], name, 0, NameBufferSize);
                        names.Add(Gbk.FromBuffer(name));
                    }
                    return names.ToArray();
                }
                finally
                {
                    Marshal.FreeHGlobal(block);
                }
            }
        }

        /// <summary>How cameras are named (process-wide; may be set before Start).</summary>
        /// <param name="mode">IP text or device ID.</param>
        public CommandResult SetAddressing(Addressing mode)
        {
            return (CommandResult)NativeMethods.zezavaSetCommunicateWay((int)mode);
        }

        /// <summary>The loaded library's version text, such as "DURIRera_V3.3.0".</summary>
        public static string SdkVersion
        {
            get
            {
                NativeLibraryLoader.EnsureLoaded();
                return Gbk.FromNative(NativeMethods.zezavaGetSDKVersion());
            }
        }

        // ---- control commands -------------------------------------------------
        /// <summary>Opens the barrier.</summary>
        /// <param name="camera">The camera's name.</param>
        public CommandResult OpenBarrier(string camera) { return (CommandResult)NativeMethods.zezavaOpen(Key(camera)); }
        /// <summary>Closes the barrier.</summary>
        /// <param name="camera">The camera's name.</param>
        public CommandResult CloseBarrier(string camera) { return (CommandResult)NativeMethods.zezavaClose(Key(camera)); }
        /// <summary>Holds the barrier open until <see cref="ReleaseBarrier"/>.</summary>
        /// <param name="camera">The camera's name.</param>
        public CommandResult HoldBarrierOpen(string camera) { return (CommandResult)NativeMethods.zezavaCompelOpen(Key(camera)); }
        /// <summary>Returns the barrier to normal operation.</summary>
        /// <param name="camera">The camera's name.</param>
        public CommandResult ReleaseBarrier(string camera) { return (CommandResult)NativeMethods.zezavaRevert(Key(camera)); }
        /// <summary>Triggers a capture; "ALL" triggers every camera (device-ID addressing only).</summary>
        /// <param name="camera">The camera's name, or "ALL".</param>
        public CommandResult Capture(string camera) { return (CommandResult)NativeMethods.CaptureImage(Key(camera)); }
        /// <summary>Reboots the camera.</summary>
        /// <param name="camera">The camera's name.</param>
        public CommandResult Reboot(string camera) { return (CommandResult)NativeMethods.zezavaReboot(Key(camera)); }
        /// <summary>Asks for the signal and state report, which arrives through StateReported.</summary>
        /// <param name="camera">The camera's name.</param>
        public CommandResult QueryStatus(string camera) { return (CommandResult)NativeMethods.zezavaQueryStatus(Key(camera)); }

        /// <summary>The firmware version the camera reported, or null when the key fails its check
        /// or no admitted camera answers to it.</summary>
        /// <param name="camera">The camera's name.</param>
        public string GetVersion(string camera)
        {
            var version = new byte[VersionBufferSize];
            return NativeMethods.zezavaGetVersion(Key(camera), version) == 0 ? Gbk.FromBuffer(version) : null;
        }

        // ---- LED display -------------------------------------------------------
        /// <summary>Pass display with the plate only.</summary>
        /// <param name="camera">The camera's name.</param>
        /// <param name="plate">The plate number.</param>
        public CommandResult ShowPass(string camera, string plate)
        {
            return (CommandResult)NativeMethods.zezavaLedShow(Key(camera), Gbk.ToNative(plate));
        }

        /// <summary>Pass display with every field; "" sends a field's default.</summary>
        /// <param name="camera">The camera's name.</param>
        /// <param name="screenColour">0 red, 1 two-colour, 2 green (names the colour in the log).</param>
        /// <param name="entryTime">Field 1.</param>
        /// <param name="exitTime">Field 2.</param>
        /// <param name="field3">Field 3.</param>
        /// <param name="field4">Field 4.</param>
        /// <param name="field5">Field 5.</param>
        /// <param name="field6">Field 6 (its low 8 bits are sent).</param>
        /// <param name="field7">Field 7.</param>
        /// <param name="field8">Field 8 (its low 8 bits are sent).</param>
        /// <param name="plate">The plate number.</param>
        /// <param name="field10">Field 10.</param>
        /// <param name="field11">Field 11.</param>
        /// <param name="field12">Field 12.</param>
        public CommandResult ShowPass(string camera, int screenColour, string entryTime, string exitTime, string field3,
                                      string field4, string field5, int field6, string field7, int field8, string plate,
                                      string field10, string field11, string field12)
        {
            return (CommandResult)NativeMethods.zezavaLedShow_P(Key(camera), screenColour, Gbk.ToNative(entryTime),
                                                 Gbk.ToNative(exitTime), Gbk.ToNative(field3), Gbk.ToNative(field4),
                                                 Gbk.ToNative(field5), field6, Gbk.ToNative(field7), field8,
                                                 Gbk.ToNative(plate), Gbk.ToNative(field10), Gbk.ToNative(field11),
                                                 Gbk.ToNative(field12));
        }

        /// <summary>Status display.</summary>
        /// <param name="camera">The camera's name.</param>
        /// <param name="colour">0-2.</param>
        /// <param name="mode">1: a message 1-6; 2: a number 0-9999.</param>
        /// <param name="value">The message or the number.</param>
        public StatusDisplayResult ShowStatus(string camera, int colour, int mode, int value)
        {
            return (StatusDisplayResult)NativeMethods.zezavaLedShow_Z3(Key(camera), colour, mode, value);
        }

        /// <summary>Free LED text.</summary>
        /// <param name="camera">The camera's name.</param>
        /// <param name="text">"" or a text ending in ";".</param>
        public TextDisplayResult ShowText(string camera, string text)
        {
            return (TextDisplayResult)NativeMethods.zezavaLedShow_ZF1(Key(camera), Gbk.ToNative(text));
        }

        // ---- voice ---------------------------------------------------------------
        /// <summary>Voice settings.</summary>
        /// <param name="camera">The camera's name.</param>
        /// <param name="speed">1-10.</param>
        /// <param name="tone">1-10.</param>
        /// <param name="volume">0-10.</param>
        /// <param name="voice">0 female, 1 male.</param>
        /// <param name="basis">0 display content, 1 voice commands.</param>
        public VoiceResult SetVoice(string camera, int speed, int tone, int volume, int voice, int basis)
        {
            return (VoiceResult)NativeMethods.zqVoiceSetting(Key(camera), speed, tone, volume, voice, basis);
        }

        /// <summary>Has the camera speak a text.</summary>
        /// <param name="camera">The camera's name.</param>
        /// <param name="text">The text (at most 1,017 GBK bytes).</param>
        /// <param name="interrupt">Whether it interrupts what the camera is saying.</param>
        public SpeakResult Speak(string camera, string text, bool interrupt = false)
        {
            return (SpeakResult)NativeMethods.zqBroadcastContent(Key(camera), interrupt ? 1 : 0, Gbk.ToNative(text));
        }

        // ---- white list ------------------------------------------------------------
        /// <summary>Uploads a .txt white list, or a .csv converted into the .txt beside it, to one
        /// camera or "ALL"; WhiteListProgress and WhiteListEnded report how it goes.</summary>
        /// <param name="camera">The camera's name, or "ALL".</param>
        /// <param name="path">The .csv or .txt file.</param>
        public WhiteListResult ImportWhiteList(string camera, string path)
        {
            return (WhiteListResult)NativeMethods.zezavaImportWhiteList(Key(camera), Gbk.PathToNative(path));
        }

        /// <summary>Converts a CSV white list as an upload would, but sends nothing and writes no
        /// file: the result the upload would give for the conversion and the converter's message
        /// (line and column of a faulty row).</summary>
        /// <param name="csvPath">The .csv file.</param>
        public static WhiteListCheck CheckWhiteList(string csvPath)
        {
            NativeLibraryLoader.EnsureLoaded();
            var message = new byte[MessageBufferSize];
            int result = NativeMethods.zezavaCheckWhiteList(Gbk.PathToNative(csvPath), message, message.Length);
            return new WhiteListCheck((WhiteListResult)result, Gbk.FromBuffer(message));
        }

        /// <summary>Progress (percent of the file sent) and state of the camera's transfer.</summary>
        /// <param name="camera">The camera's name ("ALL" is refused).</param>
        /// <param name="progress">Percent of the file sent.</param>
        /// <param name="state">The transfer's state.</param>
        public CommandResult GetWhiteListProgress(string camera, out int progress, out WhiteListState state)
        {
            int code;
            var result = (CommandResult)NativeMethods.zezavaQueryWhiteListProgress(Key(camera), out progress, out code);
            state = (WhiteListState)code;
            return result;
        }

        // ---- housekeeping ------------------------------------------------------------
        /// <summary>Switches the daily log on or off.</summary>
        /// <param name="enable">On or off.</param>
        /// <param name="level">0-7 (5: up to DEBUG).</param>
        /// <param name="sourceFilter">0-7 (7: every source).</param>
        /// <param name="folder">The folder, or null for the default.</param>
        public FolderResult EnableLog(bool enable, int level = 5, int sourceFilter = 7, string folder = null)
        {
            return (FolderResult)NativeMethods.zezavaEnableSaveLog(enable ? 1 : 0, level, sourceFilter, Gbk.PathToNative(folder));
        }

        /// <summary>Files every picture under folder (a prefix: end it with a separator), or under the
        /// default root for null.</summary>
        /// <param name="enable">On or off.</param>
        /// <param name="folder">The root, or null for the default.</param>
        public FolderResult EnableArchive(bool enable, string folder = null)
        {
            return (FolderResult)NativeMethods.zezavaEnableSaveImage(enable ? 1 : 0, Gbk.PathToNative(folder));
        }

        /// <summary>Routes <see cref="Log"/> to System.Diagnostics.Trace (errors as TraceError,
        /// warnings as TraceWarning, the rest as information), in one line:
        /// <c>server.LogToTrace();</c></summary>
        public void LogToTrace() { Log += WriteToTrace; }

        /// <summary>A Log handler that writes the line to every listener of System.Diagnostics.Trace,
        /// with the source "DURIRera" and the level as the event ID.</summary>
        /// <param name="sender">The server.</param>
        /// <param name="e">The log line.</param>
        public static void WriteToTrace(object sender, LogEventArgs e)
        {
            TraceEventType type = e.Level <= 2 ? TraceEventType.Error
                                : e.Level == 3 ? TraceEventType.Warning
                                : e.Level == 4 ? TraceEventType.Information
                                : TraceEventType.Verbose;
            // The listeners themselves: Trace.TraceError and its kin vanish
            // from a build without the TRACE symbol.
            lock (traceGate)
            {
                foreach (TraceListener listener in Trace.Listeners)
                {
                    listener.TraceEvent(new TraceEventCache(), "DURIRera", type, e.Level, e.Line);
                    if (Trace.AutoFlush) listener.Flush();
                }
            }
        }

        static byte[] Key(string camera) { return Gbk.ToNative(camera); }

        // Once per process, under gate: the DLL, the callbacks, the console.
        static void Register()
        {
            if (registered) return;
            NativeLibraryLoader.EnsureLoaded();
            NativeMethods.InitZQRecvImageCallbackFun(plateThunk);
            NativeMethods.InitZQQueryDeviceStateCallbackFun(stateThunk);
            NativeMethods.InitZQQueryWhiteListProgressCallbackFun(whiteListThunk);
            eventsAvailable = Optional(() => NativeMethods.InitZQCameraEventCallbackFun(eventThunk));
            logAvailable = Optional(() => NativeMethods.InitZQLogCallbackFun(logThunk));
            Optional(() => NativeMethods.zezavaEnableConsoleOutput(consoleOutput ? 1 : 0));
            registered = true;
        }

        // An export of 3.3 or later; false when the loaded library lacks it.
        static bool Optional(Func<int> call)
        {
            try
            {
                call();
                return true;
            }
            catch (EntryPointNotFoundException)
            {
                return false;
            }
        }

        // ---- from the library's threads ---------------------------------------------------
        static void OnPlate(IntPtr camera, IntPtr picture, int pictureSize, IntPtr picturePath, int colour,
                            IntPtr plate, int confidence, IntPtr headText, int headCode, int c1, int c2, int c3,
                            int c4)
        {
            Deliver("PlateReceived", s => s.PlateReceived, () =>
            {
                // The library's buffers live only during this call: copy them.
                byte[] bytes = new byte[picture != IntPtr.Zero && pictureSize > 0 ? pictureSize : 0];
                if (bytes.Length > 0) Marshal.Copy(picture, bytes, 0, bytes.Length);
                return new PlateEventArgs(Gbk.FromNative(camera), Gbk.BytesAt(plate), colour, confidence, bytes,
                                          Gbk.BytesAt(picturePath), c1, c2, c3, c4, Gbk.FromNative(headText), headCode);
            });
        }

        static void OnState(IntPtr camera, IntPtr type0, IntPtr type1)
        {
            Deliver("StateReported", s => s.StateReported, () =>
            {
                var flags0 = new byte[4];
                var flags1 = new byte[2];
                if (type0 != IntPtr.Zero) Marshal.Copy(type0, flags0, 0, flags0.Length);
                if (type1 != IntPtr.Zero) Marshal.Copy(type1, flags1, 0, flags1.Length);
                return new StateEventArgs(Gbk.FromNative(camera), flags0, flags1);
            });
        }

        static void OnWhiteListEnd(IntPtr camera, int progress, int state)
        {
            Deliver("WhiteListEnded", s => s.WhiteListEnded,
                    () => new WhiteListEventArgs(Gbk.FromNative(camera), progress, state));
        }

        const int EventAdmitted = 1, EventRefused = 2, EventLeft = 3, EventWhiteList = 4;

        static void OnCameraEvent(IntPtr camera, int kind, int code, int progress, IntPtr deviceId, IntPtr text)
        {
            switch (kind)
            {
            case EventAdmitted:
                Deliver("CameraAdmitted", s => s.CameraAdmitted, () => new CameraAdmittedEventArgs(
                    Gbk.FromNative(camera), Gbk.FromNative(deviceId), Gbk.FromNative(text)));
                break;
            case EventRefused:
                Deliver("CameraRefused", s => s.CameraRefused, () => new CameraRefusedEventArgs(
                    Gbk.FromNative(camera), Gbk.FromNative(deviceId), code, Gbk.FromNative(text)));
                break;
            case EventLeft:
                Deliver("CameraLeft", s => s.CameraLeft, () => new CameraLeftEventArgs(
                    Gbk.FromNative(camera), Gbk.FromNative(deviceId), code));
                break;
            case EventWhiteList:
                Deliver("WhiteListProgress", s => s.WhiteListProgress,
                        () => new WhiteListEventArgs(Gbk.FromNative(camera), progress, code));
                break;
            }
        }

        // Raised right here, on the thread that logged: a log line is never
        // posted to the UI thread (the handlers are logging frameworks).
        static void OnLogLine(int level, int source, IntPtr line)
        {
            CameraServer server = active;
            try
            {
                if (server == null || !server.delivering) return;
                EventHandler<LogEventArgs> handlers = server.Log;
                if (handlers == null) return;
                string text = Gbk.FromNative(line).TrimEnd('\n', '\r');
                server.Invoke("Log", handlers, new LogEventArgs(level, source, text));
            }
            catch (Exception failure)
            {
                Report(server, "Log", failure);
            }
        }

        // One callback of the library: when the active server delivers and the
        // event has handlers, makes its arguments (copies of the library's
        // buffers, still valid here) and raises it. Nothing leaves the callback.
        static void Deliver<T>(string name, Func<CameraServer, EventHandler<T>> handlers, Func<T> make)
            where T : EventArgs
        {
            CameraServer server = active;
            try
            {
                if (server == null || !server.delivering || handlers(server) == null) return;
                server.Raise(name, () => handlers(server), make());
            }
            catch (Exception failure)
            {
                Report(server, name, failure);
            }
        }

        // Calls every handler of the event, each on its own, on the context
        // captured at Start or right here. The handler list is read when the
        // event is raised, so a handler removed before then is not called.
        // Under AcknowledgeAfterHandler a plate result is raised right here:
        // the camera is told it was delivered when this callback returns, so
        // the handler must have run by then.
        void Raise<T>(string name, Func<EventHandler<T>> handlers, T e) where T : EventArgs
        {
            if (context == null || (acknowledgeAfterCallback && e is PlateEventArgs))
            {
                Invoke(name, handlers(), e);
                return;
            }
            context.Post(unused =>
            {
                if (delivering && !disposed) Invoke(name, handlers(), e);
            }, null);
        }

        void Invoke<T>(string name, EventHandler<T> handlers, T e) where T : EventArgs
        {
            if (handlers == null) return;
            foreach (Delegate handler in handlers.GetInvocationList())
            {
                try
                {
                    ((EventHandler<T>)handler)(this, e);
                }
                catch (Exception failure)
                {
                    Report(this, name, failure);
                }
            }
        }

        static void Report(CameraServer server, string name, Exception failure)
        {
            try
            {
                EventHandler<HandlerErrorEventArgs> listeners = server != null ? server.HandlerFailed : null;
                if (listeners != null)
                {
                    listeners(server, new HandlerErrorEventArgs(name, failure));
                    return;
                }
                Console.Error.WriteLine("DURIRera: a " + name + " handler threw " + failure);
            }
            catch
            {
                // Nothing may leave a callback of the library.
            }
        }
    }
}
