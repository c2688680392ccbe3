// Finds the native DURIRera.dll of the process's bitness on Windows.
//
// An AnyCPU application runs as a 64-bit process on 64-bit Windows (unless
// "Prefer 32-bit" is set) and as a 32-bit one elsewhere; a DLL of the other
// bitness fails with BadImageFormatException. The NuGet package and the SDK
// therefore put both DLLs beside the assembly, in x86\ and x64\. A
// DURIRera.dll beside the executable wins (the application chose it); else
// the one of this process's bitness is loaded by full path before the first
// call, and DllImport("DURIRera") then binds to the module already loaded:
// LoadLibrary on the .NET Framework; on .NET 6 and later NativeLibrary,
// reached through reflection so that one source set builds for both, with
// a DllImport resolver that hands it out.
using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;

namespace DURIRera
{
    /// <summary>Which native DURIRera.dll the binding loads on Windows, and when.</summary>
    public static class NativeLibraryLoader
    {
        static readonly object gate = new object();
        static bool done;
        static IntPtr handle = IntPtr.Zero;

        /// <summary>The DLL's file name on Windows.</summary>
        public const string DllName = "DURIRera.dll";

        /// <summary>The full path of the DLL the binding loaded itself, or null when the ordinary
        /// search found it (a DLL beside the executable, any platform but Windows).</summary>
        public static string LoadedPath { get; private set; }

        /// <summary>The folders tried, in order, for a process of the given bitness: the x86\ or
        /// x64\ folder beside the assembly, then the same folder beside the executable.</summary>
        /// <param name="assemblyFolder">The folder of DURIRera.Net.dll.</param>
        /// <param name="executableFolder">The application's base folder.</param>
        /// <param name="is64Bit">Whether the process is 64-bit.</param>
        public static string[] Candidates(string assemblyFolder, string executableFolder, bool is64Bit)
        {
            string sub = is64Bit ? "x64" : "x86";
            var paths = new List<string>();
            foreach (string folder in new[] { assemblyFolder, executableFolder })
            {
                if (string.IsNullOrEmpty(folder)) continue;
                string path = Path.Combine(Path.Combine(folder, sub), DllName);
                if (!paths.Contains(path)) paths.Add(path);
            }
            return paths.ToArray();
        }

        /// <summary>Loads the DLL of the process's bitness if the ordinary search would not find
        /// one beside the executable; does nothing on other systems or when done before. Throws
        /// DllNotFoundException naming every path it tried and why each failed.</summary>
        public static void EnsureLoaded()
        {
            lock (gate)
            {
                if (done) return;
                done = true;
                if (Environment.OSVersion.Platform != PlatformID.Win32NT) return;
                string executableFolder = AppDomain.CurrentDomain.BaseDirectory;
                if (File.Exists(Path.Combine(executableFolder, DllName))) return;
                string assemblyFolder = Path.GetDirectoryName(typeof(NativeLibraryLoader).Assembly.Location);
                bool is64Bit = IntPtr.Size == 8;
                var failures = new List<string>();
                foreach (string path in Candidates(assemblyFolder, executableFolder, is64Bit))
                {
                    string why;
                    if (TryLoad(path, out why))
                    {
                        LoadedPath = path;
                        return;
                    }
                    failures.Add(path + " (" + why + ")");
                }
                done = false;  // a later call tries again (the application may copy the DLL)
                throw new DllNotFoundException(Explain(executableFolder, is64Bit, failures));
            }
        }

        /// <summary>The text of the exception when no DLL could be loaded.</summary>
        /// <param name="executableFolder">The application's base folder.</param>
        /// <param name="is64Bit">Whether the process is 64-bit.</param>
        /// <param name="failures">Each path tried, with the reason it failed.</param>
        public static string Explain(string executableFolder, bool is64Bit, IList<string> failures)
        {
            var text = new StringBuilder();
            text.Append("DURIRera.dll was not found for this ").Append(is64Bit ? "64-bit" : "32-bit")
                .Append(" process: none beside the executable (").Append(Path.Combine(executableFolder, DllName))
                .Append(")");
            foreach (string failure in failures) text.Append("; tried ").Append(failure);
            text.Append(". Put the ").Append(is64Bit ? "x64" : "x86")
                .Append(" DURIRera.dll beside the executable or in an ").Append(is64Bit ? "x64" : "x86")
                .Append(" folder beside DURIRera.Net.dll (the NuGet package's build targets copy both).");
            return text.ToString();
        }

        static bool TryLoad(string path, out string why)
        {
            if (!File.Exists(path))
            {
                why = "no such file";
                return false;
            }
            Type nativeLibrary = Type.GetType("System.Runtime.InteropServices.NativeLibrary");
            if (nativeLibrary != null) return TryLoadWithNativeLibrary(nativeLibrary, path, out why);
            handle = LoadLibraryW(path);
            if (handle != IntPtr.Zero)
            {
                why = null;
                return true;
            }
            why = Reason(Marshal.GetLastWin32Error());
            return false;
        }

        // .NET 6+: NativeLibrary.TryLoad(path, out handle), then
        // SetDllImportResolver so that DllImport("DURIRera") gets that handle.
        static bool TryLoadWithNativeLibrary(Type nativeLibrary, string path, out string why)
        {
            MethodInfo tryLoad = nativeLibrary.GetMethod("TryLoad", new[] { typeof(string), typeof(IntPtr).MakeByRefType() });
            if (tryLoad == null)
            {
                why = "NativeLibrary.TryLoad is missing";
                return false;
            }
            var arguments = new object[] { path, IntPtr.Zero };
            if (!(bool)tryLoad.Invoke(null, arguments))
            {
                why = "NativeLibrary.TryLoad failed (a DLL of the other bitness, or one it needs is missing)";
                return false;
            }
            handle = (IntPtr)arguments[1];
            Type resolverType = Type.GetType("System.Runtime.InteropServices.DllImportResolver");
            MethodInfo setResolver = nativeLibrary.GetMethod("SetDllImportResolver");
            if (resolverType != null && setResolver != null)
            {
                Delegate resolver = Delegate.CreateDelegate(resolverType,
                    typeof(NativeLibraryLoader).GetMethod("Resolve", BindingFlags.NonPublic | BindingFlags.Static));
                try
                {
                    setResolver.Invoke(null, new object[] { typeof(NativeLibraryLoader).Assembly, resolver });
                }
                catch (TargetInvocationException)
                {
                    // The application set a resolver for this assembly already: it decides.
                }
            }
            why = null;
            return true;
        }

        static IntPtr Resolve(string name, Assembly assembly, DllImportSearchPath? searchPath)
        {
            return name == NativeMethods.Library || name == DllName ? handle : IntPtr.Zero;
        }

        static string Reason(int error)
        {
            // ERROR_BAD_EXE_FORMAT: the DLL of the other bitness.
            if (error == 193) return "error 193: not a DLL for a " + (IntPtr.Size == 8 ? "64" : "32") + "-bit process";
            return "error " + error + ": " + new Win32Exception(error).Message;
        }

        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr LoadLibraryW(string path);
    }
}
