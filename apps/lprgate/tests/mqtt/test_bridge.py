"""lprgate's MQTT bridge against a real mosquitto, with camsim cameras."""
import json
import os
import stat
import urllib.request

import pytest

from harness import Broker, Cameras, Gate, Subscriber, make_certificates, publish, wait_until

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..")
DEFAULT_PLATES = ["京A12345", "沪B67890", "粤C24680"]  # camsim's, in UTF-8


@pytest.fixture
def run(tmp_path):
    """Starts processes for one test and stops them all (by pid) afterwards."""
    started = []

    class Run:
        work = str(tmp_path)

        def __call__(self, thing):
            started.append(thing)
            return thing

    yield Run()
    for thing in reversed(started):
        thing.stop()


def passes(sub, site=None):
    out = [m.json() for m in sub.ending("pass")]
    return [p for p in out if site is None or p["site"] == site]


def first_seen(items):
    """Pass ids in the order they were first seen (repeats are allowed: at least once)."""
    seen, order = set(), []
    for p in items:
        if p["id"] not in seen:
            seen.add(p["id"])
            order.append(p["id"])
    return order


def gate_login(work, password):
    """The gate's user "gate", its password in an owner-only file."""
    secret = os.path.join(work, "mqtt-password")
    with open(secret, "w") as f:
        f.write(password + "\n")
    os.chmod(secret, stat.S_IRUSR | stat.S_IWUSR)
    return ["--mqtt-user", "gate", "--mqtt-password-file", secret]


def test_passes_retained_picture_and_camera_topics(run):
    broker = run(Broker(run.work))
    broker.start()
    sub = run(Subscriber(broker, ["durirera/A/#"]))
    gate = run(Gate(run.work, broker, "A", http=True))
    gate.start()
    cams = run(Cameras(run.work, gate, "127.0.0.2", plates=3, interval_ms=100))
    assert cams.wait() == 0, cams.log()
    sub.wait_for("three passes", lambda ms: len({p["id"] for p in passes(sub)}) == 3)

    got = sorted(passes(sub), key=lambda p: p["id"])
    assert [p["plate"] for p in got] == DEFAULT_PLATES
    for p in got:
        assert p["site"] == "A" and p["camera"] == "127.0.0.2"
        assert p["colour"] in (3, 4, 5) and p["confidence"] == 95
        assert p["rect"] == {"left": 220, "top": 250, "right": 420, "bottom": 300}
        assert p["time"].endswith("Z") and p["timeMs"] > 0 and p["headText"] == "CAMSIM"
        url = f"http://127.0.0.1:{gate.http_port}/api/passes/{p['id']}/picture"
        assert p["pictureUrl"] == url
        picture = urllib.request.urlopen(url, timeout=10).read()
        assert picture[:2] == b"\xff\xd8" and len(picture) == p["pictureSize"]
    assert [m.payload for m in sub.on("durirera/A/status")][:1] == [b"online"]

    # A consumer that comes later gets the latest picture and the states.
    late = run(Subscriber(broker, ["durirera/A/+/picture", "durirera/A/+/online", "durirera/A/status"]))
    late.wait_for("the retained messages", lambda ms: len(ms) >= 4)
    picture = late.on("durirera/A/127.0.0.2/picture")
    assert len(picture) == 1 and picture[0].retained
    assert picture[0].payload[:2] == b"\xff\xd8" and len(picture[0].payload) == got[-1]["pictureSize"]
    # camsim has gone: the camera turns offline, and stays so for latecomers.
    sub.wait_for("the camera offline", lambda ms: [m.payload for m in sub.on("durirera/A/127.0.0.2/online")][-1:] == [b"0"])
    later = run(Subscriber(broker, ["durirera/A/+/online"]))
    later.wait_for("the retained state", lambda ms: len(ms) >= 1)
    assert [(m.payload, m.retained) for m in later.on("durirera/A/127.0.0.2/online")] == [(b"0", True)]
    assert [(m.payload, m.retained) for m in late.on("durirera/A/status")] == [(b"online", True)]

    assert gate.stop() == 0
    late.wait_for("offline", lambda ms: any(m.payload == b"offline" for m in late.on("durirera/A/status")))


