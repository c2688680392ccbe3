// Declarations of every export of the DURIRera library.
//
// Texts go in as NUL-terminated GBK byte arrays (Gbk.ToNative) and come out
// as IntPtr or filled byte buffers, never as string: the runtime would send
// a string as UTF-8 or the system code page and would free a returned text
// that the library owns. Every export and callback is StdCall, the
// convention of the Windows DLLs; on x64 and Linux the runtime treats it as
// the one platform convention.
using System;
using System.Runtime.InteropServices;

namespace DURIRera
{
    /// <summary>The exports of the library as they are declared in DURIRera.h: GBK byte arrays in,
    /// IntPtr or filled buffers out. <see cref="CameraServer"/> is the friendlier way in.</summary>
    public static class NativeMethods
    {
        /// <summary>The library's name: DURIRera.dll on Windows, libDURIRera.so elsewhere.</summary>
        public const string Library = "DURIRera";
        const CallingConvention Call = CallingConvention.StdCall;

        // Before the first call: on Windows, x86\ or x64\DURIRera.dll beside the
        // assembly when no DURIRera.dll lies beside the executable.
        static NativeMethods() { NativeLibraryLoader.EnsureLoaded(); }

        // ---- callbacks (run on the library's receive thread) -------------
        /// <summary>A plate result with its picture (the library's buffers are valid only during the call).</summary>
        [UnmanagedFunctionPointer(Call)]
        public delegate void RecvImageCallback(IntPtr cameraName, IntPtr picture, int pictureSize, IntPtr picturePath,
                                               int plateColour, IntPtr plateText, int confidence, IntPtr headText,
                                               int headCode, int coordinate1, int coordinate2, int coordinate3,
                                               int coordinate4);

        /// <summary>A camera's signal and state report: type0 points at four one-byte flags, type1 at two.</summary>
        [UnmanagedFunctionPointer(Call)]
        public delegate void QuerySignalAndStateCallback(IntPtr cameraName, IntPtr type0, IntPtr type1);

        /// <summary>The end of a white-list transfer: progress in percent, state 3, 4 or 5.</summary>
        [UnmanagedFunctionPointer(Call)]
        public delegate void WhiteListProgressCallback(IntPtr cameraName, int progress, int state);

        // ---- server --------------------------------------------------------
        /// <summary>Starts the server on port (&gt; 0), or on server:port of ./ConfigA.ini (port &lt;= 0).</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int SocketInit(int port);

        /// <summary>Stops the server and closes every camera. Returns 0.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int SocketClose();

        /// <summary>1: cameras are named by IP text; 2: by device ID.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaSetCommunicateWay(int mode);

        /// <summary>Copies the names of the admitted cameras into count buffers of 16 bytes each.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int getZQCAMinfo([In] IntPtr[] buffers, int count);

        // ---- callback registration (the library keeps the pointer) --------
        /// <summary>Registers the plate-result callback (kept by the library for the life of the process).</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int InitZQRecvImageCallbackFun(RecvImageCallback callback);

        /// <summary>Registers the signal-and-state callback.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int InitZQQueryDeviceStateCallbackFun(QuerySignalAndStateCallback callback);

        /// <summary>Registers the white-list end callback.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int InitZQQueryWhiteListProgressCallbackFun(WhiteListProgressCallback callback);

        // ---- control commands -------------------------------------------------
        /// <summary>Triggers a capture ("ALL": every camera, device-ID addressing only).</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int CaptureImage(byte[] cameraKey);

        /// <summary>Reboots the camera.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaReboot(byte[] cameraKey);

        /// <summary>Copies the camera's firmware version text into a buffer of 20 bytes.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaGetVersion(byte[] cameraKey, [In, Out] byte[] version);

        /// <summary>Opens the barrier.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaOpen(byte[] cameraKey);

        /// <summary>Closes the barrier.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaClose(byte[] cameraKey);

