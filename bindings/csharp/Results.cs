// The library's result codes, one type per kind of export: beyond 0, -1 and
// -2 a code means something different for each export, so every enum below
// gives each of its values one name, and a switch over one export's result
// names exactly the cases that export has.
using System;

namespace DURIRera
{
    /// <summary>The result of <see cref="CameraServer.Start"/> (the export SocketInit).</summary>
    public enum StartResult
    {
        /// <summary>The server runs.</summary>
        Ok = 0,
        /// <summary>No port was given and ./ConfigA.ini has no usable server:port.</summary>
        NoConfiguredPort = -1,
        /// <summary>The socket library cannot start.</summary>
        NetworkUnavailable = -2,
        /// <summary>The listening socket cannot be made.</summary>
        SocketFailed = -3,
        /// <summary>The port cannot be bound: another program holds it, or its low 16 bits are 0.</summary>
        BindFailed = -4,
        /// <summary>Listening on the port fails.</summary>
        ListenFailed = -5,
        /// <summary>The server already runs (also another CameraServer's); nothing changed.</summary>
        AlreadyRunning = -6,
    }

    /// <summary>The result of a command to one camera: the barrier, reboot, capture, status query,
    /// pass display and white-list progress.</summary>
    public enum CommandResult
    {
        /// <summary>The message was handed to the camera's connection.</summary>
        Ok = 0,
        /// <summary>The camera key fails its check (an IP text, or a device ID under device-ID
        /// addressing), or another argument is missing or too long.</summary>
        BadArgument = -1,
        /// <summary>No admitted camera answers to the key.</summary>
        NoCamera = -2,
        /// <summary>Capture and QueryStatus only: nobody listens for the answer (the binding always
        /// registers its callbacks, so this is not seen through <see cref="CameraServer"/>).</summary>
        NoCallback = -4,
    }

    /// <summary>The result of <see cref="CameraServer.ShowStatus"/> (zezavaLedShow_Z3).</summary>
    public enum StatusDisplayResult
    {
        /// <summary>Sent.</summary>
        Ok = 0,
        /// <summary>The camera key fails its check.</summary>
        BadArgument = -1,
        /// <summary>No admitted camera answers to the key.</summary>
        NoCamera = -2,
        /// <summary>The value is out of range: message 1-6 in mode 1, a number 0-9999 in mode 2.</summary>
        BadValue = -4,
        /// <summary>The mode is neither 1 nor 2.</summary>
        BadMode = -5,
        /// <summary>The colour is outside 0-2.</summary>
        BadColour = -6,
    }

    /// <summary>The result of <see cref="CameraServer.ShowText"/> (zezavaLedShow_ZF1).</summary>
    public enum TextDisplayResult
    {
        /// <summary>Sent.</summary>
        Ok = 0,
        /// <summary>The camera key fails its check, or the text is missing or over 1,019 bytes.</summary>
        BadArgument = -1,
        /// <summary>No admitted camera answers to the key.</summary>
        NoCamera = -2,
        /// <summary>A text that is not empty must end in ';'.</summary>
        NoFinalSemicolon = -4,
    }

    /// <summary>The result of <see cref="CameraServer.SetVoice"/> (zqVoiceSetting).</summary>
    public enum VoiceResult
    {
        /// <summary>Sent.</summary>
        Ok = 0,
        /// <summary>The camera key fails its check.</summary>
        BadArgument = -1,
        /// <summary>No admitted camera answers to the key.</summary>
        NoCamera = -2,
        /// <summary>The speed is outside 1-10.</summary>
        BadSpeed = -4,
        /// <summary>The tone is outside 1-10.</summary>
        BadTone = -5,
        /// <summary>The volume is outside 0-10.</summary>
        BadVolume = -6,
        /// <summary>The voice is neither 0 (female) nor 1 (male).</summary>
        BadVoice = -7,
        /// <summary>The basis is neither 0 (display content) nor 1 (voice commands).</summary>
        BadBasis = -8,
    }

    /// <summary>The result of <see cref="CameraServer.Speak"/> (zqBroadcastContent).</summary>
    public enum SpeakResult
    {
        /// <summary>Sent.</summary>
        Ok = 0,
        /// <summary>The camera key fails its check, or the text is over 1,017 bytes.</summary>
        BadArgument = -1,
        /// <summary>No admitted camera answers to the key.</summary>
        NoCamera = -2,
        /// <summary>The text is missing.</summary>
        NoText = -4,
        /// <summary>The interrupt flag is neither 0 nor 1.</summary>
        BadInterrupt = -5,
    }

    /// <summary>The result of <see cref="CameraServer.ImportWhiteList"/> (zezavaImportWhiteList)
    /// and <see cref="CameraServer.CheckWhiteList"/> (zezavaCheckWhiteList).</summary>
    public enum WhiteListResult
    {
        /// <summary>Started (import), or the CSV converts (check).</summary>
        Ok = 0,
        /// <summary>The key fails its check; the path is missing, too long or names no file; or the
        /// CSV could not be read or its .txt not written.</summary>
        BadArgument = -1,
        /// <summary>No admitted camera answers to the key (a CSV has been converted).</summary>
        NoCamera = -2,
        /// <summary>The path holds neither ".csv" nor ".txt".</summary>
        WrongType = -4,
        /// <summary>The .txt cannot be opened.</summary>
        CannotOpen = -5,
        /// <summary>The .txt is empty or larger than 2,097,152 bytes.</summary>
        BadSize = -6,
        /// <summary>A CSV row failed its checks; the converter's message names line and column.</summary>
        RowFailed = -100,
    }

