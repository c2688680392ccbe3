// What the events of CameraServer carry: copies of what the library handed
// to its callback, decoded from GBK, valid as long as the application keeps
// them.
using System;

namespace DURIRera
{
    public sealed class PlateEventArgs : EventArgs
    {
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

        public string Camera { get; private set; }
        public string Plate { get; private set; }
        public byte[] PlateBytes { get; private set; }   // the plate as the camera sent it (GBK)
        public int Colour { get; private set; }          // 1 white, 2 black, 3 blue, 4 yellow, 5 green
        public int Confidence { get; private set; }
        public byte[] Picture { get; private set; }      // JPEG and trailer; empty when it could not be kept
        // The archived file ("" while the archive is off). On Windows this is
        // the path to open; on Linux the file name holds the camera's GBK
        // bytes, kept exactly in PicturePathBytes.
        public string PicturePath { get; private set; }
        public byte[] PicturePathBytes { get; private set; }
        // The plate rectangle from the picture's trailer; all 0 without one.
        public int Left { get; private set; }
        public int Top { get; private set; }
        public int Right { get; private set; }
        public int Bottom { get; private set; }
        public string HeadText { get; private set; }
        public int HeadCode { get; private set; }
        public DateTime ReceivedAt { get; private set; }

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

    public sealed class StateEventArgs : EventArgs
    {
        public StateEventArgs(string camera, byte[] type0, byte[] type1)
        {
            Camera = camera;
            Type0 = type0;
            Type1 = type1;
        }

        public string Camera { get; private set; }
        public byte[] Type0 { get; private set; }  // four flags, each 0 or 1; their meaning is the camera's
        public byte[] Type1 { get; private set; }  // two flags
    }

    public sealed class WhiteListEventArgs : EventArgs
    {
        public WhiteListEventArgs(string camera, int progress, int state)
        {
            Camera = camera;
            Progress = progress;
            State = state;
        }

        public string Camera { get; private set; }
        public int Progress { get; private set; }  // percent of the file sent
        public int State { get; private set; }     // 3 ended by the camera, 4 complete, 5 failed
        public bool Complete { get { return State == 4; } }
    }

    public sealed class HandlerErrorEventArgs : EventArgs
    {
        public HandlerErrorEventArgs(string eventName, Exception exception)
        {
            EventName = eventName;
            Exception = exception;
        }

        public string EventName { get; private set; }
        public Exception Exception { get; private set; }
    }
}
