"""Loading the library and the prototypes of its exports."""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading

_WINDOWS = sys.platform == "win32"
_NAMES = ("DURIRera.dll",) if _WINDOWS else ("libDURIRera.so", "libDURIRera.so.3")

if _WINDOWS:
    _Library = ctypes.WinDLL
    _FUNCTYPE = ctypes.WINFUNCTYPE
else:
    _Library = ctypes.CDLL
    _FUNCTYPE = ctypes.CFUNCTYPE

_p = ctypes.c_void_p
_s = ctypes.c_char_p
_i = ctypes.c_int

# Callbacks get raw pointers: the texts and the picture are copied out
# during the call, since they are valid only then.
PLATE_CALLBACK = _FUNCTYPE(None, _p, _p, _i, _p, _i, _p, _i, _p, _i, _i, _i, _i, _i)
STATE_CALLBACK = _FUNCTYPE(None, _p, _p, _p)
WHITE_LIST_CALLBACK = _FUNCTYPE(None, _p, _i, _i)

_PROTOTYPES = {
    "SocketInit": (_i,),
    "SocketClose": (),
    "zezavaSetCommunicateWay": (_i,),
    "getZQCAMinfo": (ctypes.POINTER(_p), _i),
    "InitZQRecvImageCallbackFun": (PLATE_CALLBACK,),
    "InitZQQueryDeviceStateCallbackFun": (STATE_CALLBACK,),
    "InitZQQueryWhiteListProgressCallbackFun": (WHITE_LIST_CALLBACK,),
    "CaptureImage": (_s,),
    "zezavaReboot": (_s,),
    "zezavaGetVersion": (_s, _p),
    "zezavaOpen": (_s,),
    "zezavaClose": (_s,),
    "zezavaCompelOpen": (_s,),
    "zezavaRevert": (_s,),
    "zezavaQueryStatus": (_s,),
    "zezavaLedShow_P": (_s, _i, _s, _s, _s, _s, _s, _i, _s, _i, _s, _s, _s, _s),
    "zezavaLedShow": (_s, _s),
    "zezavaLedShow_Z3": (_s, _i, _i, _i),
    "zezavaLedShow_ZF1": (_s, _s),
    "zqVoiceSetting": (_s, _i, _i, _i, _i, _i),
    "zqBroadcastContent": (_s, _i, _s),
    "zezavaImportWhiteList": (_s, _s),
    "zezavaQueryWhiteListProgress": (_s, ctypes.POINTER(_i), ctypes.POINTER(_i)),
    "zezavaEnableSaveLog": (_i, _i, _i, _s),
    "zezavaEnableSaveImage": (_i, _s),
}

_lock = threading.Lock()
_library = None


def _candidates():
    configured = os.environ.get("DURIRERA_LIBRARY")
    if configured:
        return [configured]
    here = os.path.dirname(os.path.abspath(__file__))
    beside = [os.path.join(here, name) for name in _NAMES if os.path.exists(os.path.join(here, name))]
    # find_library also looks along PATH on Windows, which a bare DLL name
    # no longer does since Python 3.8.
    found = ctypes.util.find_library("DURIRera")
    return beside + list(_NAMES) + ([found] if found else [])


def library():
    """The loaded library with every prototype set (loaded on first use)."""
    global _library
    with _lock:
        if _library is not None:
            return _library
        failures = []
        for candidate in _candidates():
            try:
                lib = _Library(candidate)
                break
            except OSError as e:
                failures.append(f"{candidate}: {e}")
        else:
            raise OSError("the DURIRera library cannot be loaded (set DURIRERA_LIBRARY to its path): "
                          + "; ".join(failures))
        for name, arguments in _PROTOTYPES.items():
            function = getattr(lib, name)
            function.argtypes = arguments
            function.restype = _i
        lib.zezavaGetSDKVersion.argtypes = ()
        lib.zezavaGetSDKVersion.restype = _s  # copied into bytes; the library owns the text
        _library = lib
        return lib