    /// <summary>The result of <see cref="CameraServer.EnableLog"/> (zezavaEnableSaveLog) and
    /// <see cref="CameraServer.EnableArchive"/> (zezavaEnableSaveImage): which folder is used, or why
    /// none is.</summary>
    public enum FolderResult
    {
        /// <summary>Switched off (or nothing changed).</summary>
        Off = 0,
        /// <summary>The folder beside the host executable (no folder given).</summary>
        BesideExecutable = 1,
        /// <summary>In or below the folder given.</summary>
        GivenFolder = 2,
        /// <summary>From path:logpath or path:imgpath of ./ConfigA.ini.</summary>
        FromConfig = 3,
        /// <summary>Log only: the level is outside 0-7.</summary>
        BadLevel = -1,
        /// <summary>Log only: the source filter is outside 0-7.</summary>
        BadSourceFilter = -2,
        /// <summary>The folder does not exist.</summary>
        FolderMissing = -3,
        /// <summary>The folder text is too long (199 bytes or more for the archive).</summary>
        FolderTooLong = -4,
    }

    /// <summary>The result of a setting that can be changed only while the server is stopped.</summary>
    public enum SettingResult
    {
        /// <summary>Set.</summary>
        Ok = 0,
        /// <summary>The value is not one the setting takes.</summary>
        BadValue = -1,
        /// <summary>The server runs: stop it first.</summary>
        ServerRunning = -6,
    }

    /// <summary>Sentences that name the cause of an export's result code.</summary>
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
            new Meaning("zezavaCheckWhiteList", -1, "the path is missing, too long or names no file, or the CSV cannot be read"),
            new Meaning("zezavaCheckWhiteList", -4, "the path holds no .csv"),
            new Meaning("zezavaCheckWhiteList", -100, "a CSV row failed its checks"),
            new Meaning("zezavaQueryWhiteListProgress", -1, "the camera key fails its check (\"ALL\" is refused too)"),
            new Meaning("zezavaGetVersion", -1, "the camera key fails its check"),
            new Meaning("zezavaEnableSaveLog", -1, "the level is outside 0-7"),
            new Meaning("zezavaEnableSaveLog", -2, "the source filter is outside 0-7"),
            new Meaning("zezavaEnableSaveLog", -3, "the folder does not exist"),
            new Meaning("zezavaEnableSaveLog", -4, "the folder text is too long (199 bytes at most)"),
            new Meaning("zezavaEnableSaveImage", -3, "the folder does not exist"),
            new Meaning("zezavaEnableSaveImage", -4, "the folder text has 199 characters or more"),
            new Meaning("zezavaEnableConsoleOutput", -1, "the switch is neither 0 nor 1"),
            new Meaning("zezavaSetDeliveryThread", -1, "the switch is neither 0 nor 1"),
            new Meaning("zezavaSetDeliveryThread", -6, "the server runs: the delivery thread is chosen before Start"),
            new Meaning("zezavaSetAcknowledgeAfterCallback", -1, "the switch is neither 0 nor 1"),
            new Meaning("zezavaSetAcknowledgeAfterCallback", -6, "the server runs: the acknowledgement is chosen before Start"),
            new Meaning(null, -1, "the camera key fails its check (an IP text, or a device ID under device-ID addressing)"),
            new Meaning(null, -2, "no admitted camera answers to the key"),
        };

        /// <summary>A sentence that names the cause of the export's result code, such as
        /// "zqVoiceSetting returned -7: the voice is neither 0 (female) nor 1 (male)".</summary>
        /// <param name="export">The export's name as the header spells it (SocketInit, zezavaOpen, ...).</param>
        /// <param name="code">The code it returned.</param>
        public static string Describe(string export, int code)
        {
            if (code >= 0) return export + " succeeded (" + code + ")";
            foreach (Meaning m in meanings)
                if (m.Code == code && (m.Export == null || m.Export == export))
                    return export + " returned " + code + ": " + m.Text;
            return export + " returned " + code;
        }
    }

    /// <summary>A call into the library that failed, where the binding throws instead of returning
    /// the code: names the export, its code and the cause.</summary>
    [Serializable]
    public class DURIReraException : Exception
    {
        /// <summary>Makes the exception for an export's negative result code; its message is
        /// <see cref="ResultCodes.Describe"/> of the two.</summary>
        /// <param name="export">The export's name as the header spells it.</param>
        /// <param name="code">The code it returned.</param>
        public DURIReraException(string export, int code)
            : base(ResultCodes.Describe(export, code))
        {
            Export = export;
            Code = code;
        }

        /// <summary>The export that failed, as the header spells it.</summary>
        public string Export { get; private set; }

        /// <summary>The code it returned.</summary>
        public int Code { get; private set; }

        /// <summary>The sentence that names the cause (the message).</summary>
        public string Sentence { get { return Message; } }

        /// <summary>Returns a code of zero or more; throws a DURIReraException for a negative one.</summary>
        /// <param name="export">The export that returned the code.</param>
        /// <param name="code">The code it returned.</param>
        public static int ThrowIfFailed(string export, int code)
        {
            if (code < 0) throw new DURIReraException(export, code);
            return code;
        }
    }

    /// <summary>How cameras are named (<see cref="CameraServer.SetAddressing"/>).</summary>
    public enum Addressing
    {
        /// <summary>By their IP text, such as "192.168.1.10" (the default).</summary>
        IpText = 1,
        /// <summary>By the device ID each camera reports.</summary>
        DeviceId = 2,
    }
}
