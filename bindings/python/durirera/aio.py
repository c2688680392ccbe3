"""The camera server for asyncio.

    async with durirera.AsyncServer(9000, log="/var/lib/lot") as server:
        server.on_camera(print)
        async for plate in server.plates():
            if plate.plate in allowed:
                await server.open(plate.camera)

Plates reach plates() through a bounded queue (queue_size, 64 by default)
filled on the library's thread. When the consumer is slower than the
cameras and the queue is full, the oldest plate is dropped to make room for
the newest, `dropped` counts them and each drop is logged (WARNING, with the
camera and the plate, on logging.getLogger("durirera")): the library's
thread never waits for the event loop, so the cameras and the other events
keep flowing. The camera was told such a plate was delivered (also with
acknowledge_after_callback, which here means "queued"): an application that
must keep every pass stores it in a Server's on_plate, on the library's
thread, or gives a queue_size that holds its bursts.

The other events (on_camera, on_state, on_white_list_end,
on_white_list_progress) are called on the event loop, in the order the
library produced them; a handler may be a coroutine function (it then runs
as a task of its own). A handler's exception goes to the loop's exception
handler. Commands are awaitable: each runs the library's
export on a worker thread, never on the event loop.
"""
from __future__ import annotations

import asyncio
import collections
import functools
import inspect
import threading
from typing import Any, AsyncIterator, Callable, Deque, List, Optional, Set, Tuple, TypeVar, Union

from ._events import CameraEvent, Plate, State, WhiteListEnd, WhiteListProgress
from ._text import PathLike, Text
from .server import Log, Server, logger

T = TypeVar("T")
E = TypeVar("E")


