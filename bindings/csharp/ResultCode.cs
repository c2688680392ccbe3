// The library's result codes. A negative code means something different for
// each export beyond -1 and -2; ResultCodes.Describe names the cause.
using System;

namespace DURIRera
{
    public enum ResultCode
    {
        Ok = 0,
        BadArgument = -1,      // the camera key fails its check, or another argument the export names
        NoCamera = -2,         // no admitted camera answers to the key
        NoCallback = -4,       // CaptureImage, zezavaQueryStatus: no callback registered

        InitConfig = -1,       // Start: no port and no usable ConfigA.ini
        InitNetwork = -2,      // Start: the socket library cannot start
        InitSocket = -3,       // Start: the listening socket cannot be made
        InitBind = -4,         // Start: the port cannot be bound (in use, or its low 16 bits are 0)
        InitListen = -5,       // Start: listening fails
        InitRunning = -6,      // Start: the server already runs; nothing changed

        WhiteListRowFailed = -100,  // ImportWhiteList: a CSV row failed its checks
    }

    public enum Addressing
    {
        IpText = 1,    // cameras are named by their IP text (the default)
        DeviceId = 2,  // cameras are named by their device ID
    }

    public static class ResultCodes
    {
        struct Meaning
        {
            public string Export;  // null: every export
            public int Code;
            public string Text;
            public Meaning(string export, int code, string text) { Export = export; Code = code; Text = text; }
        }

        // Specific meanings first; the last two rows hold for every command.
        static readonly Meaning[] meanings =
        {
            new Meaning("SocketInit", -1, "no port given and no usable server:port in ./ConfigA.ini"),
            new Meaning("SocketInit", -2, "the socket library cannot start"),
            new Meaning("SocketInit", -3, "the listening socket cannot be made"),
            new Meaning("SocketInit", -4, "the port cannot be bound (in use, or its low 16 bits are 0)"),
            new Meaning("SocketInit", -5, "listening on the port fails"),
            new Meaning("SocketInit", -6, "the server already runs"),
            new Meaning("zezavaSetCommunicateWay", -1, "the addressing mode is neither 1 nor 2"),
            new Meaning("CaptureImage", -4, "no plate-result callback is registered"),
            new Meaning("zezavaQueryStatus", -4, "no signal-and-state callback is registered"),
            new Meaning("zezavaLedShow_P", -1, "the camera key fails its check, a text is missing, or the texts are too long"),
            new Meaning("zezavaLedShow", -1, "the camera key fails its check, or the plate is missing or over 184 bytes"),
            new Meaning("zezavaLedShow_Z3", -4, "the value is out of range (message 1-6, or a number 0-9999)"),
            new Meaning("zezavaLedShow_Z3", -5, "the mode is neither 1 nor 2"),
            new Meaning("zezavaLedShow_Z3", -6, "the colour is outside 0-2"),
            new Meaning("zezavaLedShow_ZF1", -1, "the camera key fails its check, or the text is missing or over 1,019 bytes"),
            new Meaning("zezavaLedShow_ZF1", -4, "a non-empty text must end in ';'"),
            new Meaning("zqVoiceSetting", -4, "the speed is outside 1-10"),
            new Meaning("zqVoiceSetting", -5, "the tone is outside 1-10"),
            new Meaning("zqVoiceSetting", -6, "the volume is outside 0-10"),
            new Meaning("zqVoiceSetting", -7, "the voice is neither 0 (female) nor 1 (male)"),
            new Meaning("zqVoiceSetting", -8, "the basis is neither 0 (display content) nor 1 (voice commands)"),
            new Meaning("zqBroadcastContent", -1, "the camera key fails its check, or the text is over 1,017 bytes"),
            new Meaning("zqBroadcastContent", -4, "the text is missing"),
            new Meaning("zqBroadcastContent", -5, "the interrupt flag is neither 0 nor 1"),
            new Meaning("zezavaImportWhiteList", -1,
                        "the key fails its check, the path is missing, too long or names no file, or the CSV could not be converted"),
            new Meaning("zezavaImportWhiteList", -4, "the path holds neither .csv nor .txt"),
            new Meaning("zezavaImportWhiteList", -5, "the .txt white list cannot be opened"),
            new Meaning("zezavaImportWhiteList", -6, "the .txt white list is empty or larger than 2,097,152 bytes"),
            new Meaning("zezavaImportWhiteList", -100, "a CSV row failed its checks (the log names line and column)"),
            new Meaning("zezavaQueryWhiteListProgress", -1, "the camera key fails its check (\"ALL\" is refused too)"),
            new Meaning("zezavaGetVersion", -1, "the camera key fails its check"),
            new Meaning("zezavaEnableSaveLog", -1, "the level is outside 0-7"),
            new Meaning("zezavaEnableSaveLog", -2, "the source filter is outside 0-7"),
            new Meaning("zezavaEnableSaveLog", -3, "the folder does not exist"),
            new Meaning("zezavaEnableSaveLog", -4, "the folder text is too long (199 bytes at most)"),
            new Meaning("zezavaEnableSaveImage", -3, "the folder does not exist"),
            new Meaning("zezavaEnableSaveImage", -4, "the folder text has 199 characters or more"),
            new Meaning(null, -1, "the camera key fails its check (an IP text, or a device ID under device-ID addressing)"),
            new Meaning(null, -2, "no admitted camera answers to the key"),
        };

        // A sentence that names the cause of the export's result code.
        public static string Describe(string export, int code)
        {
            if (code >= 0) return export + " succeeded (" + code + ")";
            foreach (Meaning m in meanings)
                if (m.Code == code && (m.Export == null || m.Export == export))
                    return export + " returned " + code + ": " + m.Text;
            return export + " returned " + code;
        }
    }
}
