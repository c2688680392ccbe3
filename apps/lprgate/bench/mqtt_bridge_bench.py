#!/usr/bin/python3
"""lprgate's MQTT bridge under load: 200 simulated cameras, one lprgate, one
mosquitto (all on loopback), a central subscriber.

  /usr/bin/python3 apps/lprgate/bench/mqtt_bridge_bench.py [BUILD_DIR]   (default build/release)

Measures, in one run:
  baseline   the fleet sending as fast as it can into lprgate without the
             bridge: passes per second stored (camsim's start to its end)
  throughput the same with the bridge: passes per second arriving at the
             subscriber (first to last), and its ratio to the baseline
  latency    the fleet at a steady rate (each camera a plate every second):
             plate (lprgate has the result) to subscriber, p50 and p99
Prints the figures; passes or fails nothing."""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import json
import sqlite3

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "mqtt"))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "..", "build", "release")
os.environ["DURIRERA_BIN"] = os.path.abspath(os.path.join(build, "bin"))

import harness  # noqa: E402  (after DURIRERA_BIN is set)

harness.BIN = os.environ["DURIRERA_BIN"]
CAMERAS = 200


class Receiver:
    """mosquitto_sub timing each pass as it arrives (%U: receipt time)."""

    def __init__(self, broker, topic):
        self.arrivals = []  # (receipt s, pass time s, id)
        self.proc = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-V", "5",
                                      "-q", "1", "-t", topic, "-F", "%U\t%p"], stdout=subprocess.PIPE)
        threading.Thread(target=self.read, daemon=True).start()
        time.sleep(0.5)

    def read(self):
        for line in self.proc.stdout:
            stamp, _, payload = line.partition(b"\t")
            p = json.loads(payload)
            self.arrivals.append((float(stamp), p["timeMs"] / 1000.0, p["id"]))

    def unique(self):
        return len({a[2] for a in self.arrivals})

    def stop(self):
        harness.stop(self.proc)


def cpu_seconds(proc):
    """User + system CPU time of a running process (Linux /proc)."""
    with open(f"/proc/{proc.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def stored_rate(gate):
    """Passes per second as lprgate stored them (first to last result)."""
    db = sqlite3.connect(os.path.join(gate.data, "passes.db"))
    count, first, last = db.execute("SELECT count(*), min(time_ms), max(time_ms) FROM passes").fetchone()
    db.close()
    return count * 1000.0 / (last - first) if last > first else 0.0


def fleet(work, gate, plates, interval_ms):
    return harness.Cameras(work, gate, "127.0.1.1", cameras=CAMERAS, plates=plates, interval_ms=interval_ms)


def run_baseline(work, plates):
    gate = harness.Gate(work, None, "baseline")
    gate.start()
    fleet(work, gate, plates, 0).wait(600)
    time.sleep(1)
    gate.stop()
    return stored_rate(gate)


def run_bridge(work, site, plates, interval_ms):
    broker = harness.Broker(work)
    broker.start()
    receiver = Receiver(broker, f"durirera/{site}/+/pass")
    gate = harness.Gate(work, broker, site)
    gate.start()
    cams = fleet(work, gate, plates, interval_ms)
    total = CAMERAS * plates
    deadline = time.monotonic() + 900
    while receiver.unique() < total and time.monotonic() < deadline:
        time.sleep(0.1)
    cams.wait(60)
    cpu = {"lprgate": cpu_seconds(gate.proc), "mosquitto": cpu_seconds(broker.proc)}
    arrivals = list(receiver.arrivals)
    receiver.stop()
    gate.stop()
    broker.stop()
    dropped = gate.log().count("event queue full")
    return {"arrivals": arrivals, "total": total, "cpu": cpu, "stored": stored_rate(gate), "dropped": dropped}


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]


def main():
    work = tempfile.mkdtemp(prefix="mqtt-bench-")
    plates = 50
    for name in ("base", "fast", "steady"):
        os.makedirs(os.path.join(work, name))
    base = run_baseline(os.path.join(work, "base"), plates)
    fast = run_bridge(os.path.join(work, "fast"), "fast", plates, 0)
    arrivals = fast["arrivals"]
    span = arrivals[-1][0] - arrivals[0][0]
    rate = len({a[2] for a in arrivals}) / span if span > 0 else 0
    steady = run_bridge(os.path.join(work, "steady"), "steady", 15, 1000)
    first = {}
    for receipt, made, pid in steady["arrivals"]:
        first.setdefault(pid, receipt - made)
    latencies = [v * 1000 for v in first.values()]
    n = len(first)
    print(f"cameras: {CAMERAS}, build: {build}")
    print(f"baseline (no bridge): {base:.0f} passes/s stored ({CAMERAS * plates} passes, camsim as fast as it can)")
    print(f"with the bridge:      {fast['stored']:.0f} passes/s stored, {rate:.0f} passes/s at the subscriber"
          f" ({len({a[2] for a in arrivals})}/{fast['total']} passes, {len(arrivals)} messages),"
          f" {rate / base:.2f} of the baseline; events dropped: {fast['dropped']}")
    print(f"steady, 200 passes/s: plate -> subscriber p50 {percentile(latencies, 0.5):.1f} ms,"
          f" p99 {percentile(latencies, 0.99):.1f} ms, max {max(latencies):.1f} ms ({n}/{steady['total']} passes)")
    for who, seconds in steady["cpu"].items():
        print(f"  CPU {who}: {seconds:.2f} s for {n} passes with pictures ({seconds * 1000 / n:.2f} ms per pass)")
    shutil.rmtree(work)  # some 300 MB of archived pictures


if __name__ == "__main__":
    main()
