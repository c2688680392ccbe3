// The camera server for .NET applications.
//
//   using (var server = new CameraServer())
//   {
//       server.PlateReceived += (s, e) => server.OpenBarrier(e.Camera);
//       server.Start(9000);
//       ...
//   }
//
// The library runs one server per process, so one CameraServer runs at a
// time; another one's Start returns ResultCode.InitRunning.
//
// Threads: when a SynchronizationContext is current at Start (a WinForms or
// WPF UI thread), events are posted to it and run on that thread. Otherwise
// they run on the library's receive thread: no camera is read while a
// handler runs, so return quickly. Every method may be called from any
// thread, also from inside a handler. An exception thrown by a handler is
// caught (it never reaches the library) and reported through HandlerFailed,
// or written to standard error when nobody listens there.
//
// Texts are passed to the library as GBK; a text with a character that GBK
// cannot hold, or with a NUL inside, throws ArgumentException.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;

namespace DURIRera
{
    public sealed class CameraServer : IDisposable
    {
        public const int MaxCameras = 200;
        const int NameBufferSize = 16;
        const int VersionBufferSize = 20;

        static readonly object gate = new object();
        static volatile CameraServer active;  // the instance whose server runs

        // The library keeps a registered callback for the life of the process
        // (a registration cannot be undone), so the delegates it calls live as
        // long and pass each call to the running instance, if any.
        static readonly NativeMethods.RecvImageCallback plateThunk = OnPlate;
        static readonly NativeMethods.QuerySignalAndStateCallback stateThunk = OnState;
        static readonly NativeMethods.WhiteListProgressCallback whiteListThunk = OnWhiteListEnd;
        static bool registered;

        SynchronizationContext context;
        volatile bool delivering;  // events are raised only while set
        bool disposed;

        public event EventHandler<PlateEventArgs> PlateReceived;
        public event EventHandler<StateEventArgs> StateReported;
        public event EventHandler<WhiteListEventArgs> WhiteListEnded;
        public event EventHandler<HandlerErrorEventArgs> HandlerFailed;

        // ---- server ----------------------------------------------------------
        // Starts the server on port (> 0), or on server:port of ./ConfigA.ini
        // (port <= 0). Returns 0 or a negative ResultCode (Init...).
        public int Start(int port)
        {
            lock (gate)
            {
                if (disposed) throw new ObjectDisposedException("CameraServer");
                if (active != null) return (int)ResultCode.InitRunning;
                if (!registered)
                {
                    NativeMethods.InitZQRecvImageCallbackFun(plateThunk);
                    NativeMethods.InitZQQueryDeviceStateCallbackFun(stateThunk);
                    NativeMethods.InitZQQueryWhiteListProgressCallbackFun(whiteListThunk);
                    registered = true;
                }
                context = SynchronizationContext.Current;
                delivering = true;
                active = this;
                int result = NativeMethods.SocketInit(port);
                if (result != 0)
                {
                    delivering = false;
                    active = null;
                }
                return result;
            }
        }

        public bool IsRunning { get { return active == this && delivering; } }

        // Stops the server (SocketClose): every camera is closed and no event
        // is raised once it returns. Called from a handler on the receive
        // thread, it stops the server too; the rest of that handler still runs.
        public void Dispose()
        {
            lock (gate)
            {
                if (disposed) return;
                disposed = true;
                if (active != this) return;
                delivering = false;
            }
            // Not under the lock: SocketClose waits for the receive thread,
            // whose handler may be calling into this class.
            NativeMethods.SocketClose();
            lock (gate)
            {
                if (active == this) active = null;
            }
        }

        // The names of the admitted cameras (IP texts or device IDs).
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

        // How cameras are named (process-wide; may be set before Start).
        public int SetAddressing(Addressing mode) { return NativeMethods.zezavaSetCommunicateWay((int)mode); }

        public static string SdkVersion { get { return Gbk.FromNative(NativeMethods.zezavaGetSDKVersion()); } }

        // ---- control commands: 0, -1 bad key, -2 no such camera -------------
        public int OpenBarrier(string camera) { return NativeMethods.zezavaOpen(Key(camera)); }
        public int CloseBarrier(string camera) { return NativeMethods.zezavaClose(Key(camera)); }
        public int HoldBarrierOpen(string camera) { return NativeMethods.zezavaCompelOpen(Key(camera)); }
        public int ReleaseBarrier(string camera) { return NativeMethods.zezavaRevert(Key(camera)); }
        // "ALL" triggers every camera (device-ID addressing only).
        public int Capture(string camera) { return NativeMethods.CaptureImage(Key(camera)); }
        public int Reboot(string camera) { return NativeMethods.zezavaReboot(Key(camera)); }
        // The report arrives later through StateReported.
        public int QueryStatus(string camera) { return NativeMethods.zezavaQueryStatus(Key(camera)); }