        /// <summary>Holds the barrier open.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaCompelOpen(byte[] cameraKey);

        /// <summary>Releases the barrier to normal operation.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaRevert(byte[] cameraKey);

        /// <summary>Asks for the signal-and-state report.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaQueryStatus(byte[] cameraKey);

        // ---- LED display -------------------------------------------------------
        /// <summary>Pass display with every field.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaLedShow_P(byte[] cameraKey, int screenColour, byte[] entryTime, byte[] exitTime,
                                                 byte[] field3, byte[] field4, byte[] field5, int field6, byte[] field7,
                                                 int field8, byte[] plateNumber, byte[] field10, byte[] field11,
                                                 byte[] field12);

        /// <summary>Pass display with the plate number only.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaLedShow(byte[] cameraKey, byte[] plateNumber);

        /// <summary>Status display: colour, mode and value.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaLedShow_Z3(byte[] cameraKey, int colour, int mode, int value);

        /// <summary>Free LED text: empty or ending in ';'.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaLedShow_ZF1(byte[] cameraKey, byte[] text);

        // ---- voice ---------------------------------------------------------------
        /// <summary>Voice settings: speed, tone, volume, voice, basis.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zqVoiceSetting(byte[] cameraKey, int speed, int tone, int volume, int voice, int basis);

        /// <summary>Has the camera speak a text.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zqBroadcastContent(byte[] cameraKey, int interrupt, byte[] text);

        // ---- white list ------------------------------------------------------------
        /// <summary>Uploads a .txt or converted .csv white list to one camera or "ALL".</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaImportWhiteList(byte[] cameraKey, byte[] path);

        /// <summary>Progress and state of the camera's white-list transfer.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaQueryWhiteListProgress(byte[] cameraKey, out int progress, out int state);

        // ---- housekeeping ------------------------------------------------------------
        /// <summary>Switches the daily log on or off, with its level, source filter and folder.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaEnableSaveLog(int enable, int level, int sourceFilter, byte[] folder);

        /// <summary>The library's own version text ("DURIRera_V3.3.0"): read it, never free it.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern IntPtr zezavaGetSDKVersion();

        /// <summary>Switches the picture archive on or off, with its root folder.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaEnableSaveImage(int enable, byte[] folder);

        // ---- since 3.3 (absent from a 3.2 library: calling one throws EntryPointNotFoundException)
        /// <summary>What a camera did: event 1 admitted, 2 refused, 3 left, 4 white-list progress;
        /// code the reason or state; progress in percent (event 4 only).</summary>
        [UnmanagedFunctionPointer(Call)]
        public delegate void CameraEventCallback(IntPtr cameraName, int eventKind, int code, int progress,
                                                 IntPtr deviceId, IntPtr text);

        /// <summary>One line the library logs, escaped as in the file and ending in "\n".</summary>
        [UnmanagedFunctionPointer(Call)]
        public delegate void LogLineCallback(int level, int source, IntPtr line);

        /// <summary>Registers the camera-event callback (null stops the calls). Returns 0.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int InitZQCameraEventCallbackFun(CameraEventCallback callback);

        /// <summary>Registers the log-line callback (null stops the calls). Returns 0.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int InitZQLogCallbackFun(LogLineCallback callback);

        /// <summary>Converts a CSV white list as an upload would, sends nothing, writes no file, and
        /// copies the converter's message (GBK) into message.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaCheckWhiteList(byte[] csvPath, [In, Out] byte[] message, int messageSize);

        /// <summary>0 stops every line the library writes to standard output; 1 writes them again.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaEnableConsoleOutput(int on);

        /// <summary>1: callbacks run on a delivery thread of the library (set while stopped).</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaSetDeliveryThread(int on);

        /// <summary>1: a plate result is acknowledged to the camera only once its callback returned.</summary>
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaSetAcknowledgeAfterCallback(int on);
    }
}