@pytest.mark.parametrize("version", ["5", "3.1.1"])
def test_commands_reach_the_camera_and_results_come_back(run, version):
    broker = run(Broker(run.work))
    broker.start()
    protocol = ["--mqtt-protocol", version]
    gate = run(Gate(run.work, broker, "A", extra=protocol))
    gate.start()
    sub = run(Subscriber(broker, ["durirera/A/+/result", "durirera/A/+/online", "durirera/A/+/state",
                                  "durirera/A/+/whitelist", "reply/#"], version=version))
    cams = run(Cameras(run.work, gate, "127.0.0.2", duration_ms=30000))
    sub.wait_for("the camera online", lambda ms: any(m.payload == b"1" for m in sub.ending("online")))

    def ask(camera, action, body, key):
        if version == "5":
            publish(broker, f"durirera/A/{camera}/set/{action}", body, correlation=key, response_topic="reply/" + key)
        else:
            publish(broker, f"durirera/A/{camera}/set/{action}", json.dumps(dict(json.loads(body), id=key)),
                    version="3.1.1")

    def result(key):
        def match(m):
            return m.correlation == key if version == "5" else m.json().get("id") == key

        sub.wait_for("the result " + key, lambda ms: any(m.topic.endswith("/result") and match(m) for m in ms))
        return next(m for m in sub.snapshot() if m.topic.endswith("/result") and match(m)).json()

    ask("127.0.0.2", "open", "{}", "k1")
    r = result("k1")
    assert (r["code"], r["camera"], r["action"]) == (0, "127.0.0.2", "open"), r
    wait_until("the camera to get the open", lambda: "<- 'R' open the barrier" in cams.log())
    if version == "5":
        replies = sub.on("reply/k1")
        assert len(replies) == 1 and replies[0].correlation == "k1" and replies[0].json()["code"] == 0

    ask("127.0.0.2", "led", '{"text":"Welcome"}', "k2")
    assert result("k2")["code"] == 0
    wait_until("the LED text", lambda: 'LED free text "Welcome;"' in cams.log())

    # The camera's answers come back on their own topics.
    ask("127.0.0.2", "query", "{}", "q1")
    assert result("q1")["code"] == 0
    sub.wait_for("the state report", lambda ms: sub.on("durirera/A/127.0.0.2/state"))
    state = sub.on("durirera/A/127.0.0.2/state")[0].json()
    assert len(state["type0"]) == 4 and len(state["type1"]) == 2
    csv = open(os.path.join(ROOT, "samples", "whitelist-en.csv"), encoding="gbk").read()
    ask("127.0.0.2", "whitelist", json.dumps({"csv": csv}), "w1")
    assert result("w1")["code"] == 0
    sub.wait_for("the white list's end", lambda ms: any(
        m.json()["end"] for m in sub.on("durirera/A/127.0.0.2/whitelist")))
    end = [m.json() for m in sub.on("durirera/A/127.0.0.2/whitelist") if m.json()["end"]]
    assert end[0]["state"] == 4 and end[0]["progress"] == 100, end

    ask("127.0.0.99", "open", "{}", "k3")
    r = result("k3")
    assert r["code"] == -2 and r["camera"] == "127.0.0.99", r

    ask("127.0.0.2", "fly", "{}", "k4")
    assert result("k4")["code"] == -1

    # A body that is no JSON: an error result (MQTT 5 still matches it by
    # its correlation data), and the gate keeps running.
    if version == "5":
        ask("127.0.0.2", "open", "{", "k5")
        r = result("k5")
        assert r["code"] == -1 and "JSON" in r["meaning"], r
    else:
        publish(broker, "durirera/A/127.0.0.2/set/open", "not json", version="3.1.1")
        sub.wait_for("the error result", lambda ms: any(
            m.topic.endswith("/result") and "JSON" in m.json()["meaning"] for m in ms))
    assert gate.alive()
    ask("127.0.0.2", "close", "{}", "k6")
    assert result("k6")["code"] == 0


def test_two_sites_on_one_broker(run):
    broker = run(Broker(run.work))
    broker.start()
    sub = run(Subscriber(broker, ["durirera/+/+/pass", "durirera/+/+/result", "durirera/+/+/online"]))
    gate_a = run(Gate(run.work, broker, "A"))
    gate_b = run(Gate(run.work, broker, "B"))
    gate_a.start()
    gate_b.start()
    cams_a = run(Cameras(run.work, gate_a, "127.0.1.2", cameras=2, plates=5, interval_ms=100, duration_ms=8000))
    cams_b = run(Cameras(run.work, gate_b, "127.0.2.2", cameras=2, plates=5, interval_ms=100, duration_ms=8000))

    def unique(site):
        return {(p["site"], p["id"]) for p in passes(sub, site)}

    sub.wait_for("every pass of both sites", lambda ms: len(unique("A")) == 10 and len(unique("B")) == 10)
    for site, cams in (("A", ("127.0.1.2", "127.0.1.3")), ("B", ("127.0.2.2", "127.0.2.3"))):
        got = passes(sub, site)
        assert {p["camera"] for p in got} == set(cams)
        assert {p["id"] for p in got} == set(range(1, 11))  # ids of one site, each once after dedup
        for m in sub.ending("pass"):
            p = m.json()
            assert m.topic == f"durirera/{p['site']}/{p['camera']}/pass"

    # A command for site B's camera reaches only it; site A has no such camera.
    publish(broker, "durirera/B/127.0.2.3/set/open", "{}", correlation="b1")
    publish(broker, "durirera/A/127.0.2.3/set/open", "{}", correlation="a1")
    sub.wait_for("both results", lambda ms: {m.correlation for m in sub.ending("result")} >= {"a1", "b1"})
    results = {m.correlation: (m.topic, m.json()["code"]) for m in sub.ending("result")}
    assert results["b1"] == ("durirera/B/127.0.2.3/result", 0)
    assert results["a1"] == ("durirera/A/127.0.2.3/result", -2)
    wait_until("site B's camera to open", lambda: "cam2 127.0.2.3 <- 'R' open the barrier" in cams_b.log())
    assert "open the barrier" not in cams_a.log()
    assert cams_b.log().count("open the barrier") == 1


