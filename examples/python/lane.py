#!/usr/bin/env python3
"""A small lane controller: starts the camera server, prints every plate,
and for a plate on the list opens the barrier, shows 欢迎光临 ("welcome") on
the lane's LED display and speaks it.

    lane.py PORT [PLATES]    PLATES: stop after that many plate results;
                             without it the controller runs until Enter.
"""
import sys
import threading

import durirera

WELCOME = "欢迎光临"
ALLOWED = {"京A12345", "沪B67890"}


def main(argv):
    if len(argv) not in (2, 3) or not all(a.isdigit() for a in argv[1:]) or int(argv[1]) <= 0:
        print("usage: lane.py PORT [PLATES]", file=sys.stderr)
        return 2
    port = int(argv[1])
    plates = int(argv[2]) if len(argv) == 3 else 0
    seen = []
    enough = threading.Event()

    def on_plate(p):  # runs on the library's receive thread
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
        server = durirera.Server(port)
    except durirera.Error as e:
        print(f"lane.py: {e}", file=sys.stderr)
        return 3 if e.code == -4 else 1
    with server:
        server.on_plate(on_plate)  # a camera is greeted before it sends, so none is missed
        print(f"lane: {durirera.sdk_version()} listening on port {port}", flush=True)
        if plates > 0:
            enough.wait()
        else:
            input("press Enter to stop\n")
    print(f"lane: {len(seen)} plate result(s), stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
