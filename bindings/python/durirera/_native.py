"""Loading the library and the prototypes of its exports."""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, Dict, Iterator, Optional, Tuple

if sys.platform == "win32":
    _NAMES: Tuple[str, ...] = ("DURIRera.dll",)
    _Library: Any = ctypes.WinDLL
    _FUNCTYPE: Any = ctypes.WINFUNCTYPE
else:
    _NAMES = ("libDURIRera.so.3", "libDURIRera.so")
    _Library = ctypes.CDLL
    _FUNCTYPE = ctypes.CFUNCTYPE

_p = ctypes.c_void_p
_s = ctypes.c_char_p
_i = ctypes.c_int

# Callbacks get raw pointers: the texts and the picture are copied out
# during the call, since they are valid only then.
PLATE_CALLBACK: Any = _FUNCTYPE(None, _p, _p, _i, _p, _i, _p, _i, _p, _i, _i, _i, _i, _i)
STATE_CALLBACK: Any = _FUNCTYPE(None, _p, _p, _p)
WHITE_LIST_CALLBACK: Any = _FUNCTYPE(None, _p, _i, _i)
# Since 3.3: (camera, event, code, progress, device ID, text) and (level, source, line).
CAMERA_EVENT_CALLBACK: Any = _FUNCTYPE(None, _p, _i, _i, _i, _p, _p)
LOG_LINE_CALLBACK: Any = _FUNCTYPE(None, _i, _i, _p)

_PROTOTYPES: Dict[str, Tuple[Any, ...]] = {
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

# Exports of 3.3: a library of 3.2 lacks them, and the binding then goes on
# without what they give (see has()).
_PROTOTYPES_3_3: Dict[str, Tuple[Any, ...]] = {
    "InitZQCameraEventCallbackFun": (CAMERA_EVENT_CALLBACK,),
    "InitZQLogCallbackFun": (LOG_LINE_CALLBACK,),
    "zezavaCheckWhiteList": (_s, _p, _i),
    "zezavaEnableConsoleOutput": (_i,),
    "zezavaSetDeliveryThread": (_i,),
    "zezavaSetAcknowledgeAfterCallback": (_i,),
}

_lock = threading.Lock()
_library: Optional[Any] = None
_present: Dict[str, bool] = {}


def _candidates() -> Iterator[str]:
    configured = os.environ.get("DURIRERA_LIBRARY")
    if configured:
        yield configured
        return
    # A wheel that carries the library holds it beside this file.
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _NAMES:
        if os.path.exists(os.path.join(here, name)):
            yield os.path.join(here, name)
    yield from _NAMES
    # find_library also looks along PATH on Windows, which a bare DLL name
    # no longer does since Python 3.8 (asked last: it may start programs).
    found = ctypes.util.find_library("DURIRera")
    if found:
        yield found


def library() -> Any:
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
            raise OSError("the DURIRera library cannot be loaded (install a wheel that carries it, or set "
                          "DURIRERA_LIBRARY to its path): " + "; ".join(failures))
        for name, arguments in _PROTOTYPES.items():
            function = getattr(lib, name)
            function.argtypes = arguments
            function.restype = _i
        for name, arguments in _PROTOTYPES_3_3.items():
            function = getattr(lib, name, None)
            _present[name] = function is not None
            if function is not None:
                function.argtypes = arguments
                function.restype = _i
        lib.zezavaGetSDKVersion.argtypes = ()
        lib.zezavaGetSDKVersion.restype = _s  # copied into bytes; the library owns the text
        _library = lib
        return lib


def has(export: str) -> bool:
    """Whether the loaded library has this export of 3.3 (all of 3.2 it has)."""
    library()
    return _present.get(export, export in _PROTOTYPES)