        // The firmware version the camera reported, or null when the key fails
        // its check or no admitted camera answers to it.
        public string GetVersion(string camera)
        {
            var version = new byte[VersionBufferSize];
            return NativeMethods.zezavaGetVersion(Key(camera), version) == 0 ? Gbk.FromBuffer(version) : null;
        }

        // ---- LED display -------------------------------------------------------
        // Pass display with the plate only.
        public int ShowPass(string camera, string plate)
        {
            return NativeMethods.zezavaLedShow(Key(camera), Gbk.ToNative(plate));
        }

        // Pass display with every field; "" sends a field's default.
        public int ShowPass(string camera, int screenColour, string entryTime, string exitTime, string field3,
                            string field4, string field5, int field6, string field7, int field8, string plate,
                            string field10, string field11, string field12)
        {
            return NativeMethods.zezavaLedShow_P(Key(camera), screenColour, Gbk.ToNative(entryTime),
                                                 Gbk.ToNative(exitTime), Gbk.ToNative(field3), Gbk.ToNative(field4),
                                                 Gbk.ToNative(field5), field6, Gbk.ToNative(field7), field8,
                                                 Gbk.ToNative(plate), Gbk.ToNative(field10), Gbk.ToNative(field11),
                                                 Gbk.ToNative(field12));
        }

        // Status display: colour 0-2; mode 1 with message 1-6, or mode 2 with
        // a number 0-9999.
        public int ShowStatus(string camera, int colour, int mode, int value)
        {
            return NativeMethods.zezavaLedShow_Z3(Key(camera), colour, mode, value);
        }

        // Free text record: "" or a text ending in ";".
        public int ShowText(string camera, string text)
        {
            return NativeMethods.zezavaLedShow_ZF1(Key(camera), Gbk.ToNative(text));
        }

        // ---- voice ---------------------------------------------------------------
        // speed 1-10, tone 1-10, volume 0-10, voice 0 female / 1 male, basis 0
        // display content / 1 voice commands.
        public int SetVoice(string camera, int speed, int tone, int volume, int voice, int basis)
        {
            return NativeMethods.zqVoiceSetting(Key(camera), speed, tone, volume, voice, basis);
        }

        public int Speak(string camera, string text, bool interrupt = false)
        {
            return NativeMethods.zqBroadcastContent(Key(camera), interrupt ? 1 : 0, Gbk.ToNative(text));
        }

        // ---- white list ------------------------------------------------------------
        // Uploads a .txt white list, or a .csv converted into the .txt beside
        // it, to one camera or "ALL"; WhiteListEnded reports the end.
        public int ImportWhiteList(string camera, string path)
        {
            return NativeMethods.zezavaImportWhiteList(Key(camera), Gbk.PathToNative(path));
        }

        // state: 0 none, 1 started, 2 sending, 3 ended by the camera,
        // 4 complete, 5 failed.
        public int GetWhiteListProgress(string camera, out int progress, out int state)
        {
            return NativeMethods.zezavaQueryWhiteListProgress(Key(camera), out progress, out state);
        }

        // ---- housekeeping ------------------------------------------------------------
        // level 0-7 (5: up to DEBUG), sourceFilter 0-7 (7: every source);
        // folder null for the default. Returns 0 (off), 1-3 which folder was
        // taken, or a negative code.
        public int EnableLog(bool enable, int level = 5, int sourceFilter = 7, string folder = null)
        {
            return NativeMethods.zezavaEnableSaveLog(enable ? 1 : 0, level, sourceFilter, Gbk.PathToNative(folder));
        }

        // Files every picture under folder (a prefix: end it with a separator),
        // or under the default root for null. Returns 0 (off), 1-3 which root
        // was taken, or a negative code.
        public int EnableArchive(bool enable, string folder = null)
        {
            return NativeMethods.zezavaEnableSaveImage(enable ? 1 : 0, Gbk.PathToNative(folder));
        }

        static byte[] Key(string camera) { return Gbk.ToNative(camera); }

        // ---- from the library's receive thread ------------------------------------------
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
        void Raise<T>(string name, Func<EventHandler<T>> handlers, T e) where T : EventArgs
        {
            if (context == null)
            {
                Invoke(name, handlers(), e);
                return;
            }
            context.Post(unused =>
            {
                if (delivering) Invoke(name, handlers(), e);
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