class AsyncServer:
    """Server for asyncio; the keywords are Server's (addressing, log,
    archive, console, acknowledge_after_callback) and queue_size. Start it with `async with` or
    `await server.start()`, stop it with close()."""

    def __init__(self, port: int = 0, *, queue_size: int = 64, addressing: Optional[int] = None,
                 log: Union[Log, PathLike, bool, None] = None, archive: Union[PathLike, bool, None] = None,
                 console: bool = False, acknowledge_after_callback: bool = False,
                 on_camera: Optional[Callable[[CameraEvent], Any]] = None,
                 on_state: Optional[Callable[[State], Any]] = None,
                 on_white_list_end: Optional[Callable[[WhiteListEnd], Any]] = None,
                 on_white_list_progress: Optional[Callable[[WhiteListProgress], Any]] = None) -> None:
        if queue_size < 1:
            raise ValueError("queue_size must be 1 or more")
        self._port = port
        self._addressing = addressing
        self._log = log
        self._archive = archive
        self._console = console
        self._acknowledge_after_callback = acknowledge_after_callback
        self._server: Optional[Server] = None
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._lock = threading.Lock()
        self._plates: Deque[Plate] = collections.deque(maxlen=queue_size)
        self._wake_pending = False
        self._ready: Optional[asyncio.Event] = None
        self._closed = False
        self._dropped = 0
        self._camera_handlers: List[Callable[[CameraEvent], Any]] = [on_camera] if on_camera else []
        self._state_handlers: List[Callable[[State], Any]] = [on_state] if on_state else []
        self._end_handlers: List[Callable[[WhiteListEnd], Any]] = [on_white_list_end] if on_white_list_end else []
        self._progress_handlers: List[Callable[[WhiteListProgress], Any]] = \
            [on_white_list_progress] if on_white_list_progress else []
        self._tasks: Set["asyncio.Task[Any]"] = set()

    # ---- life ---------------------------------------------------------------
    async def start(self) -> "AsyncServer":
        if self._server is not None or self._closed:
            raise RuntimeError("the server was started already")
        self._loop = asyncio.get_running_loop()
        self._ready = asyncio.Event()
        self._server = await self._loop.run_in_executor(None, functools.partial(
            Server, self._port, on_plate=self._take_plate, on_camera=self._relay(self._camera_handlers),
            on_state=self._relay(self._state_handlers), on_white_list_end=self._relay(self._end_handlers),
            on_white_list_progress=self._relay(self._progress_handlers), addressing=self._addressing,
            log=self._log, archive=self._archive, console=self._console,
            acknowledge_after_callback=self._acknowledge_after_callback))
        return self

    async def __aenter__(self) -> "AsyncServer":
        # A server started with start() may still be used with `async with`.
        return self if self._server is not None else await self.start()

    async def __aexit__(self, *exc: object) -> None:
        await self.close()

    async def close(self) -> None:
        """Stops the server (on a worker thread: it waits for the library's
        threads). plates() then yields what is queued and ends. May be
        awaited from a handler or from inside `async for`; twice is
        harmless."""
        with self._lock:
            self._closed = True
        if self._ready is not None:
            self._ready.set()
        server = self._server
        if server is not None and self._loop is not None:
            await self._loop.run_in_executor(None, server.close)

    @property
    def running(self) -> bool:
        return self._server is not None and self._server.running and not self._closed

    @property
    def dropped(self) -> int:
        """Plates dropped because the queue was full (oldest first)."""
        with self._lock:
            return self._dropped

    # ---- plates ---------------------------------------------------------------
    def _take_plate(self, plate: Plate) -> None:  # the library's thread
        lost: Optional[Plate] = None
        with self._lock:
            if self._closed:
                return
            if len(self._plates) == self._plates.maxlen:
                self._dropped += 1
                lost = self._plates.popleft()
            self._plates.append(plate)
            wake = not self._wake_pending
            self._wake_pending = True
        if lost is not None:  # logged outside the lock: a handler may be slow
            logger.warning("plate %s of camera %s dropped: the plates() queue (%d) is full", lost.plate,
                           lost.camera, self._plates.maxlen)
        if wake:
            self._call_soon(self._wake)

    def _wake(self) -> None:  # the event loop
        with self._lock:
            self._wake_pending = False
        if self._ready is not None:
            self._ready.set()

    async def plates(self) -> AsyncIterator[Plate]:
        """Every plate result, until the server is closed."""
        if self._ready is None:
            raise RuntimeError("start the server first (async with AsyncServer(...))")
        while True:
            with self._lock:
                plate = self._plates.popleft() if self._plates else None
                closed = self._closed
            if plate is not None:
                yield plate
            elif closed:
                return
            else:
                self._ready.clear()
                await self._ready.wait()

    # ---- events ---------------------------------------------------------------------
    def _call_soon(self, fn: Callable[..., Any], *arguments: Any) -> None:
        loop = self._loop
        if loop is None:
            return
        try:
            loop.call_soon_threadsafe(fn, *arguments)
        except RuntimeError:
            pass  # the loop is closed: nobody is left to tell

    def _relay(self, handlers: List[Callable[[E], Any]]) -> Callable[[E], None]:
        def relay(value: E) -> None:  # the library's thread
            if handlers:
                self._call_soon(self._run_handlers, handlers, value)
        return relay

    def _run_handlers(self, handlers: List[Callable[[Any], Any]], value: Any) -> None:  # the event loop
        for handler in list(handlers):
            name = getattr(handler, "__name__", repr(handler))
            try:
                result = handler(value)
                if inspect.isawaitable(result):
                    task = asyncio.ensure_future(result)
                    self._tasks.add(task)
                    task.add_done_callback(functools.partial(self._handler_done, name))
            except Exception as e:
                self._report(name, e)

    def _handler_done(self, name: str, task: "asyncio.Task[Any]") -> None:
        self._tasks.discard(task)
        if not task.cancelled() and task.exception() is not None:
            self._report(name, task.exception())

    def _report(self, name: str, error: Optional[BaseException]) -> None:
        # The loop's exception handler: asyncio's own report, or the
        # application's (loop.set_exception_handler).
        if self._loop is not None:
            self._loop.call_exception_handler({"message": f"durirera: the handler {name!r} raised",
                                               "exception": error})

    def on_camera(self, fn: Callable[[CameraEvent], T]) -> Callable[[CameraEvent], T]:
        self._camera_handlers.append(fn)
        return fn

    def on_state(self, fn: Callable[[State], T]) -> Callable[[State], T]:
        self._state_handlers.append(fn)
        return fn

    def on_white_list_end(self, fn: Callable[[WhiteListEnd], T]) -> Callable[[WhiteListEnd], T]:
        self._end_handlers.append(fn)
        return fn

    def on_white_list_progress(self, fn: Callable[[WhiteListProgress], T]) -> Callable[[WhiteListProgress], T]:
        self._progress_handlers.append(fn)
        return fn

    # ---- commands (each runs the export on a worker thread) -------------------------
    async def _call(self, method: Callable[..., T], *arguments: Any, **keywords: Any) -> T:
        if self._server is None or self._loop is None:
            raise RuntimeError("start the server first (async with AsyncServer(...))")
        return await self._loop.run_in_executor(None, functools.partial(method, *arguments, **keywords))

    def _bound(self) -> Server:
        if self._server is None:
            raise RuntimeError("start the server first (async with AsyncServer(...))")
        return self._server

    async def cameras(self) -> List[str]:
        return await self._call(self._bound().cameras)

    async def version(self, camera: Text) -> str:
        return await self._call(self._bound().version, camera)

    async def open(self, camera: Text) -> int:
        return await self._call(self._bound().open, camera)

    async def close_barrier(self, camera: Text) -> int:
        return await self._call(self._bound().close_barrier, camera)

    async def hold_open(self, camera: Text) -> int:
        return await self._call(self._bound().hold_open, camera)

    async def release(self, camera: Text) -> int:
        return await self._call(self._bound().release, camera)

    async def capture(self, camera: Text) -> int:
        return await self._call(self._bound().capture, camera)

    async def reboot(self, camera: Text) -> int:
        return await self._call(self._bound().reboot, camera)

    async def query_status(self, camera: Text) -> int:
        return await self._call(self._bound().query_status, camera)

    async def led_pass(self, camera: Text, plate: Text, **fields: Any) -> int:
        return await self._call(self._bound().led_pass, camera, plate, **fields)

    async def led_status(self, camera: Text, colour: int, mode: int, value: int) -> int:
        return await self._call(self._bound().led_status, camera, colour, mode, value)

    async def led_text(self, camera: Text, text: Text) -> int:
        return await self._call(self._bound().led_text, camera, text)

    async def voice_setting(self, camera: Text, speed: int, tone: int, volume: int, voice: int, basis: int) -> int:
        return await self._call(self._bound().voice_setting, camera, speed, tone, volume, voice, basis)

    async def speak(self, camera: Text, text: Optional[Text], interrupt: bool = False) -> int:
        return await self._call(self._bound().speak, camera, text, interrupt)

    async def import_white_list(self, camera: Text, path: PathLike) -> int:
        return await self._call(self._bound().import_white_list, camera, path)

    async def white_list_progress(self, camera: Text) -> Tuple[int, int]:
        return await self._call(self._bound().white_list_progress, camera)

    async def enable_log(self, enable: bool = True, level: int = 5, source_filter: int = 7,
                         folder: Optional[PathLike] = None) -> int:
        return await self._call(self._bound().enable_log, enable, level, source_filter, folder)

    async def enable_archive(self, enable: bool = True, folder: Optional[PathLike] = None) -> int:
        return await self._call(self._bound().enable_archive, enable, folder)

