"""mqtt:// end to end: against Debian's mosquitto (subscribe and print the
first message, publish with -d, logins) and a scripted server for the
packets we send and the refusals we map."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import VORP, ScriptedServer, free_port, quiet_env, run, wait_port

MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"


def vorp(args, timeout=30):
    return run([VORP, "-sS"] + args, env=quiet_env(), timeout=timeout)


class Mosquitto:
    def __init__(self, users=None):
        self.dir = tempfile.mkdtemp(prefix="vorp-mqtt-")
        self.users = users

    def __enter__(self):
        self.port = free_port()
        conf = [f"listener {self.port} 127.0.0.1", "persistence false", "log_dest none"]
        if os.geteuid() == 0:
            # Run as root it would become another user, who cannot read our folder.
            conf.append("user root")
        if self.users:
            pw = os.path.join(self.dir, "passwd")
            for i, (user, password) in enumerate(self.users.items()):
                subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if i == 0 else []) +
                               [pw, user, password], check=True, stdout=subprocess.DEVNULL)
            conf += ["allow_anonymous false", f"password_file {pw}"]
        else:
            conf.append("allow_anonymous true")
        path = os.path.join(self.dir, "mosquitto.conf")
        with open(path, "w") as f:
            f.write("\n".join(conf) + "\n")
        self.proc = subprocess.Popen([MOSQUITTO, "-c", path], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(self.port, self.proc, "mosquitto")
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)


@unittest.skipUnless(os.path.exists(MOSQUITTO), "needs mosquitto")
class MosquittoTest(unittest.TestCase):
    def test_subscriber_prints_the_first_message_a_publisher_sends(self):
        with Mosquitto() as srv:
            url = f"mqtt://127.0.0.1:{srv.port}/home/t%20emp"
            sub = subprocess.Popen([VORP, "-sS", url], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env={**os.environ, **quiet_env()})
            payload = b"21.5 \xc2\xb0C"
            # A message published before the subscription is lost (no
            # retain): publish until the subscriber has one.
            deadline = time.monotonic() + 20
            while sub.poll() is None and time.monotonic() < deadline:
                r = vorp(["--data-binary", payload, url])
                self.assertEqual(r.returncode, 0, r.stderr)
                time.sleep(0.1)
            if sub.poll() is None:
                sub.kill()
            out, err = sub.communicate(timeout=10)
            self.assertEqual(sub.returncode, 0, err)
            self.assertEqual(out, b"\x00\x0ahome/t emp" + payload)

    def test_login(self):
        with Mosquitto(users={"ann": "s3cret"}) as srv:
            url = f"mqtt://127.0.0.1:{srv.port}/x"
            cases = [(["-u", "ann:s3cret"], 0), (["-u", "ann:wrong"], 67), ([], 67)]
            for args, code in cases:
                with self.subTest(args=args):
                    r = vorp(args + ["-d", "on", url])
                    self.assertEqual(r.returncode, code, r.stderr)


class BrokerScript:
    """Reads the CONNECT, answers `connack`, then reads `after` more bytes
    (or until the client closes); keeps what it read."""

    def __init__(self, connack, then=b""):
        self.got = b""
        self.done = threading.Event()

        def handler(conn, _server):
            try:
                script(conn)
            finally:
                self.done.set()

        def script(conn):
            conn.settimeout(5)
            self.got += conn.recv(4096)
            if connack is None:
                time.sleep(3)
                return
            conn.sendall(connack)
            try:
                while True:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    self.got += chunk
                    if then and chunk[0] == 0x82:  # SUBSCRIBE
                        conn.sendall(then)
            except socket.timeout:
                pass

        self.server = ScriptedServer(handler)

    def url(self, topic="t/1"):
        return f"mqtt://127.0.0.1:{self.server.port}/{topic}"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.server.close()


class ScriptedTest(unittest.TestCase):
    def test_publish_sends_login_and_the_payload(self):
        with BrokerScript(b"\x20\x02\x00\x00") as srv:
            r = vorp(["-u", "bob:pw", "-d", "hello", srv.url()])
            self.assertEqual(r.returncode, 0, r.stderr)
            # The client may be gone before the script has read its last bytes.
            self.assertTrue(srv.done.wait(10))
            connect_len = srv.got[1]
            connect = srv.got[2:2 + connect_len]
            self.assertEqual(connect[:7], b"\x00\x04MQTT\x04")
            self.assertEqual(connect[7] & 0xC0, 0xC0)  # user and password flags
            self.assertTrue(connect.endswith(b"\x00\x03bob\x00\x02pw"), connect)
            rest = srv.got[2 + connect_len:]
            self.assertEqual(rest, b"\x30\x0a\x00\x03t/1hello" + b"\xe0\x00")

    def test_refusals_and_silence(self):
        cases = [
            (b"\x20\x02\x00\x03", [], 7),
            (b"\x20\x02\x00\x04", [], 67),
            (b"\x20\x02\x00\x05", [], 67),
            (b"\x20\x02\x00\x02", [], 8),
            (b"\x21\x02\x00\x00", [], 8),  # bad fixed-header flags
            (None, ["--connect-timeout", "1"], 28),
        ]
        for connack, args, code in cases:
            with self.subTest(connack=connack), BrokerScript(connack) as srv:
                r = vorp(args + [srv.url()])
                self.assertEqual(r.returncode, code, r.stderr)

    def test_refused_subscription(self):
        with BrokerScript(b"\x20\x02\x00\x00", then=b"\x90\x03\x00\x01\x80") as srv:
            r = vorp([srv.url()])
            self.assertEqual(r.returncode, 9, r.stderr)

    def test_a_url_without_a_topic_is_refused_unsent(self):
        with BrokerScript(b"") as srv:
            r = vorp([srv.url("")])
            self.assertEqual(r.returncode, 3)
            self.assertEqual(srv.server.connections, 0)


if __name__ == "__main__":
    unittest.main()
