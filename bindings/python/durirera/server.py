"""The camera server.

One server runs per process (the library has one); a second Server while
one runs raises Error (-6). Callbacks run on a thread of the library (its
delivery thread, which the binding turns on where the library has it)
while the interpreter goes on with its other threads: return quickly. Every
method may be called from any thread, also from inside a callback. An
exception raised by a callback is printed to standard error and never
reaches the library.
"""
from __future__ import annotations

import atexit
import ctypes
import logging
import os
import sys
import threading
import traceback
from dataclasses import dataclass
from typing import Any, Callable, Iterable, List, NamedTuple, Optional, Tuple, TypeVar, Union

from . import _native
from ._events import CameraEvent, EventKind, Plate, State, WhiteListEnd, WhiteListProgress
from ._results import Error, check
from ._text import PathLike, Text, decode, path_from_native, path_to_native, to_native

IP_TEXT = 1    # cameras are named by their IP text (the default)
DEVICE_ID = 2  # cameras are named by their device ID

_MAX_CAMERAS = 200
_NAME_SIZE = 16
_VERSION_SIZE = 20
_MESSAGE_SIZE = 1024

T = TypeVar("T")
Handler = Callable[[T], Any]

logger = logging.getLogger("durirera")
# An application that configures no logging hears nothing (not Python's
# last-resort output of warnings on standard error).
logger.addHandler(logging.NullHandler())
# The library's levels 1-7 (FATAL, ERROR, WARN, INFO, DEBUG, TRACE, ALL).
TRACE = 5
_LEVELS = (logging.CRITICAL, logging.ERROR, logging.WARNING, logging.INFO, logging.DEBUG, TRACE, 1)
logging.addLevelName(TRACE, "TRACE")


@dataclass(frozen=True)
class Log:
    """The library's daily log: written into <folder>/Log (the folder must
    exist), or with folder None into ConfigA.ini's path:logpath, else beside
    the program (the interpreter's folder for a Python program: give a
    folder). level 0-7 is the threshold, sources 0-7 the filter (1 the
    library's own lines, 2 the cameras'). The lines also reach
    logging.getLogger("durirera"), with or without a file."""
    folder: Optional[PathLike] = None
    level: int = 5
    sources: int = 7
    enabled: bool = True


class WhiteListCheck(NamedTuple):
    """The result an upload's conversion of a CSV would give (0, -1, -4,
    -100) and the converter's message ("" when it converts)."""
    code: int
    message: str

    @property
    def ok(self) -> bool:
        return self.code == 0


def sdk_version() -> str:
    """The library's version text, e.g. "DURIRera_V3.3.0"."""
    return decode(_native.library().zezavaGetSDKVersion() or b"")


def library_has(export: str) -> bool:
    """Whether the loaded library has the export (those of 3.3 may be missing)."""
    return _native.has(export)


def check_white_list(path: PathLike) -> WhiteListCheck:
    """Converts a CSV white list as an upload would, sends nothing and
    writes no file. Raises NotImplementedError with a library before 3.3."""
    lib = _native.library()
    if not _native.has("zezavaCheckWhiteList"):
        raise NotImplementedError(f"{sdk_version()} has no zezavaCheckWhiteList")
    _register(lib)
    message = ctypes.create_string_buffer(_MESSAGE_SIZE)
    code = int(lib.zezavaCheckWhiteList(path_to_native(path), message, _MESSAGE_SIZE))
    return WhiteListCheck(code, decode(message.value))


_gate = threading.Lock()
_active: Optional["Server"] = None  # the server that runs


def _string(pointer: Optional[int]) -> bytes:
    return ctypes.string_at(pointer) if pointer else b""


def _dispatch(handlers: Iterable[Callable[[Any], Any]], value: Any, what: str) -> None:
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


def _deliver(handlers_of: Callable[["Server"], List[Callable[[Any], Any]]], what: str,
             make: Callable[[], Any], event: bool = False) -> None:
    """One callback of the library: when the running server delivers and has
    handlers for it, makes the value (copies of the library's buffers, still
    valid here) and passes it to them. Camera events are delivered until the
    server's close() returns (the cameras leave during it), the rest until
    close() is called. Nothing leaves the callback."""
    try:
        server = _active
        if server is None or not (server._telling if event else server._delivering) or not handlers_of(server):
            return
        _dispatch(list(handlers_of(server)), make(), what)
    except BaseException:
        traceback.print_exc()


