#!/usr/bin/env python3
"""The lane controller of lane.py for asyncio: every plate is printed, and
for a plate on the list the barrier is opened, 欢迎光临 ("welcome") shown on
the lane's LED display and spoken, each command awaited off the event loop.

    lane_async.py PORT [PLATES]    PLATES: stop after that many plate
                                   results; without it, run until Ctrl-C.

The library's log goes to ./Log (the current folder) and its lines also to
Python's logging; nothing is written beside the interpreter.
"""
import asyncio
import os
import sys
from typing import List

import durirera

WELCOME = "欢迎光临"
ALLOWED = {"京A12345", "沪B67890"}


async def lane(port: int, plates: int) -> int:
    seen = 0

    def camera(event: durirera.CameraEvent) -> None:  # on the event loop
        if event.kind == durirera.EventKind.ADMITTED:
            print(f"camera {event.camera} admitted, firmware {event.text}", flush=True)
        else:
            reason = getattr(event.reason, "name", event.reason)
            print(f"camera {event.camera} {event.kind.name.lower()} ({reason})", flush=True)

    # The log folder and the handler are in place before the first camera.
    server = durirera.AsyncServer(port, log=durirera.Log(os.getcwd(), level=4), on_camera=camera)
    try:
        await server.start()
    except durirera.Error as e:
        print(f"lane_async.py: {e}", file=sys.stderr)
        return 3 if e.code == -4 else 1

    async with server:
        print(f"lane: {durirera.sdk_version()} listening on port {port}", flush=True)
        async for p in server.plates():
            x1, y1, x2, y2 = p.rectangle
            print(f"plate {p.plate} from {p.camera}, colour {p.colour}, confidence {p.confidence}, "
                  f"rectangle {x1},{y1},{x2},{y2}, picture {len(p.picture)} bytes", flush=True)
            if p.plate in ALLOWED:
                await server.open(p.camera)
                await server.led_text(p.camera, WELCOME + ";")  # a free LED text ends in ';'
                await server.speak(p.camera, WELCOME)
                print("  on the list: barrier opened, welcome shown and spoken", flush=True)
            else:
                print("  not on the list: the barrier stays closed", flush=True)
            seen += 1
            if seen == plates:
                break
    print(f"lane: {seen} plate result(s), {server.dropped} dropped, stopped")
    return 0


def main(argv: List[str]) -> int:
    if len(argv) not in (2, 3) or not all(a.isdigit() for a in argv[1:]) or int(argv[1]) <= 0:
        print("usage: lane_async.py PORT [PLATES]", file=sys.stderr)
        return 2
    try:
        return asyncio.run(lane(int(argv[1]), int(argv[2]) if len(argv) == 3 else 0))
    except KeyboardInterrupt:
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
