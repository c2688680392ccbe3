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
    public static class NativeMethods
    {
        // Resolves to DURIRera.dll on Windows and libDURIRera.so elsewhere.
        public const string Library = "DURIRera";
        const CallingConvention Call = CallingConvention.StdCall;

        // ---- callbacks (run on the library's receive thread) -------------
        [UnmanagedFunctionPointer(Call)]
        public delegate void RecvImageCallback(IntPtr cameraName, IntPtr picture, int pictureSize, IntPtr picturePath,
                                               int plateColour, IntPtr plateText, int confidence, IntPtr headText,
                                               int headCode, int coordinate1, int coordinate2, int coordinate3,
                                               int coordinate4);

        // type0 points at four one-byte flags, type1 at two.
        [UnmanagedFunctionPointer(Call)]
        public delegate void QuerySignalAndStateCallback(IntPtr cameraName, IntPtr type0, IntPtr type1);

        [UnmanagedFunctionPointer(Call)]
        public delegate void WhiteListProgressCallback(IntPtr cameraName, int progress, int state);

        // ---- server --------------------------------------------------------
        [DllImport(Library, CallingConvention = Call)]
        public static extern int SocketInit(int port);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int SocketClose();

        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaSetCommunicateWay(int mode);

        // buffers: count pointers to 16-byte buffers each.
        [DllImport(Library, CallingConvention = Call)]
        public static extern int getZQCAMinfo([In] IntPtr[] buffers, int count);

        // ---- callback registration (the library keeps the pointer) --------
        [DllImport(Library, CallingConvention = Call)]
        public static extern int InitZQRecvImageCallbackFun(RecvImageCallback callback);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int InitZQQueryDeviceStateCallbackFun(QuerySignalAndStateCallback callback);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int InitZQQueryWhiteListProgressCallbackFun(WhiteListProgressCallback callback);

        // ---- control commands -------------------------------------------------
        [DllImport(Library, CallingConvention = Call)]
        public static extern int CaptureImage(byte[] cameraKey);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaReboot(byte[] cameraKey);

        // version: a buffer of 20 bytes.
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaGetVersion(byte[] cameraKey, [In, Out] byte[] version);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaOpen(byte[] cameraKey);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaClose(byte[] cameraKey);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaCompelOpen(byte[] cameraKey);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaRevert(byte[] cameraKey);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaQueryStatus(byte[] cameraKey);

        // ---- LED display -------------------------------------------------------
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaLedShow_P(byte[] cameraKey, int screenColour, byte[] entryTime, byte[] exitTime,
                                                 byte[] field3, byte[] field4, byte[] field5, int field6, byte[] field7,
                                                 int field8, byte[] plateNumber, byte[] field10, byte[] field11,
                                                 byte[] field12);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaLedShow(byte[] cameraKey, byte[] plateNumber);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaLedShow_Z3(byte[] cameraKey, int colour, int mode, int value);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaLedShow_ZF1(byte[] cameraKey, byte[] text);

        // ---- voice ---------------------------------------------------------------
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zqVoiceSetting(byte[] cameraKey, int speed, int tone, int volume, int voice, int basis);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int zqBroadcastContent(byte[] cameraKey, int interrupt, byte[] text);

        // ---- white list ------------------------------------------------------------
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaImportWhiteList(byte[] cameraKey, byte[] path);

        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaQueryWhiteListProgress(byte[] cameraKey, out int progress, out int state);

        // ---- housekeeping ------------------------------------------------------------
        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaEnableSaveLog(int enable, int level, int sourceFilter, byte[] folder);

        // The library's own constant text: read it, never free it.
        [DllImport(Library, CallingConvention = Call)]
        public static extern IntPtr zezavaGetSDKVersion();

        [DllImport(Library, CallingConvention = Call)]
        public static extern int zezavaEnableSaveImage(int enable, byte[] folder);
    }
}
