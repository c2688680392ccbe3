// What the events of CameraServer carry: copies of what the library handed
// to its callback, decoded from GBK, valid as long as the application keeps
// them.
using System;

namespace DURIRera
{
    /// <summary>A plate result with its picture (<see cref="CameraServer.PlateReceived"/>).</summary>
    public sealed class PlateEventArgs : EventArgs
    {
        /// <summary>Makes the arguments from copies of the library's buffers.</summary>
        /// <param name="camera">The camera's name.</param>
        /// <param name="plateBytes">The plate as the camera sent it (GBK).</param>
        /// <param name="colour">The plate colour code.</param>
        /// <param name="confidence">The camera's confidence.</param>
        /// <param name="picture">The JPEG and its trailer (empty when it could not be kept).</param>
        /// <param name="picturePathBytes">The archived file's path bytes (empty while archiving is off).</param>
        /// <param name="left">The plate rectangle's left edge.</param>
        /// <param name="top">The plate rectangle's top edge.</param>
        /// <param name="right">The plate rectangle's right edge.</param>
        /// <param name="bottom">The plate rectangle's bottom edge.</param>
        /// <param name="headText">The head text of the result.</param>
        /// <param name="headCode">The head code of the result.</param>
        public PlateEventArgs(string camera, byte[] plateBytes, int colour, int confidence, byte[] picture,
                              byte[] picturePathBytes, int left, int top, int right, int bottom, string headText,
                              int headCode)
        {
            Camera = camera;
            PlateBytes = plateBytes;
            Plate = Gbk.Decode(plateBytes);
            Colour = colour;
            Confidence = confidence;
            Picture = picture;
            PicturePathBytes = picturePathBytes;
            PicturePath = Gbk.Decode(picturePathBytes);
            Left = left;
            Top = top;
            Right = right;
            Bottom = bottom;
            HeadText = headText;
            HeadCode = headCode;
            ReceivedAt = DateTime.Now;
        }

        /// <summary>The camera's name (IP text or device ID).</summary>
        public string Camera { get; private set; }
        /// <summary>The plate text, decoded from GBK.</summary>
        public string Plate { get; private set; }
        /// <summary>The plate as the camera sent it (GBK).</summary>
        public byte[] PlateBytes { get; private set; }
        /// <summary>1 white, 2 black, 3 blue, 4 yellow, 5 green; any other code has no name.</summary>
        public int Colour { get; private set; }
        /// <summary>The camera's confidence in the plate.</summary>
        public int Confidence { get; private set; }
        /// <summary>The JPEG and its trailer; empty when it could not be kept.</summary>
        public byte[] Picture { get; private set; }
        /// <summary>The archived file ("" while the archive is off). On Windows this is the path to
        /// open; on Linux the file name holds the camera's GBK bytes, kept exactly in
        /// <see cref="PicturePathBytes"/>.</summary>
        public string PicturePath { get; private set; }
        /// <summary>The archived file's path as the library wrote it.</summary>
        public byte[] PicturePathBytes { get; private set; }
        /// <summary>The plate rectangle's left edge from the picture's trailer (0 without one).</summary>
        public int Left { get; private set; }
        /// <summary>The plate rectangle's top edge (0 without a trailer).</summary>
        public int Top { get; private set; }
        /// <summary>The plate rectangle's right edge (0 without a trailer).</summary>
        public int Right { get; private set; }
        /// <summary>The plate rectangle's bottom edge (0 without a trailer).</summary>
        public int Bottom { get; private set; }
        /// <summary>The result's head text.</summary>
        public string HeadText { get; private set; }
        /// <summary>The result's head code.</summary>
        public int HeadCode { get; private set; }
        /// <summary>When the binding received the result (local time).</summary>
        public DateTime ReceivedAt { get; private set; }

        /// <summary>The English name of a plate colour code ("" for a code without one).</summary>
        /// <param name="colour">The colour code.</param>
        public static string ColourName(int colour)
        {
            switch (colour)
            {
                case 1: return "white";
                case 2: return "black";
                case 3: return "blue";
                case 4: return "yellow";
                case 5: return "green";
                default: return "";
            }
        }
    }

    /// <summary>A camera's signal and state report (<see cref="CameraServer.StateReported"/>).</summary>
    public sealed class StateEventArgs : EventArgs
    {
        /// <summary>Makes the arguments.</summary>
        /// <param name="camera">The camera's name.</param>
        /// <param name="type0">The four type-0 flags.</param>
        /// <param name="type1">The two type-1 flags.</param>
        public StateEventArgs(string camera, byte[] type0, byte[] type1)
        {
            Camera = camera;
            Type0 = type0;
            Type1 = type1;
        }

        /// <summary>The camera's name.</summary>
        public string Camera { get; private set; }
        /// <summary>Four flags, each 0 or 1; their meaning is the camera's.</summary>
        public byte[] Type0 { get; private set; }
        /// <summary>Two flags, each 0 or 1.</summary>
        public byte[] Type1 { get; private set; }
    }

