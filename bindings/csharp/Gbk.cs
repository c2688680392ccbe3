// GBK (code page 936), the encoding of every text the library exchanges.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;

namespace DURIRera
{
    /// <summary>GBK (code page 936), the encoding of every text the library exchanges.</summary>
    public static class Gbk
    {
        // Texts the application sends must encode exactly (a character GBK
        // lacks throws instead of becoming '?'); texts from a camera decode
        // with replacement so that a bad byte never loses a plate result.
        /// <summary>Code page 936: encodes exactly (throws for a character GBK lacks), decodes with
        /// replacement.</summary>
        public static readonly Encoding Encoding = Load();

        static readonly bool onWindows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        static Encoding Load()
        {
            // .NET Core and .NET 5+ know code page 936 only once the code-page
            // provider is registered; the .NET Framework and Mono (with its
            // CJK encodings installed) know it already. Looked up by name so
            // one source set builds everywhere.
            Type provider = Type.GetType("System.Text.CodePagesEncodingProvider, System.Text.Encoding.CodePages");
            if (provider != null)
            {
                PropertyInfo instance = provider.GetProperty("Instance", BindingFlags.Public | BindingFlags.Static);
                MethodInfo register = typeof(Encoding).GetMethod("RegisterProvider", BindingFlags.Public | BindingFlags.Static);
                object value = instance != null ? instance.GetValue(null, null) : null;
                if (value != null && register != null) register.Invoke(null, new[] { value });
            }
            try
            {
                return Encoding.GetEncoding(936, EncoderFallback.ExceptionFallback, DecoderFallback.ReplacementFallback);
            }
            catch (Exception e)
            {
                throw new PlatformNotSupportedException(
                    "GBK (code page 936) is not available: on Mono install libmono-i18n-cjk4.0-cil, on .NET Core " +
                    "make System.Text.Encoding.CodePages available", e);
            }
        }

        // A NUL-terminated GBK text, or null for null. Throws ArgumentException
        // for a text with a NUL inside (the library would see only its start)
        // or a character that GBK cannot hold.
        /// <summary>A NUL-terminated GBK text, or null for null.</summary>
        /// <param name="text">The text; a NUL inside or a character GBK lacks throws ArgumentException.</param>
        public static byte[] ToNative(string text)
        {
            return text == null ? null : Terminated(Encoding, text, "text");
        }

        // A file-system path as the library opens it: GBK on Windows (the
        // DLL's text encoding), UTF-8 elsewhere (the file names of Linux).
        /// <summary>A NUL-terminated path as the library opens it: GBK on Windows, UTF-8 elsewhere.</summary>
        /// <param name="path">The path, or null.</param>
        public static byte[] PathToNative(string path)
        {
            if (path == null) return null;
            if (onWindows) return ToNative(path);
            return Terminated(new UTF8Encoding(false, true), path, "path");
        }

        // text in encoding with a NUL after it; a NUL inside throws
        // ArgumentException naming the parameter what.
        static byte[] Terminated(Encoding encoding, string text, string what)
        {
            if (text.IndexOf('\0') >= 0) throw new ArgumentException("the " + what + " holds a NUL character", what);
            byte[] body = encoding.GetBytes(text);
            byte[] result = new byte[body.Length + 1];
            Buffer.BlockCopy(body, 0, result, 0, body.Length);
            return result;
        }

        /// <summary>The bytes of a NUL-terminated native text (empty for a null pointer).</summary>
        /// <param name="text">The native text.</param>
        public static byte[] BytesAt(IntPtr text)
        {
            if (text == IntPtr.Zero) return new byte[0];
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) length++;
            byte[] bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return bytes;
        }

        /// <summary>GBK bytes as a string.</summary>
        /// <param name="bytes">The bytes.</param>
        public static string Decode(byte[] bytes) { return Encoding.GetString(bytes); }

        /// <summary>A NUL-terminated native GBK text as a string.</summary>
        /// <param name="text">The native text.</param>
        public static string FromNative(IntPtr text) { return Decode(BytesAt(text)); }

        /// <summary>The GBK text in a fixed buffer, up to its first NUL.</summary>
        /// <param name="buffer">The buffer.</param>
        public static string FromBuffer(byte[] buffer)
        {
            int length = Array.IndexOf(buffer, (byte)0);
            return Encoding.GetString(buffer, 0, length < 0 ? buffer.Length : length);
        }
    }
}
