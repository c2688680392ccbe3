"""Processes for the MQTT bridge's tests: a mosquitto of each test's own on a
free loopback port, lprgate, camsim, and mosquitto_sub/mosquitto_pub as the
central side. Every process is stopped by its pid; every wait is bounded."""
import getpass
import json
import os
import random
import socket
import subprocess
import threading
import time
import uuid

BIN = os.environ.get("DURIRERA_BIN", os.path.join(os.path.dirname(__file__), "../../../../build/linux/bin"))
# A command lprgate runs under, e.g. "setarch x86_64 -R" for ThreadSanitizer.
LAUNCH = os.environ.get("DURIRERA_LAUNCH", "").split()


def free_port():
    """A port nobody holds now, below the system's ephemeral range (there,
    the many short connections of a busy build machine take ports at any
    moment; the camera server binds without SO_REUSEADDR)."""
    low, high = 20000, 32000
    for _ in range(200):
        port = random.randrange(low, high)
        with socket.socket() as s:
            try:
                s.bind(("0.0.0.0", port))
                return port
            except OSError:
                continue
    raise AssertionError("no free port")


def client_version(version):
    """mosquitto_sub/_pub spell MQTT 3.1.1 as 311."""
    return "311" if version == "3.1.1" else version


def wait_until(what, predicate, timeout=20.0, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


def stop(proc, timeout=10):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Broker:
    """mosquitto on 127.0.0.1 only, persistence off; with users, it asks for
    a password (the file can be rewritten and reloaded while it runs)."""

    def __init__(self, work, users=None, tls=None):
        self.work = work
        self.port = free_port()
        self.users = users
        self.tls = tls  # {"ca": .., "cert": .., "key": ..}: TLS only, client certificates required
        self.proc = None
        self.passwords = os.path.join(work, "broker-passwords")

    def write_users(self, users):
        open(self.passwords, "w").close()
        for name, password in users.items():
            subprocess.run(["mosquitto_passwd", "-b", self.passwords, name, password], check=True)
        os.chmod(self.passwords, 0o600)

    def start(self, users=None):
        """Starts it; users (when given) replace the users it knows."""
        if users is not None:
            self.users = users
        conf = os.path.join(self.work, "mosquitto.conf")
        # "user": a broker started as root keeps running as the same user
        # instead of switching to "mosquitto", so it can read the test's files.
        lines = [f"listener {self.port} 127.0.0.1", "persistence false", "log_type error", "log_type warning",
                 "user " + getpass.getuser()]
        if self.users is not None:
            self.write_users(self.users)
            lines += ["allow_anonymous false", f"password_file {self.passwords}"]
        else:
            lines += ["allow_anonymous true"]
        if self.tls is not None:
            lines += [f"cafile {self.tls['ca']}", f"certfile {self.tls['cert']}", f"keyfile {self.tls['key']}",
                      "require_certificate true"]
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        log = open(os.path.join(self.work, "mosquitto.log"), "a")
        self.proc = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf], stdout=log, stderr=log)

        def accepts():
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return True
            except OSError:
                return False

        wait_until("mosquitto to listen", accepts, 10)

    def client_args(self):
        """What mosquitto_sub/_pub need to reach this broker."""
        if self.tls is None:
            return []
        return ["--cafile", self.tls["ca"], "--cert", self.tls["client_cert"], "--key", self.tls["client_key"]]

    def reload(self, users):
        self.users = users
        self.write_users(users)
        self.proc.send_signal(1)  # SIGHUP: mosquitto reads its password file again

    def stop(self):
        stop(self.proc)


class Message:
    def __init__(self, topic, retained, correlation, payload):
        self.topic = topic
        self.retained = retained
        self.correlation = correlation
        self.payload = payload

    def json(self):
        return json.loads(self.payload.decode("utf-8"))


class Subscriber:
    """mosquitto_sub printing topic, retain flag, correlation data and the
    payload in hex, one line per message; ready once its probe came back."""

    def __init__(self, broker, topics, version="5", user=None):
        self.broker = broker
        self.version = version
        self.probe = "probe/" + uuid.uuid4().hex
        self.messages = []
        self.lock = threading.Lock()
        self.user = user
        args = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-V", client_version(version), "-q", "1",
                "-F", "%t\t%r\t%D\t%x"] + self.auth() + broker.client_args()
        for t in list(topics) + [self.probe]:
            args += ["-t", t]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        deadline = time.monotonic() + 10
        while not any(m.topic == self.probe for m in self.snapshot()):
            assert time.monotonic() < deadline, "the subscriber did not come up"
            publish(broker, self.probe, "probe", user=user)
            time.sleep(0.1)

    def auth(self):
        return ["-u", self.user[0], "-P", self.user[1]] if self.user else []

    def read(self):
        for line in self.proc.stdout:
            parts = line.rstrip(b"\n").split(b"\t")
            if len(parts) != 4:
                continue
            m = Message(parts[0].decode("utf-8", "replace"), parts[1] == b"1", parts[2].decode("latin-1"),
                        bytes.fromhex(parts[3].decode()))
            with self.lock:
                self.messages.append(m)

    def snapshot(self):
        with self.lock:
            return list(self.messages)

    def on(self, topic):
        return [m for m in self.snapshot() if m.topic == topic]

    def ending(self, leaf):
        return [m for m in self.snapshot() if m.topic.endswith("/" + leaf)]

    def wait_for(self, what, predicate, timeout=20.0):
        wait_until(what, lambda: predicate(self.snapshot()), timeout)

    def stop(self):
        stop(self.proc)