    /// <summary>The state of a white-list transfer.</summary>
    public enum WhiteListState
    {
        /// <summary>No transfer, or being set up.</summary>
        Idle = 0,
        /// <summary>The start message is out.</summary>
        Started = 1,
        /// <summary>The file is being sent.</summary>
        Sending = 2,
        /// <summary>Ended by the camera.</summary>
        EndedByCamera = 3,
        /// <summary>The camera has the whole list.</summary>
        Complete = 4,
        /// <summary>Refused, no answer, or the camera was dropped.</summary>
        Failed = 5,
    }

    /// <summary>Progress or end of a white-list transfer (<see cref="CameraServer.WhiteListEnded"/>,
    /// <see cref="CameraServer.WhiteListProgress"/>).</summary>
    public sealed class WhiteListEventArgs : EventArgs
    {
        /// <summary>Makes the arguments.</summary>
        /// <param name="camera">The camera's name.</param>
        /// <param name="progress">Percent of the file sent.</param>
        /// <param name="state">The transfer's state code.</param>
        public WhiteListEventArgs(string camera, int progress, int state)
        {
            Camera = camera;
            Progress = progress;
            State = state;
        }

        /// <summary>The camera's name.</summary>
        public string Camera { get; private set; }
        /// <summary>Percent of the file sent.</summary>
        public int Progress { get; private set; }
        /// <summary>The state code: 1 started, 2 sending, 3 ended by the camera, 4 complete, 5 failed.</summary>
        public int State { get; private set; }
        /// <summary>The state as a <see cref="WhiteListState"/>.</summary>
        public WhiteListState Kind { get { return (WhiteListState)State; } }
        /// <summary>Whether the camera has the whole list.</summary>
        public bool Complete { get { return State == (int)WhiteListState.Complete; } }
        /// <summary>Whether the transfer is over (ended, complete or failed).</summary>
        public bool Ended { get { return State >= (int)WhiteListState.EndedByCamera; } }
    }

    /// <summary>A camera passed the version gate (<see cref="CameraServer.CameraAdmitted"/>).</summary>
    public sealed class CameraAdmittedEventArgs : EventArgs
    {
        /// <summary>Makes the arguments.</summary>
        /// <param name="camera">The camera's name.</param>
        /// <param name="deviceId">The device ID it reported ("" if none).</param>
        /// <param name="firmwareVersion">Its firmware version text.</param>
        public CameraAdmittedEventArgs(string camera, string deviceId, string firmwareVersion)
        {
            Camera = camera;
            DeviceId = deviceId;
            FirmwareVersion = firmwareVersion;
        }

        /// <summary>The camera's name under the current addressing mode.</summary>
        public string Camera { get; private set; }
        /// <summary>The device ID it reported ("" if none).</summary>
        public string DeviceId { get; private set; }
        /// <summary>Its firmware version text.</summary>
        public string FirmwareVersion { get; private set; }
    }

    /// <summary>Why a camera was not admitted.</summary>
    public enum RefusedReason
    {
        /// <summary>A code this binding does not know (a newer library).</summary>
        Other = 0,
        /// <summary>Its firmware did not pass the version gate; Text is the version text.</summary>
        Version = 1,
        /// <summary>Its name is held: an admitted camera has its device ID (Text the ID), or under IP
        /// addressing a connection from its address is in the table (Text the IP text).</summary>
        Duplicate = 2,
        /// <summary>200 cameras are connected.</summary>
        TableFull = 3,
        /// <summary>Device-ID addressing and no usable ID; Text is the ID it sent.</summary>
        NoDeviceId = 4,
        /// <summary>Its capability report says it takes no part in this link.</summary>
        NotInLink = 5,
    }

    /// <summary>A camera was not admitted and its connection closed
    /// (<see cref="CameraServer.CameraRefused"/>).</summary>
    public sealed class CameraRefusedEventArgs : EventArgs
    {
        /// <summary>Makes the arguments.</summary>
        /// <param name="camera">The camera's name (its IP text before it reported an ID).</param>
        /// <param name="deviceId">The device ID it reported ("" if none).</param>
        /// <param name="code">The library's reason code.</param>
        /// <param name="text">The version text or ID the reason names.</param>
        public CameraRefusedEventArgs(string camera, string deviceId, int code, string text)
        {
            Camera = camera;
            DeviceId = deviceId;
            Code = code;
            Reason = Enum.IsDefined(typeof(RefusedReason), code) ? (RefusedReason)code : RefusedReason.Other;
            Text = text;
        }