def _on_plate(camera: Optional[int], picture: Optional[int], size: int, path: Optional[int], colour: int,
              plate: Optional[int], confidence: int, head: Optional[int], head_code: int,
              c1: int, c2: int, c3: int, c4: int) -> None:
    def make() -> Plate:
        raw_path = _string(path)
        plate_bytes = _string(plate)
        return Plate(camera=decode(_string(camera)), plate=decode(plate_bytes), plate_bytes=plate_bytes,
                     colour=colour, confidence=confidence,
                     picture=ctypes.string_at(picture, size) if picture and size > 0 else b"",
                     picture_path=path_from_native(raw_path), rectangle=(c1, c2, c3, c4),
                     head_text=decode(_string(head)), head_code=head_code, picture_path_bytes=raw_path)
    _deliver(lambda server: server._plate_handlers, "on_plate", make)


def _on_state(camera: Optional[int], type0: Optional[int], type1: Optional[int]) -> None:
    def make() -> State:
        a = ctypes.string_at(type0, 4) if type0 else bytes(4)
        b = ctypes.string_at(type1, 2) if type1 else bytes(2)
        return State(decode(_string(camera)), (a[0], a[1], a[2], a[3]), (b[0], b[1]))
    _deliver(lambda server: server._state_handlers, "on_state", make)


def _on_white_list_end(camera: Optional[int], progress: int, state: int) -> None:
    _deliver(lambda server: server._white_list_handlers, "on_white_list_end",
             lambda: WhiteListEnd(decode(_string(camera)), progress, state))


def _on_camera_event(camera: Optional[int], event: int, code: int, progress: int, device_id: Optional[int],
                     text: Optional[int]) -> None:
    if event == EventKind.WHITE_LIST:
        _deliver(lambda server: server._progress_handlers, "on_white_list_progress",
                 lambda: WhiteListProgress(decode(_string(camera)), progress, code), True)
    elif event in (EventKind.ADMITTED, EventKind.REFUSED, EventKind.LEFT):
        _deliver(lambda server: server._camera_handlers, "on_camera",
                 lambda: CameraEvent(decode(_string(camera)), EventKind(event), code,
                                     decode(_string(device_id)), decode(_string(text))), True)


def _on_log_line(level: int, source: int, line: Optional[int]) -> None:
    try:
        python_level = _LEVELS[level - 1] if 1 <= level <= 7 else logging.INFO
        if logger.isEnabledFor(python_level):
            logger.log(python_level, decode(_string(line)).rstrip("\r\n"))
    except BaseException:
        pass  # logging reports its own faults; nothing may leave the callback


# The library keeps a registered callback for the life of the process (a
# registration of 3.2 cannot be undone), so these live as long and pass each
# call to the running server, if any.
_CALLBACKS = (_native.PLATE_CALLBACK(_on_plate), _native.STATE_CALLBACK(_on_state),
              _native.WHITE_LIST_CALLBACK(_on_white_list_end),
              _native.CAMERA_EVENT_CALLBACK(_on_camera_event), _native.LOG_LINE_CALLBACK(_on_log_line))
_registered = False


def _register(lib: Any) -> None:
    global _registered
    if not _registered:
        lib.InitZQRecvImageCallbackFun(_CALLBACKS[0])
        lib.InitZQQueryDeviceStateCallbackFun(_CALLBACKS[1])
        lib.InitZQQueryWhiteListProgressCallbackFun(_CALLBACKS[2])
        if _native.has("InitZQCameraEventCallbackFun"):
            lib.InitZQCameraEventCallbackFun(_CALLBACKS[3])
        if _native.has("InitZQLogCallbackFun"):
            lib.InitZQLogCallbackFun(_CALLBACKS[4])
        _registered = True
        atexit.register(_at_exit, lib)


def _at_exit(lib: Any) -> None:
    """Before the interpreter goes away: a server still running is closed
    and the library's log and event calls are stopped, so no thread of the
    library calls into an interpreter that no longer runs (such a call
    would never return, and the process would not end)."""
    server = _active
    if server is not None:
        server.close()
    if _native.has("InitZQLogCallbackFun"):
        lib.InitZQLogCallbackFun(_native.LOG_LINE_CALLBACK())  # a null pointer: no more calls
    if _native.has("InitZQCameraEventCallbackFun"):
        lib.InitZQCameraEventCallbackFun(_native.CAMERA_EVENT_CALLBACK())


