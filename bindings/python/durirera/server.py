"""The camera server.

One server runs per process (the library has one); a second Server while
one runs raises Error (-6). Callbacks run on the library's receive thread
while the interpreter goes on with its other threads: no camera is read
while a callback runs, so return quickly. Every method may be called from
any thread, also from inside a callback. An exception raised by a callback
is printed to standard error and never reaches the library.
"""
from __future__ import annotations

import ctypes
import sys
import threading
import traceback
from dataclasses import dataclass
from typing import Callable, List, Optional, Tuple

from . import _native
from ._results import Error, check
from ._text import decode, path_from_native, path_to_native, to_native

IP_TEXT = 1    # cameras are named by their IP text (the default)
DEVICE_ID = 2  # cameras are named by their device ID

_MAX_CAMERAS = 200
_NAME_SIZE = 16
_VERSION_SIZE = 20


@dataclass(frozen=True)
class Plate:
    """A plate result, copied out of the library during its callback."""
    camera: str
    plate: str
    plate_bytes: bytes      # the plate as the camera sent it (GBK)
    colour: int             # 1 white, 2 black, 3 blue, 4 yellow, 5 green
    confidence: int
    picture: bytes          # JPEG and trailer; empty when it could not be kept
    picture_path: str       # the archived file ("" while the archive is off), usable with open()
    rectangle: Tuple[int, int, int, int]  # left, top, right, bottom; all 0 without a trailer
    head_text: str
    head_code: int
    picture_path_bytes: bytes = b""  # the path exactly as the library wrote it


@dataclass(frozen=True)
class State:
    """A signal-and-state report; the flags' meaning is the camera's."""
    camera: str
    type0: Tuple[int, int, int, int]
    type1: Tuple[int, int]


@dataclass(frozen=True)
class WhiteListEnd:
    """The end of a white-list upload: state 3 ended by the camera, 4 complete, 5 failed."""
    camera: str
    progress: int
    state: int

    @property
    def complete(self):
        return self.state == 4


def sdk_version():
    """The library's version text, e.g. "DURIRera_V3.3.0"."""
    return decode(_native.library().zezavaGetSDKVersion() or b"")


_gate = threading.Lock()
_active: Optional["Server"] = None  # the server that runs


def _string(pointer):
    return ctypes.string_at(pointer) if pointer else b""


def _dispatch(handlers, value, what):
    for handler in handlers:
        try:
            handler(value)
        except BaseException:  # nothing may leave a callback of the library
            try:
                print(f"durirera: the {what} callback {getattr(handler, '__name__', handler)!r} raised:",
                      file=sys.stderr)
                traceback.print_exc()
            except BaseException:
                pass


def _deliver(handlers_of, what, make):
    """One callback of the library: when the running server delivers and has
    handlers for it, makes the value (copies of the library's buffers, still
    valid here) and passes it to them. Nothing leaves the callback."""
    try:
        server = _active
        if server is None or not server._delivering or not handlers_of(server):
            return
        _dispatch(list(handlers_of(server)), make(), what)
    except BaseException:
        traceback.print_exc()


def _on_plate(camera, picture, size, path, colour, plate, confidence, head, head_code, c1, c2, c3, c4):
    def make():
        raw_path = _string(path)
        plate_bytes = _string(plate)
        return Plate(camera=decode(_string(camera)), plate=decode(plate_bytes), plate_bytes=plate_bytes,
                     colour=colour, confidence=confidence,
                     picture=ctypes.string_at(picture, size) if picture and size > 0 else b"",
                     picture_path=path_from_native(raw_path), rectangle=(c1, c2, c3, c4),
                     head_text=decode(_string(head)), head_code=head_code, picture_path_bytes=raw_path)
    _deliver(lambda server: server._plate_handlers, "on_plate", make)


def _on_state(camera, type0, type1):
    def make():
        flags0 = tuple(ctypes.string_at(type0, 4)) if type0 else (0, 0, 0, 0)
        flags1 = tuple(ctypes.string_at(type1, 2)) if type1 else (0, 0)
        return State(decode(_string(camera)), flags0, flags1)
    _deliver(lambda server: server._state_handlers, "on_state", make)


