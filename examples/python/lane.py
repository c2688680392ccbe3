#!/usr/bin/env python3
"""A small lane controller: starts the camera server, prints every plate,
and for a plate on the list opens the barrier, shows 欢迎光临 ("welcome") on
the lane's LED display and speaks it.

    lane.py PORT [PLATES]    PLATES: stop after that many plate results;
                             without it the controller runs until Enter.

The library's log goes to ./Log (the current folder) and its lines also to
Python's logging; nothing is written beside the interpreter.
"""
import os
import sys
import threading
from typing import List

import durirera

WELCOME = "欢迎光临"
ALLOWED = {"京A12345", "沪B67890"}


def main(argv: List[str]) -> int:
    if len(argv) not in (2, 3) or not all(a.isdigit() for a in argv[1:]) or int(argv[1]) <= 0:
        print("usage: lane.py PORT [PLATES]", file=sys.stderr)
        return 2
    port = int(argv[1])
    plates = int(argv[2]) if len(argv) == 3 else 0
    seen: List[str] = []
    enough = threading.Event()

    def on_camera(event: durirera.CameraEvent) -> None:
        if event.kind == durirera.EventKind.ADMITTED:
            print(f"camera {event.camera} admitted, firmware {event.text}", flush=True)
        else:
            reason = getattr(event.reason, "name", event.reason)
            print(f"camera {event.camera} {event.kind.name.lower()} ({reason})", flush=True)

    def on_plate(p: durirera.Plate) -> None:  # runs on a thread of the library
        x1, y1, x2, y2 = p.rectangle
        print(f"plate {p.plate} from {p.camera}, colour {p.colour}, confidence {p.confidence}, "
              f"rectangle {x1},{y1},{x2},{y2}, picture {len(p.picture)} bytes", flush=True)
        if p.plate in ALLOWED:
            server.open(p.camera)
            server.led_text(p.camera, WELCOME + ";")  # a free LED text ends in ';'
            server.speak(p.camera, WELCOME)
            print("  on the list: barrier opened, welcome shown and spoken", flush=True)
        else:
            print("  not on the list: the barrier stays closed", flush=True)
        seen.append(p.plate)
        if len(seen) == plates:
            enough.set()

    try:
        # Set before the first camera can connect: the log folder, and the
        # handlers (a camera is greeted before it sends, so none is missed).
        server = durirera.Server(port, log=durirera.Log(os.getcwd(), level=4), on_plate=on_plate,
                                 on_camera=on_camera)
    except durirera.Error as e:
        print(f"lane.py: {e}", file=sys.stderr)
        return 3 if e.code == -4 else 1
    with server:
        print(f"lane: {durirera.sdk_version()} listening on port {port}", flush=True)
        if plates > 0:
            enough.wait()
        else:
            input("press Enter to stop\n")
    print(f"lane: {len(seen)} plate result(s), stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