def _folder_prefix(folder: PathLike) -> bytes:
    """An archive folder as the library's prefix: ending in a separator."""
    data = path_to_native(folder) or b""
    separators = (b"/", b"\\") if sys.platform == "win32" else (b"/",)
    return data if data.endswith(separators) else data + os.sep.encode()


class Server:
    """The camera server on port (> 0), or on server:port of ./ConfigA.ini (0).

    Settings given here are made before the server starts, in this order:
    the log (so that no line goes to the default folder), the addressing
    mode, the picture archive (a folder; a separator is added), the console
    switch. A setting the library refuses raises Error as the method would
    (enable_log, set_addressing, enable_archive) and the server does not
    start. The settings are the process's: those not given stay as they are.

    log: a Log, a folder for Log(folder), or False for no log file.
    archive: a folder for every picture, or False for none.
    console: True lets the library write to standard output (off otherwise).
    acknowledge_after_callback: True tells a camera a plate result was
    delivered only once the on_plate callbacks have returned, so a pass the
    process loses before then is sent again (store it in on_plate); False
    (the default) answers on arrival. Needs the library's delivery thread
    (3.3): NotImplementedError with a library that has none.

    Callbacks given here are in place before the first camera can connect;
    on_plate() and the others add more later. Use it as a context manager or
    call close().
    """

    def __init__(self, port: int = 0, *, addressing: Optional[int] = None,
                 log: Union[Log, PathLike, bool, None] = None, archive: Union[PathLike, bool, None] = None,
                 console: bool = False, acknowledge_after_callback: bool = False,
                 on_plate: Optional[Callable[[Plate], Any]] = None,
                 on_state: Optional[Callable[[State], Any]] = None,
                 on_white_list_end: Optional[Callable[[WhiteListEnd], Any]] = None,
                 on_camera: Optional[Callable[[CameraEvent], Any]] = None,
                 on_white_list_progress: Optional[Callable[[WhiteListProgress], Any]] = None) -> None:
        global _active
        self._lib = _native.library()
        self._plate_handlers: List[Callable[[Plate], Any]] = [on_plate] if on_plate else []
        self._state_handlers: List[Callable[[State], Any]] = [on_state] if on_state else []
        self._white_list_handlers: List[Callable[[WhiteListEnd], Any]] = \
            [on_white_list_end] if on_white_list_end else []
        self._camera_handlers: List[Callable[[CameraEvent], Any]] = [on_camera] if on_camera else []
        self._progress_handlers: List[Callable[[WhiteListProgress], Any]] = \
            [on_white_list_progress] if on_white_list_progress else []
        self._delivering = False
        self._telling = False
        self._closed = False
        with _gate:
            if _active is not None:
                raise Error("SocketInit", -6)
            self._settle(addressing, log, archive, console)
            _register(self._lib)
            self._choose_delivery(acknowledge_after_callback)
            self._delivering = self._telling = True
            _active = self
            result = int(self._lib.SocketInit(int(port)))
            if result != 0:
                self._delivering = self._telling = False
                self._closed = True
                _active = None
                raise Error("SocketInit", result)

    def _settle(self, addressing: Optional[int], log: Union[Log, PathLike, bool, None],
                archive: Union[PathLike, bool, None], console: bool) -> None:
        if log is not None:
            if log is False:
                self.enable_log(False)
            else:
                settings = log if isinstance(log, Log) else Log() if log is True else Log(folder=log)
                self.enable_log(settings.enabled, settings.level, settings.sources, settings.folder)
        if addressing is not None:
            self.set_addressing(addressing)
        if archive is not None:
            if archive is False:
                self.enable_archive(False)
            elif archive is True:
                self.enable_archive(True)
            else:
                check("zezavaEnableSaveImage", int(self._lib.zezavaEnableSaveImage(1, _folder_prefix(archive))))
        if _native.has("zezavaEnableConsoleOutput"):
            self._lib.zezavaEnableConsoleOutput(1 if console else 0)

    def _choose_delivery(self, acknowledge_after_callback: bool) -> None:
        """The delivery thread where the library has it, and when the camera
        is told a plate result arrived (set every time: the setting is the
        process's)."""
        if not _native.has("zezavaSetDeliveryThread"):
            if acknowledge_after_callback:
                raise NotImplementedError(f"{sdk_version()} has no delivery thread to acknowledge after the callback")
            return
        check("zezavaSetDeliveryThread", int(self._lib.zezavaSetDeliveryThread(1)))
        if _native.has("zezavaSetAcknowledgeAfterCallback"):
            check("zezavaSetAcknowledgeAfterCallback",
                  int(self._lib.zezavaSetAcknowledgeAfterCallback(1 if acknowledge_after_callback else 0)))
        elif acknowledge_after_callback:
            raise NotImplementedError(f"{sdk_version()} has no zezavaSetAcknowledgeAfterCallback")

    def __enter__(self) -> "Server":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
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
                self._telling = False
                return
        # Not under the lock: SocketClose waits for the library's threads,
        # whose callback may be calling into this module. The cameras' left
        # events (SOCKET_CLOSE) still arrive while it runs.
        self._lib.SocketClose()
        with _gate:
            self._telling = False
            if _active is self:
                _active = None

    @property
    def running(self) -> bool:
        return _active is self and self._delivering

    # ---- callbacks (each returns fn, so they work as decorators) -------------
    def on_plate(self, fn: Callable[[Plate], T]) -> Callable[[Plate], T]:
        self._plate_handlers.append(fn)
        return fn

    def on_state(self, fn: Callable[[State], T]) -> Callable[[State], T]:
        self._state_handlers.append(fn)
        return fn

    def on_white_list_end(self, fn: Callable[[WhiteListEnd], T]) -> Callable[[WhiteListEnd], T]:
        self._white_list_handlers.append(fn)
        return fn

    def on_camera(self, fn: Callable[[CameraEvent], T]) -> Callable[[CameraEvent], T]:
        """A camera admitted, refused or gone (a library of 3.3 or later)."""
        self._camera_handlers.append(fn)
        return fn

    def on_white_list_progress(self, fn: Callable[[WhiteListProgress], T]) -> Callable[[WhiteListProgress], T]:
        """A white-list upload's steps (a library of 3.3 or later)."""
        self._progress_handlers.append(fn)
        return fn

    # ---- cameras -------------------------------------------------------------
    def cameras(self) -> List[str]:
        """The names of the admitted cameras (IP texts or device IDs)."""
        buffers = [ctypes.create_string_buffer(_NAME_SIZE) for _ in range(_MAX_CAMERAS)]
        pointers = (ctypes.c_void_p * _MAX_CAMERAS)(*[ctypes.addressof(b) for b in buffers])
        count = check("getZQCAMinfo", int(self._lib.getZQCAMinfo(pointers, _MAX_CAMERAS)))
        return [decode(buffers[i].raw.split(b"\0", 1)[0]) for i in range(count)]

    def set_addressing(self, mode: int) -> int:
        """IP_TEXT or DEVICE_ID (process-wide)."""
        return check("zezavaSetCommunicateWay", int(self._lib.zezavaSetCommunicateWay(int(mode))))

    def version(self, camera: Text) -> str:
        """The firmware version the camera reported."""
        buffer = ctypes.create_string_buffer(_VERSION_SIZE)
        check("zezavaGetVersion", int(self._lib.zezavaGetVersion(to_native(camera, "camera key"), buffer)))
        return decode(buffer.value)

    # ---- control commands ----------------------------------------------------
    def _command(self, export: str, camera: Optional[Text], *arguments: Any) -> int:
        return check(export, int(getattr(self._lib, export)(to_native(camera, "camera key"), *arguments)))

    def open(self, camera: Text) -> int:
        return self._command("zezavaOpen", camera)

    def close_barrier(self, camera: Text) -> int:
        return self._command("zezavaClose", camera)

    def hold_open(self, camera: Text) -> int:
        return self._command("zezavaCompelOpen", camera)

    def release(self, camera: Text) -> int:
        return self._command("zezavaRevert", camera)

    def capture(self, camera: Text) -> int:
        """Triggers a capture; "ALL" triggers every camera (device-ID addressing)."""
        return self._command("CaptureImage", camera)

    def reboot(self, camera: Text) -> int:
        return self._command("zezavaReboot", camera)

    def query_status(self, camera: Text) -> int:
        """Asks for the signal-and-state report; it arrives through on_state."""
        return self._command("zezavaQueryStatus", camera)

    # ---- LED display -----------------------------------------------------------
    def led_pass(self, camera: Text, plate: Text, *, screen_colour: int = 0, entry_time: Text = "",
                 exit_time: Text = "", field3: Text = "", field4: Text = "", field5: Text = "",
                 field6: Optional[int] = None, field7: Text = "", field8: Optional[int] = None,
                 field10: Text = "", field11: Text = "", field12: Text = "") -> int:
        """Pass display. With the plate alone every other field takes its
        default; "" sends a text field's default."""
        texts = (entry_time, exit_time, field3, field4, field5, field7, field10, field11, field12)
        if screen_colour == 0 and field6 is None and field8 is None and all(t == "" for t in texts):
            return self._command("zezavaLedShow", camera, to_native(plate, "plate"))
        n = [to_native(t) for t in texts]
        return self._command("zezavaLedShow_P", camera, int(screen_colour), n[0], n[1], n[2], n[3], n[4],
                             int(field6 or 0), n[5], int(field8 or 0), to_native(plate, "plate"), n[6], n[7], n[8])

    def led_status(self, camera: Text, colour: int, mode: int, value: int) -> int:
        """Status display: colour 0-2; mode 1 with message 1-6, or mode 2 with a number 0-9999."""
        return self._command("zezavaLedShow_Z3", camera, int(colour), int(mode), int(value))

    def led_text(self, camera: Text, text: Text) -> int:
        """Free text record: "" or a text ending in ";"."""
        return self._command("zezavaLedShow_ZF1", camera, to_native(text))

    # ---- voice -------------------------------------------------------------------
    def voice_setting(self, camera: Text, speed: int, tone: int, volume: int, voice: int, basis: int) -> int:
        """speed 1-10, tone 1-10, volume 0-10, voice 0 female / 1 male, basis 0 display content / 1 voice commands."""
        return self._command("zqVoiceSetting", camera, int(speed), int(tone), int(volume), int(voice), int(basis))

    def speak(self, camera: Text, text: Optional[Text], interrupt: bool = False) -> int:
        return check("zqBroadcastContent", int(self._lib.zqBroadcastContent(
            to_native(camera, "camera key"), 1 if interrupt else 0, to_native(text))))

    # ---- white list ------------------------------------------------------------------
    def import_white_list(self, camera: Text, path: PathLike) -> int:
        """Uploads a .txt white list, or a .csv converted into the .txt beside
        it, to one camera or "ALL"; on_white_list_progress reports its steps
        and on_white_list_end its end."""
        return self._command("zezavaImportWhiteList", camera, path_to_native(path))

    def white_list_progress(self, camera: Text) -> Tuple[int, int]:
        """(percent sent, state): state 0 none, 1 started, 2 sending, 3 ended
        by the camera, 4 complete, 5 failed."""
        progress, state = ctypes.c_int(), ctypes.c_int()
        self._command("zezavaQueryWhiteListProgress", camera, ctypes.byref(progress), ctypes.byref(state))
        return progress.value, state.value

    # ---- housekeeping --------------------------------------------------------------------
    def enable_log(self, enable: bool = True, level: int = 5, source_filter: int = 7,
                   folder: Optional[PathLike] = None) -> int:
        """Returns 0 (off) or 1-3: the log folder beside the program, in the
        given folder, or in path:logpath of ./ConfigA.ini."""
        return check("zezavaEnableSaveLog",
                     int(self._lib.zezavaEnableSaveLog(1 if enable else 0, int(level), int(source_filter),
                                                       path_to_native(folder))))

    def enable_archive(self, enable: bool = True, folder: Optional[PathLike] = None) -> int:
        """Files every picture under folder (a prefix: end it with a
        separator). Returns 0 (off) or 1-3: which root was taken."""
        return check("zezavaEnableSaveImage",
                     int(self._lib.zezavaEnableSaveImage(1 if enable else 0, path_to_native(folder))))