def _on_white_list_end(camera, progress, state):
    _deliver(lambda server: server._white_list_handlers, "on_white_list_end",
             lambda: WhiteListEnd(decode(_string(camera)), progress, state))


# The library keeps a registered callback for the life of the process (a
# registration cannot be undone), so these live as long and pass each call
# to the running server, if any.
_CALLBACKS = (_native.PLATE_CALLBACK(_on_plate), _native.STATE_CALLBACK(_on_state),
              _native.WHITE_LIST_CALLBACK(_on_white_list_end))
_registered = False


def _register(lib):
    global _registered
    if not _registered:
        lib.InitZQRecvImageCallbackFun(_CALLBACKS[0])
        lib.InitZQQueryDeviceStateCallbackFun(_CALLBACKS[1])
        lib.InitZQQueryWhiteListProgressCallbackFun(_CALLBACKS[2])
        _registered = True


class Server:
    """The camera server on port (> 0), or on server:port of ./ConfigA.ini (0).

    Callbacks given here are in place before the first camera can connect;
    on_plate() and the others add more later. Use it as a context manager or
    call close().
    """

    def __init__(self, port: int = 0, *, on_plate: Optional[Callable[[Plate], None]] = None,
                 on_state: Optional[Callable[[State], None]] = None,
                 on_white_list_end: Optional[Callable[[WhiteListEnd], None]] = None):
        global _active
        self._lib = _native.library()
        self._plate_handlers: List[Callable] = [on_plate] if on_plate else []
        self._state_handlers: List[Callable] = [on_state] if on_state else []
        self._white_list_handlers: List[Callable] = [on_white_list_end] if on_white_list_end else []
        self._delivering = False
        self._closed = False
        with _gate:
            if _active is not None:
                raise Error("SocketInit", -6)
            _register(self._lib)
            self._delivering = True
            _active = self
            result = self._lib.SocketInit(int(port))
            if result != 0:
                self._delivering = False
                self._closed = True
                _active = None
                raise Error("SocketInit", result)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Stops the server: every camera is closed and no callback runs once
        this returns. From inside a callback it stops the server too; the
        rest of that callback still runs."""
        global _active
        with _gate:
            if self._closed:
                return
            self._closed = True
            self._delivering = False
            if _active is not self:
                return
        # Not under the lock: SocketClose waits for the receive thread, whose
        # callback may be calling into this module.
        self._lib.SocketClose()
        with _gate:
            if _active is self:
                _active = None

    @property
    def running(self):
        return _active is self and self._delivering

    # ---- callbacks (each returns fn, so they work as decorators) -------------
    def on_plate(self, fn: Callable[[Plate], None]):
        self._plate_handlers.append(fn)
        return fn

    def on_state(self, fn: Callable[[State], None]):
        self._state_handlers.append(fn)
        return fn

    def on_white_list_end(self, fn: Callable[[WhiteListEnd], None]):
        self._white_list_handlers.append(fn)
        return fn

    # ---- cameras -------------------------------------------------------------
    def cameras(self) -> List[str]:
        """The names of the admitted cameras (IP texts or device IDs)."""
        buffers = [ctypes.create_string_buffer(_NAME_SIZE) for _ in range(_MAX_CAMERAS)]
        pointers = (ctypes.c_void_p * _MAX_CAMERAS)(*[ctypes.addressof(b) for b in buffers])
        count = check("getZQCAMinfo", self._lib.getZQCAMinfo(pointers, _MAX_CAMERAS))
        return [decode(buffers[i].raw.split(b"\0", 1)[0]) for i in range(count)]

    def set_addressing(self, mode: int):
        """IP_TEXT or DEVICE_ID (process-wide)."""
        return check("zezavaSetCommunicateWay", self._lib.zezavaSetCommunicateWay(int(mode)))

    def version(self, camera) -> str:
        """The firmware version the camera reported."""
        buffer = ctypes.create_string_buffer(_VERSION_SIZE)
        check("zezavaGetVersion", self._lib.zezavaGetVersion(to_native(camera, "camera key"), buffer))
        return decode(buffer.value)

    # ---- control commands ----------------------------------------------------
    def _command(self, export, camera, *arguments):
        return check(export, getattr(self._lib, export)(to_native(camera, "camera key"), *arguments))

    def open(self, camera):
        return self._command("zezavaOpen", camera)

    def close_barrier(self, camera):
        return self._command("zezavaClose", camera)

    def hold_open(self, camera):
        return self._command("zezavaCompelOpen", camera)

    def release(self, camera):
        return self._command("zezavaRevert", camera)

    def capture(self, camera):
        """Triggers a capture; "ALL" triggers every camera (device-ID addressing)."""
        return self._command("CaptureImage", camera)

    def reboot(self, camera):
        return self._command("zezavaReboot", camera)

    def query_status(self, camera):
        """Asks for the signal-and-state report; it arrives through on_state."""
        return self._command("zezavaQueryStatus", camera)

    # ---- LED display -----------------------------------------------------------
    def led_pass(self, camera, plate, *, screen_colour=0, entry_time="", exit_time="", field3="", field4="",
                 field5="", field6=None, field7="", field8=None, field10="", field11="", field12=""):
        """Pass display. With the plate alone every other field takes its
        default; "" sends a text field's default."""
        texts = (entry_time, exit_time, field3, field4, field5, field7, field10, field11, field12)
        if screen_colour == 0 and field6 is None and field8 is None and all(t == "" for t in texts):
            return self._command("zezavaLedShow", camera, to_native(plate, "plate"))
        n = [to_native(t) for t in texts]
        return self._command("zezavaLedShow_P", camera, int(screen_colour), n[0], n[1], n[2], n[3], n[4],
                             int(field6 or 0), n[5], int(field8 or 0), to_native(plate, "plate"), n[6], n[7], n[8])

    def led_status(self, camera, colour, mode, value):
        """Status display: colour 0-2; mode 1 with message 1-6, or mode 2 with a number 0-9999."""
        return self._command("zezavaLedShow_Z3", camera, int(colour), int(mode), int(value))

    def led_text(self, camera, text):
        """Free text record: "" or a text ending in ";"."""
        return self._command("zezavaLedShow_ZF1", camera, to_native(text))

    # ---- voice -------------------------------------------------------------------
    def voice_setting(self, camera, speed, tone, volume, voice, basis):
        """speed 1-10, tone 1-10, volume 0-10, voice 0 female / 1 male, basis 0 display content / 1 voice commands."""
        return self._command("zqVoiceSetting", camera, int(speed), int(tone), int(volume), int(voice), int(basis))

    def speak(self, camera, text, interrupt=False):
        return check("zqBroadcastContent", self._lib.zqBroadcastContent(to_native(camera, "camera key"),
                                                                        1 if interrupt else 0, to_native(text)))

    # ---- white list ------------------------------------------------------------------
    def import_white_list(self, camera, path):
        """Uploads a .txt white list, or a .csv converted into the .txt beside
        it, to one camera or "ALL"; on_white_list_end reports the end."""
        return self._command("zezavaImportWhiteList", camera, path_to_native(path))

    def white_list_progress(self, camera) -> Tuple[int, int]:
        """(percent sent, state): state 0 none, 1 started, 2 sending, 3 ended
        by the camera, 4 complete, 5 failed."""
        progress, state = ctypes.c_int(), ctypes.c_int()
        self._command("zezavaQueryWhiteListProgress", camera, ctypes.byref(progress), ctypes.byref(state))
        return progress.value, state.value

    # ---- housekeeping --------------------------------------------------------------------
    def enable_log(self, enable=True, level=5, source_filter=7, folder=None):
        """Returns 0 (off) or 1-3: the log folder beside the program, in the
        given folder, or in path:logpath of ./ConfigA.ini."""
        return check("zezavaEnableSaveLog",
                     self._lib.zezavaEnableSaveLog(1 if enable else 0, int(level), int(source_filter),
                                                   path_to_native(folder)))

    def enable_archive(self, enable=True, folder=None):
        """Files every picture under folder (a prefix: end it with a
        separator). Returns 0 (off) or 1-3: which root was taken."""
        return check("zezavaEnableSaveImage",
                     self._lib.zezavaEnableSaveImage(1 if enable else 0, path_to_native(folder)))