        /// <summary>The camera's name (its IP text before it reported an ID).</summary>
        public string Camera { get; private set; }
        /// <summary>The device ID it reported ("" if none).</summary>
        public string DeviceId { get; private set; }
        /// <summary>Why it was refused.</summary>
        public RefusedReason Reason { get; private set; }
        /// <summary>The library's reason code (DURIRERA_REFUSED_*).</summary>
        public int Code { get; private set; }
        /// <summary>The version text or device ID the reason names ("" for a full table).</summary>
        public string Text { get; private set; }
    }

    /// <summary>Why an admitted camera is gone.</summary>
    public enum LeftReason
    {
        /// <summary>A code this binding does not know (a newer library).</summary>
        Other = 0,
        /// <summary>The camera closed or reset the connection.</summary>
        Closed = 1,
        /// <summary>No data for 30 s.</summary>
        Silent = 2,
        /// <summary>It stopped reading until its output queue was full.</summary>
        QueueFull = 3,
        /// <summary>A send to it failed at the socket.</summary>
        SendFailed = 4,
        /// <summary>It broke the link's rules.</summary>
        Protocol = 5,
        /// <summary>The server was stopped (Dispose, SocketClose).</summary>
        SocketClose = 6,
        /// <summary>Switching to device-ID addressing found its ID held by an earlier camera.</summary>
        Duplicate = 7,
        /// <summary>Switching to device-ID addressing found it without a usable ID ("" or "ALL").</summary>
        NoDeviceId = 8,
    }

    /// <summary>An admitted camera is gone (<see cref="CameraServer.CameraLeft"/>); no plate result of
    /// it follows.</summary>
    public sealed class CameraLeftEventArgs : EventArgs
    {
        /// <summary>Makes the arguments.</summary>
        /// <param name="camera">The camera's name.</param>
        /// <param name="deviceId">The device ID it reported ("" if none).</param>
        /// <param name="code">The library's reason code.</param>
        public CameraLeftEventArgs(string camera, string deviceId, int code)
        {
            Camera = camera;
            DeviceId = deviceId;
            Code = code;
            Reason = Enum.IsDefined(typeof(LeftReason), code) ? (LeftReason)code : LeftReason.Other;
        }

        /// <summary>The camera's name.</summary>
        public string Camera { get; private set; }
        /// <summary>The device ID it reported ("" if none).</summary>
        public string DeviceId { get; private set; }
        /// <summary>Why it left.</summary>
        public LeftReason Reason { get; private set; }
        /// <summary>The library's reason code (DURIRERA_LEFT_*).</summary>
        public int Code { get; private set; }
    }

    /// <summary>One line of the library's log (<see cref="CameraServer.Log"/>).</summary>
    public sealed class LogEventArgs : EventArgs
    {
        /// <summary>Makes the arguments.</summary>
        /// <param name="level">1 FATAL to 7 ALL.</param>
        /// <param name="source">1 Server, 2 Client, 4 LED.</param>
        /// <param name="line">The line as the file gets it, without its line end.</param>
        public LogEventArgs(int level, int source, string line)
        {
            Level = level;
            Source = source;
            Line = line;
        }

        /// <summary>1 FATAL, 2 ERROR, 3 WARN, 4 INFO, 5 DEBUG, 6 TRACE, 7 ALL.</summary>
        public int Level { get; private set; }
        /// <summary>1 Server (the library itself), 2 Client (what a camera sent), 4 LED.</summary>
        public int Source { get; private set; }
        /// <summary>The line as the log file gets it (escaped, decoded from GBK), without "\n".</summary>
        public string Line { get; private set; }
    }

    /// <summary>An event handler of the application threw (<see cref="CameraServer.HandlerFailed"/>).</summary>
    public sealed class HandlerErrorEventArgs : EventArgs
    {
        /// <summary>Makes the arguments.</summary>
        /// <param name="eventName">The event whose handler threw.</param>
        /// <param name="exception">What it threw.</param>
        public HandlerErrorEventArgs(string eventName, Exception exception)
        {
            EventName = eventName;
            Exception = exception;
        }

        /// <summary>The event whose handler threw, such as "PlateReceived".</summary>
        public string EventName { get; private set; }
        /// <summary>What it threw.</summary>
        public Exception Exception { get; private set; }
    }

    /// <summary>What <see cref="CameraServer.CheckWhiteList"/> found.</summary>
    public sealed class WhiteListCheck
    {
        /// <summary>Makes the result.</summary>
        /// <param name="result">The conversion's result.</param>
        /// <param name="message">The converter's message ("" on success).</param>
        public WhiteListCheck(WhiteListResult result, string message)
        {
            Result = result;
            Message = message;
        }

        /// <summary>What an upload of the file would give for its conversion.</summary>
        public WhiteListResult Result { get; private set; }
        /// <summary>The converter's message, such as the line and column of a faulty row ("" on success).</summary>
        public string Message { get; private set; }
        /// <summary>Whether the file converts.</summary>
        public bool Ok { get { return Result == WhiteListResult.Ok; } }
    }
}
