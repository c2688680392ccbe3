"""The MQTT bridge stays bounded whatever the broker and the other clients
do: a broker that never acknowledges, another gate with the same client id,
commands sent twice, cameras that never come back."""
import json
import os
import socket
import threading
import time

import pytest

from harness import Broker, Cameras, Gate, Subscriber, free_port, publish, wait_until
from test_bridge import run  # noqa: F401  (the fixture)


class SilentBroker:
    """Takes MQTT 5 connections and every message, and never acknowledges a
    publish (it answers only CONNECT and PINGREQ)."""

    def __init__(self):
        self.port = free_port()
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", self.port))
        self.server.listen(8)
        self.connections = 0
        self.received = 0
        self.done = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.done:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _read_packet(self, conn):
        head = conn.recv(1)
        if not head:
            return None, None
        length, shift = 0, 0
        while True:
            b = conn.recv(1)
            if not b:
                return None, None
            length |= (b[0] & 0x7F) << shift
            shift += 7
            if not b[0] & 0x80:
                break
        body = b""
        while len(body) < length:
            chunk = conn.recv(length - len(body))
            if not chunk:
                return None, None
            body += chunk
        return head[0] >> 4, body

    def _serve(self, conn):
        with conn:
            while not self.done:
                try:
                    kind, _ = self._read_packet(conn)
                except OSError:
                    return
                if kind is None:
                    return
                if kind == 1:    # CONNECT -> CONNACK, MQTT 5, no properties
                    conn.sendall(b"\x20\x03\x00\x00\x00")
                elif kind == 12:  # PINGREQ -> PINGRESP
                    conn.sendall(b"\xd0\x00")
                elif kind == 3:
                    self.received += 1

    def stop(self):
        self.done = True
        self.server.close()


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def test_a_broker_that_never_acknowledges_leaves_memory_bounded(run, tmp_path, monkeypatch):
    # AddressSanitizer keeps freed memory aside for a while (256 MiB by
    # default): that would be counted as the gate's.
    monkeypatch.setenv("ASAN_OPTIONS", os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0")
    broker = run(SilentBroker())
    # Pictures of 400 KB, retained per camera: those once piled up inside
    # the MQTT library while it waited for answers that never came.
    picture = tmp_path / "big.jpg"
    picture.write_bytes(b"\xff\xd8" + os.urandom(400 * 1024) + b"\xff\xd9")
    gate = run(Gate(run.work, None, "A", extra=["--mqtt", f"127.0.0.1:{broker.port}", "--site", "A"]))
    gate.start()
    wait_until("the first connection", lambda: broker.connections >= 1)
    cams = run(Cameras(run.work, gate, "127.0.0.2", cameras=4, plates=300, interval_ms=50))
    # Measured after the start has settled, then over 30 s of 80 pictures a second.
    time.sleep(3)
    start = rss_kib(gate.proc.pid)
    highest = start
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and gate.alive():
        highest = max(highest, rss_kib(gate.proc.pid))
        time.sleep(0.5)
    print(f"RSS with a broker that never acknowledges: {start} KiB -> at most {highest} KiB in 30 s")
    assert gate.alive(), gate.log()
    # 30 s of pictures are some 900 MB; what may wait is a window of passes
    # and one picture per camera.
    assert highest - start < 60 * 1024, f"RSS {start} KiB -> {highest} KiB"
    assert "has not acknowledged a message for 20 s" in gate.log(), gate.log()[-2000:]
    assert broker.connections >= 2


def test_two_gates_with_one_client_id_back_off(run):
    broker = run(Broker(run.work))
    broker.start()
    same = ["--mqtt-client-id", "lprgate-twin"]
    one = run(Gate(run.work, broker, "A", extra=same))
    two = run(Gate(run.work, broker, "B", extra=same))
    one.start()
    two.start()
    time.sleep(25)
    connects = one.log().count("connected to") + two.log().count("connected to")
    # Taking the id from each other once a second would be some 50 in 25 s.
    assert connects <= 14, (connects, one.log()[-1500:], two.log()[-1500:])
    assert "another client took the client id lprgate-twin" in one.log() + two.log()


def test_a_command_sent_again_with_its_id_runs_once(run):
    broker = run(Broker(run.work))
    broker.start()
    gate = run(Gate(run.work, broker, "A"))
    gate.start()
    sub = run(Subscriber(broker, ["durirera/A/+/result", "durirera/A/+/online"]))
    cams = run(Cameras(run.work, gate, "127.0.0.2", duration_ms=30000))
    sub.wait_for("the camera online", lambda ms: any(m.payload == b"1" for m in sub.ending("online")))
    for _ in range(3):
        publish(broker, "durirera/A/127.0.0.2/set/open", json.dumps({"id": "once-1"}))
    sub.wait_for("three results", lambda ms: len(sub.ending("result")) >= 3)
    assert [m.json()["code"] for m in sub.ending("result")] == [0, 0, 0]
    # Another id runs again.
    publish(broker, "durirera/A/127.0.0.2/set/open", json.dumps({"id": "once-2"}))
    sub.wait_for("the fourth result", lambda ms: len(sub.ending("result")) >= 4)
    wait_until("the second open", lambda: cams.log().count("<- 'R' open the barrier") >= 2)
    time.sleep(1)
    assert cams.log().count("<- 'R' open the barrier") == 2, cams.log()


def test_a_camera_offline_too_long_is_forgotten_with_its_retained_topics(run):
    broker = run(Broker(run.work))
    broker.start()
    gate = run(Gate(run.work, broker, "A", extra=["--forget-offline-s", "2"], http=True))
    gate.start()
    sub = run(Subscriber(broker, ["durirera/A/#"]))
    cams = run(Cameras(run.work, gate, "127.0.0.2", plates=1, interval_ms=100))
    assert cams.wait() == 0, cams.log()
    sub.wait_for("the picture", lambda ms: sub.on("durirera/A/127.0.0.2/picture"))
    # Gone for more than 2 s: empty retained messages clear it on the broker.
    sub.wait_for("the picture cleared", lambda ms: any(
        m.payload == b"" for m in sub.on("durirera/A/127.0.0.2/picture")), timeout=20)
    late = run(Subscriber(broker, ["durirera/A/+/picture", "durirera/A/+/online"]))
    time.sleep(1.5)
    assert late.on("durirera/A/127.0.0.2/picture") == [] and late.on("durirera/A/127.0.0.2/online") == []
    import urllib.request
    cameras = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{gate.http_port}/api/cameras", timeout=10).read())
    assert cameras["cameras"] == []


def test_the_store_health_is_retained_beside_the_status(run):
    broker = run(Broker(run.work))
    broker.start()
    gate = run(Gate(run.work, broker, "A"))
    gate.start()
    sub = run(Subscriber(broker, ["durirera/A/status/store"]))
    sub.wait_for("the store health", lambda ms: sub.on("durirera/A/status/store"))
    [health] = sub.on("durirera/A/status/store")
    assert health.retained and health.json()["ok"] is True and health.json()["spooled"] == 0