def test_broker_restart_loses_nothing_and_keeps_order(run):
    users = {"gate": "gate-secret-1", "central": "central-secret-1"}
    central = ("central", users["central"])
    broker = run(Broker(run.work, users=users))
    broker.start()
    gate = run(Gate(run.work, broker, "A", extra=gate_login(run.work, users["gate"])))
    gate.start()
    before = run(Subscriber(broker, ["durirera/A/+/pass"], user=central))
    total = 30
    cams = run(Cameras(run.work, gate, "127.0.0.2", plates=total, interval_ms=150))
    before.wait_for("the first passes", lambda ms: len(ms) >= 6)

    broker.stop()
    before.stop()
    made = len(open(cams.log_path).read().split("delivered (")) - 1
    wait_until("passes made while the broker is away", lambda: cams.log().count("delivered (") >= made + 8)
    # It comes back; the gate is kept out until the central subscriber is
    # in, so nothing goes out before someone listens.
    broker.start(users={"central": users["central"]})
    after = run(Subscriber(broker, ["durirera/A/+/pass"], user=central))
    broker.reload(users)
    assert cams.wait() == 0, cams.log()
    after.wait_for("every pass", lambda ms: {p["id"] for p in passes(after)} | {p["id"] for p in passes(before)}
                   >= set(range(1, total + 1)), timeout=60)

    seen_before = first_seen(passes(before))
    seen_after = first_seen(passes(after))
    assert seen_before == sorted(seen_before) and seen_after == sorted(seen_after)
    assert set(seen_before) | set(seen_after) == set(range(1, total + 1))
    assert gate.alive()
    assert users["gate"] not in gate.log()


def test_outbox_keeps_the_newest_while_no_broker_and_across_restarts(run):
    users = {"gate": "gate-secret-2", "central": "central-secret-2"}
    central = ("central", users["central"])
    broker = Broker(run.work)  # not running yet
    gate = run(Gate(run.work, broker, "A", extra=["--outbox-limit", "5"] + gate_login(run.work, users["gate"])))
    gate.start()
    cams = run(Cameras(run.work, gate, "127.0.0.2", plates=8, interval_ms=50))
    assert cams.wait() == 0, cams.log()
    wait_until("three passes dropped", lambda: "dropped the oldest, pass 3" in gate.log())
    assert gate.stop() == 0  # what is in the outbox stays there
    # A run without the bridge: its passes are queued at the next start.
    plain = run(Gate(run.work, None, "A"))
    plain.start()
    cams = run(Cameras(run.work, plain, "127.0.0.2", plates=2, interval_ms=50))
    assert cams.wait() == 0, cams.log()
    assert plain.stop() == 0

    # The gate starts again before the broker, which then keeps it out until
    # the central subscriber is in: the gate keeps trying all along.
    gate.start()
    wait_until("two attempts", lambda: gate.log().count("cannot reach") >= 2)
    run(broker).start(users={"central": users["central"]})
    sub = run(Subscriber(broker, ["durirera/A/+/pass"], user=central))
    broker.reload(users)
    sub.wait_for("the five newest", lambda ms: len({p["id"] for p in passes(sub)}) >= 5)
    assert first_seen(passes(sub)) == [6, 7, 8, 9, 10]
    assert "queued 2 passes stored while the bridge was not running" in gate.log()
    assert all(f"dropped the oldest, pass {n}" in gate.log() for n in (1, 2, 3, 4, 5))


def test_tls_with_client_certificate_and_the_broker_checked(run):
    tls = make_certificates(run.work, "site")
    other = make_certificates(run.work, "stranger")
    broker = run(Broker(run.work, tls=tls))
    broker.start()
    sub = run(Subscriber(broker, ["durirera/+/+/pass", "durirera/+/status"]))
    client = ["--mqtt-cert", tls["client_cert"], "--mqtt-key", tls["client_key"]]
    # A gate that trusts another CA refuses this broker: nothing goes out.
    doubting = run(Gate(run.work, broker, "B", extra=["--mqtt-ca", other["ca"]] + client))
    doubting.start()
    gate = run(Gate(run.work, broker, "A", extra=["--mqtt-ca", tls["ca"]] + client))
    gate.start()
    cams = run(Cameras(run.work, gate, "127.0.0.2", plates=2, interval_ms=50))
    assert cams.wait() == 0, cams.log()
    sub.wait_for("the passes over TLS", lambda ms: len({p["id"] for p in passes(sub, "A")}) == 2)
    assert "connected to" in gate.log()
    assert "connected to" not in doubting.log()
    assert "certificate verify failed" in doubting.log()
    assert not sub.on("durirera/B/status")
