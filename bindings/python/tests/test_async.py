"""AsyncServer: plates through a bounded queue, awaitable commands, events on
the event loop, cancellation and closing."""
import asyncio
import logging
import threading

import pytest

import durirera
from conftest import CAMERA_IP as CAMERA
from conftest import WAIT_S, free_port, needs


async def start(**keywords):
    for _ in range(40):
        port = free_port()
        try:
            return await durirera.AsyncServer(port, **keywords).start(), port
        except durirera.Error as e:
            if e.code != -4:
                raise
    raise AssertionError("no free port")


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, WAIT_S * 2))


def test_plates_arrive_and_commands_run_off_the_event_loop(camsim):
    async def main():
        server, port = await start()
        loop_thread = threading.get_ident()
        threads = []
        original = server._bound().open

        def open_and_note(camera):
            threads.append(threading.get_ident())
            return original(camera)

        server._server.open = open_and_note
        async with server:
            cam = camsim(port, "--plates 2 --interval-ms 50 --plate 京A12345 --duration-ms 20000")
            got = []
            async for plate in server.plates():
                got.append(plate.plate)
                assert await server.open(plate.camera) == 0
                if len(got) == 2:
                    break
            assert got == ["京A12345", "京A12345"]
            assert await server.cameras() == [CAMERA]
            with pytest.raises(durirera.Error) as e:
                await server.open("127.0.0.99")
            assert e.value.code == -2
        assert threads and loop_thread not in threads
        await asyncio.get_running_loop().run_in_executor(None, cam.wait_for, "<- 'R' open the barrier")
    run(main())


def test_a_slow_consumer_loses_the_oldest_plates_and_they_are_counted_and_logged(camsim, caplog):
    caplog.set_level(logging.WARNING, logger="durirera")
    plates = [f"京A{n:05d}" for n in range(12)]
    options = "--plates 12 --interval-ms 0 --duration-ms 20000 " + " ".join(f"--plate {p}" for p in plates)

    async def main():
        server, port = await start(queue_size=3)
        async with server:
            camsim(port, options)
            got = []
            async for plate in server.plates():
                got.append(plate.plate)
                if len(got) + server.dropped == len(plates):
                    break
                await asyncio.sleep(0.1)  # slower than the cameras
        # What came is in order and ends with the newest; the rest was counted.
        assert server.dropped == len(plates) - len(got) > 0
        assert got[-1] == plates[-1] and got == sorted(got)
        # Each lost plate was logged with its camera, none that arrived.
        warned = [r.getMessage() for r in caplog.records if r.name == "durirera" and "dropped" in r.getMessage()]
        assert all(r.levelno == logging.WARNING for r in caplog.records if "dropped" in r.getMessage())
        assert len(warned) == server.dropped
        lost = [p for p in plates if p not in got]
        assert [next(p for p in plates if p in w) for w in warned] == lost
        assert all(CAMERA in w for w in warned)
    run(main())


def test_a_cancelled_consumer_loses_nothing_and_the_next_one_goes_on(camsim):
    async def main():
        server, port = await start()
        async with server:
            async def consume():
                async for _ in server.plates():
                    pass

            task = asyncio.ensure_future(consume())
            await asyncio.sleep(0.1)
            task.cancel()
            with pytest.raises(asyncio.CancelledError):
                await task
            assert server.running
            camsim(port, "--plates 1 --duration-ms 20000")
            async for plate in server.plates():
                assert plate.camera == CAMERA
                break
    run(main())


def test_close_while_iterating_ends_the_iteration(camsim):
    async def main():
        server, port = await start()
        camsim(port, "--plates 1000 --interval-ms 10 --duration-ms 20000 --quiet")
        seen = []

        async def consume():
            async for plate in server.plates():
                seen.append(plate)
            return "ended"

        task = asyncio.ensure_future(consume())
        while not seen:
            await asyncio.sleep(0.01)
        await server.close()
        assert await task == "ended"
        assert not server.running
        await server.close()  # twice is harmless
    run(main())


@needs("InitZQCameraEventCallbackFun")
def test_close_from_inside_a_handler(camsim):
    async def main():
        server, port = await start()
        events = []
        closed = asyncio.Event()

        @server.on_camera
        async def admitted(event):
            events.append((event.kind, threading.get_ident()))
            if event.kind == durirera.EventKind.ADMITTED:
                await server.close()
                closed.set()

        async with server:
            camsim(port, "--plates 1000 --interval-ms 10 --duration-ms 20000 --quiet")
            async for _ in server.plates():
                pass  # ends when the handler has closed the server
            await closed.wait()
        loop_thread = threading.get_ident()
        assert [kind for kind, _ in events] == [durirera.EventKind.ADMITTED, durirera.EventKind.LEFT]
        assert {thread for _, thread in events} == {loop_thread}
    run(main())


def test_a_raising_handler_reaches_the_loops_exception_handler_and_the_others_run(camsim):
    async def main():
        reports, calls = [], []
        asyncio.get_running_loop().set_exception_handler(lambda loop, context: reports.append(context))

        def faulty(state):
            raise RuntimeError("the application's own fault")

        async def faulty_task(state):
            raise ValueError("the task's fault")

        server, port = await start(on_state=faulty)
        server.on_state(faulty_task)
        server.on_state(calls.append)
        async with server:
            camsim(port, "--duration-ms 20000")
            while await server.cameras() != [CAMERA]:
                await asyncio.sleep(0.02)
            await server.query_status(CAMERA)
            while len(reports) < 2 or not calls:
                await asyncio.sleep(0.02)
        assert calls[0].camera == CAMERA
        assert sorted(type(r["exception"]).__name__ for r in reports) == ["RuntimeError", "ValueError"]
        assert all("durirera: the handler" in r["message"] for r in reports)
    run(main())