def publish(broker, topic, payload, version="5", correlation=None, response_topic=None, user=None):
    args = ["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-V", client_version(version), "-q", "1", "-t", topic,
            "-m", payload]
    if user:
        args += ["-u", user[0], "-P", user[1]]
    args += broker.client_args()
    if correlation is not None:
        args += ["-D", "publish", "correlation-data", correlation]
    if response_topic is not None:
        args += ["-D", "publish", "response-topic", response_topic]
    subprocess.run(args, check=True, timeout=10)


class Gate:
    """lprgate with the bridge on; its camera port is free when it starts."""

    def __init__(self, work, broker, site, extra=(), http=False):
        self.work = work
        self.broker = broker
        self.site = site
        self.extra = list(extra)
        self.http_port = free_port() if http else 0
        self.data = os.path.join(work, "data-" + site)
        self.log_path = os.path.join(work, "lprgate-" + site + ".log")
        self.port = None
        self.proc = None

    def start(self):
        for _ in range(5):
            self.port = free_port()
            args = LAUNCH + [os.path.join(BIN, "lprgate"), "--port", str(self.port), "--data", self.data,
                    "--http", f"127.0.0.1:{self.http_port}" if self.http_port else "off"] + self.extra
            if self.broker is not None:  # None: the gate without its bridge
                args += ["--mqtt", f"127.0.0.1:{self.broker.port}", "--site", self.site]
            log = open(self.log_path, "a")
            self.proc = subprocess.Popen(args, stdout=log, stderr=log, cwd=self.work)
            # The console starts after the camera server: a gate with one
            # has started once it says where the console is.
            ready = "console at" if self.http_port else "camera server started"
            started = lambda: ready in self.log() or self.proc.poll() is not None
            wait_until("lprgate to start", started, 20)
            if self.proc.poll() is None:
                return
        raise AssertionError("lprgate did not start:\n" + self.log())

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        stop(self.proc)
        return self.proc.returncode if self.proc is not None else None


class Cameras:
    """camsim cameras from first_ip upwards, sending plates to a gate."""

    def __init__(self, work, gate, first_ip, cameras=1, plates=0, interval_ms=200, duration_ms=None):
        self.log_path = os.path.join(work, f"camsim-{first_ip}.log")
        args = [os.path.join(BIN, "camsim"), "--server", f"127.0.0.1:{gate.port}", "--local-ip", first_ip,
                "--cameras", str(cameras), "--plates", str(plates), "--interval-ms", str(interval_ms),
                "--heartbeat-ms", "1000"]
        if duration_ms is not None:
            args += ["--duration-ms", str(duration_ms)]
        self.proc = subprocess.Popen(args, stdout=open(self.log_path, "w"), stderr=subprocess.STDOUT)

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait(self, timeout=60):
        return self.proc.wait(timeout)

    def stop(self):
        stop(self.proc)


def make_certificates(folder, name):
    """A CA and, signed by it, a server certificate for 127.0.0.1 and a client
    certificate (EC keys, valid for a day). Returns their paths."""
    def path(leaf):
        return os.path.join(folder, f"{name}-{leaf}")

    def ssl(*args):
        subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
        "-subj", f"/CN={name} test CA", "-keyout", path("ca.key"), "-out", path("ca.pem"))
    for leaf, extension in (("server", "subjectAltName=IP:127.0.0.1"), ("client", "extendedKeyUsage=clientAuth")):
        ssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
            f"/CN={name} {leaf}", "-keyout", path(leaf + ".key"), "-out", path(leaf + ".csr"))
        with open(path(leaf + ".ext"), "w") as f:
            f.write(extension + "\n")
        ssl("x509", "-req", "-in", path(leaf + ".csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
            "-CAcreateserial", "-days", "1", "-extfile", path(leaf + ".ext"), "-out", path(leaf + ".pem"))
    return {"ca": path("ca.pem"), "cert": path("server.pem"), "key": path("server.key"),
            "client_cert": path("client.pem"), "client_key": path("client.key")}
