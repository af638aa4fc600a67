"""HTTP/3 through the built vorp: against the scripted HTTP/3 server of
tests/support (loopback UDP, throwaway CA), falling back to nginx over TCP
when UDP gets no answer, and reaching HTTP/3 through an alt-svc header."""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import VORP, Nginx, _binary, free_port, run, vorp_has
from vorp_https_test import Pki

H3_SERVER = _binary("H3_SERVER", "tests/h3_test_server")
BODY = b"hello over h3\n" * 1000


class H3Server:
    """The scripted server on a free loopback UDP port."""

    def __init__(self, pki, root, refuse=False, streams=None):
        argv = [H3_SERVER, pki.path("good.pem"), pki.path("good.key"), root]
        if refuse:
            argv.append("refuse")
        if streams:
            argv.append(f"streams={streams}")
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("PORT "):
            self.close()
            raise RuntimeError("h3 test server did not start")
        self.port = int(line.split()[1])

    def stats(self, pki):
        """The server's counts, asked on a connection of their own."""
        r = run([VORP, "-s", "-S", "--http3-only", "--cacert", pki.path("ca.pem"),
                 f"https://localhost:{self.port}/stats"], timeout=30)
        return {k: int(v) for k, v in (l.split() for l in r.stdout.decode().splitlines())}

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=5)
        self.proc.stdout.close()



def www_root():
    """A temporary directory the servers serve: f.txt holds BODY."""
    root = tempfile.mkdtemp(prefix="www-")
    with open(os.path.join(root, "f.txt"), "wb") as f:
        f.write(BODY)
    return root


@unittest.skipUnless(vorp_has("HTTP3") and os.path.exists(H3_SERVER), "built without HTTP/3")
class Http3Test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.root = www_root()
        cls.h3 = H3Server(cls.pki, cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.h3.close()
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.pki.close()

    def vorp(self, *args):
        return run([VORP, "-s", "-S", "--cacert", self.pki.path("ca.pem"), *args], timeout=30)

    def url(self, path, port=None):
        return f"https://localhost:{port or self.h3.port}{path}"

    def test_get_shows_an_http3_head_and_version(self):
        r = self.vorp("-v", "--http3-only", "-i", "-w", "[%{http_version} %{response_code} "
                      "%header{server}]", self.url("/f.txt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        head, _, rest = r.stdout.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/3 200\r\n"), head)
        self.assertIn(b"\r\nserver: h3-test", head)
        self.assertEqual(rest, BODY + b"[3 200 h3-test]")
        err = r.stderr.decode()
        self.assertIn("QUIC connection established: QUIC version 1", err)
        self.assertIn("Using HTTP/3", err)
        self.assertIn("> GET /f.txt HTTP/3", err)

    def test_redirect_upload_and_trailers_take_the_common_path(self):
        r = self.vorp("--http3-only", "-L", "-d", "a=1", self.url("/redirect/echo"))
        self.assertEqual(r.returncode, 0, r.stderr)
        # 302 turns the POST into a GET, as on every other version.
        self.assertTrue(r.stdout.startswith(b"GET /echo\n"), r.stdout)
        r = self.vorp("--http3-only", "-d", "x=yz", self.url("/echo"))
        self.assertTrue(r.stdout.startswith(b"POST /echo\n"), r.stdout)
        self.assertTrue(r.stdout.endswith(b"\n\nx=yz"), r.stdout)
        self.assertIn(b"content-type: application/x-www-form-urlencoded", r.stdout)
        r = self.vorp("--http3-only", "-i", self.url("/trailers"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"hello\n", r.stdout)
        self.assertIn(b"x-checksum: 42", r.stdout)

    def test_http3_options_reach_the_wire_as_a_quic_initial(self):
        # The first datagram at the URL's port: a long header of QUIC
        # version 1, padded to the 1200 bytes an Initial must fill.
        for option in ("--http3-only", "--http3"):
            with self.subTest(option=option):
                sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self.addCleanup(sock.close)
                sock.bind(("127.0.0.1", 0))
                sock.settimeout(5)
                port = sock.getsockname()[1]
                proc = subprocess.Popen([VORP, "-s", "-m", "3", option,
                                         f"https://127.0.0.1:{port}/"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    data, _ = sock.recvfrom(65536)
                finally:
                    proc.kill()
                    proc.wait()
                self.assertEqual(data[0] & 0xC0, 0xC0)
                self.assertEqual(data[1:5], b"\x00\x00\x00\x01")
                self.assertGreaterEqual(len(data), 1200)

    def test_race_won_by_quic_when_nothing_listens_on_tcp(self):
        r = self.vorp("--http3", "-w", "[%{http_version}]", self.url("/f.txt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY + b"[3]")

    def test_failures_and_their_codes(self):
        refusing = H3Server(self.pki, self.root, refuse=True)
        self.addCleanup(refusing.close)
        # A bundle with another CA only.
        other = tempfile.mkdtemp(prefix="ca-")
        self.addCleanup(shutil.rmtree, other, True)
        empty_ca = os.path.join(other, "other.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                        "/CN=Other CA", "-keyout", os.path.join(other, "k.pem"), "-out", empty_ca],
                       check=True, capture_output=True)
        cases = [
            ("stream reset", ["--http3-only", self.url("/reset")], 95, "HTTP/3 stream"),
            ("handshake refused", ["--http3-only", self.url("/f.txt", refusing.port)], 96, "QUIC"),
            ("through a proxy", ["--http3-only", "-x", "http://127.0.0.1:9", self.url("/f.txt")],
             96, "proxies"),
            ("unknown CA", ["--http3-only", "--cacert", empty_ca, self.url("/f.txt")], 60,
             "certificate"),
            ("pinned key", ["--http3-only", "--pinnedpubkey",
                            "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                            self.url("/f.txt")], 90, "public key"),
            ("missing file", ["--http3-only", "-f", self.url("/nothere")], 22, "404"),
            ("slow body past --max-time", ["--http3-only", "-m", "0.5", self.url("/slow/50")],
             28, "timed out"),
            ("announced size over the limit", ["--http3-only", "--max-filesize", "100",
                                               self.url("/gen/1000")], 63, "size"),
        ]
        for name, args, code, text in cases:
            with self.subTest(name):
                ca = [] if empty_ca in args else ["--cacert", self.pki.path("ca.pem")]
                r = run([VORP, "-s", "-S", *ca, *args], timeout=30)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(text, r.stderr.decode())


@unittest.skipUnless(vorp_has("HTTP3") and os.path.exists(H3_SERVER), "built without HTTP/3")
class Http3FallbackTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.root = www_root()
        cls.h3 = H3Server(cls.pki, cls.root)
        tls = f"""
    ssl_certificate {cls.pki.path("good.pem")};
    ssl_certificate_key {cls.pki.path("good.key")};
    add_header Alt-Svc 'h3=":{cls.h3.port}"; ma=60';
"""
        cls.nginx = Nginx(cls.root, listen_options="ssl http2", extra=tls)
        # Nothing answers on UDP at nginx's port: datagrams vanish.
        cls.hole = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cls.hole.bind(("127.0.0.1", cls.nginx.port))

    @classmethod
    def tearDownClass(cls):
        cls.hole.close()
        cls.nginx.close()
        cls.h3.close()
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.pki.close()

    def test_silent_udp_falls_back_to_tcp_within_the_head_start(self):
        url = f"https://localhost:{self.nginx.port}/f.txt"
        started = time.monotonic()
        r = run([VORP, "-s", "-S", "-v", "--http3", "--cacert", self.pki.path("ca.pem"),
                 "-w", "[%{http_version}]", url], timeout=30)
        took = time.monotonic() - started
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY + b"[2]")
        self.assertIn("trying TCP", r.stderr.decode())
        self.assertLess(took, 5)

    def test_the_connection_tcp_won_carries_the_next_transfers(self):
        # Filed as the HTTP/2 connection it is: the next --http3 transfer to
        # the origin takes it instead of racing again, serially and with -Z.
        url = f"https://localhost:{self.nginx.port}/f.txt"
        for extra in ([], ["-Z"]):
            with self.subTest(extra=extra):
                started = time.monotonic()
                r = run([VORP, "-s", "-S", "-v", "--http3", "--cacert", self.pki.path("ca.pem"),
                         *extra, "-w", "[%{http_version} %{num_connects}]\n",
                         "-o", "/dev/null", url, "-o", "/dev/null", url, "-o", "/dev/null", url],
                        timeout=30)
                took = time.monotonic() - started
                self.assertEqual(r.returncode, 0, r.stderr)
                lines = sorted(r.stdout.decode().split("\n")[:-1])
                # The race made two connections (UDP and TCP), the rest none.
                self.assertEqual(lines, ["[2 0]", "[2 0]", "[2 2]"], r.stderr)
                err = r.stderr.decode()
                self.assertEqual(err.count("trying TCP"), 1, err)
                self.assertNotIn("Using HTTP/3", err)
                self.assertLess(took, 5)

    def test_early_data_unanswered_gives_way_to_a_fresh_race(self):
        # A ticket for the origin from the HTTP/3 server; then the origin's
        # UDP goes silent (the hole) and only TCP answers (nginx).
        origin = f"localhost:{self.h3.port}"
        common = ["--http3", "--tls-earlydata", "--cacert", self.pki.path("ca.pem"),
                  "-w", "[%{http_version}]"]
        started = time.monotonic()
        r = run([VORP, "-s", "-S", "-v", *common, "-o", "/dev/null", f"https://{origin}/f.txt",
                 "--next", *common, "--connect-to", f"{origin}:127.0.0.1:{self.nginx.port}",
                 f"https://{origin}/f.txt"], timeout=30)
        took = time.monotonic() - started
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 0, err)
        self.assertEqual(r.stdout, b"[3]" + BODY + b"[2]")
        self.assertIn("the request goes in early data (0-RTT)", err)
        self.assertIn("retrying on another connection", err)
        self.assertLess(took, 5)

    def test_refused_udp_gives_way_to_tcp_at_once(self):
        # No hole here: the port-unreachable answer ends QUIC's attempt.
        tls = f"""
    ssl_certificate {self.pki.path("good.pem")};
    ssl_certificate_key {self.pki.path("good.key")};
"""
        with Nginx(self.root, listen_options="ssl http2", extra=tls) as ng:
            r = run([VORP, "-s", "-S", "-v", "--http3", "--cacert", self.pki.path("ca.pem"),
                     "-w", "[%{http_version}]", f"https://localhost:{ng.port}/f.txt"], timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY + b"[2]")
        err = r.stderr.decode()
        self.assertIn("Connection refused; trying TCP\n", err)

    def test_alt_svc_learned_from_nginx_is_used_for_the_next_request(self):
        home = tempfile.mkdtemp(prefix="altsvc-")
        self.addCleanup(shutil.rmtree, home, True)
        cache = os.path.join(home, "altsvc.txt")
        url = f"https://localhost:{self.nginx.port}/f.txt"
        r = run([VORP, "-s", "-S", "--alt-svc", cache, "--cacert", self.pki.path("ca.pem"),
                 "-w", "[%{http_version}]\n", "-o", "/dev/null", url, "-o", "/dev/null", url],
                timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"[2]\n[3]\n")


@unittest.skipUnless(vorp_has("HTTP3") and os.path.exists(H3_SERVER), "built without HTTP/3")
class Http3EarlyDataTest(unittest.TestCase):
    """Two URLs in one run, the second on a connection of its own (another
    route to the same origin): it resumes from the first one's ticket."""

    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.root = www_root()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.pki.close()

    def two(self, first, options):
        srv = H3Server(self.pki, self.root)
        self.addCleanup(srv.close)
        base = f"https://localhost:{srv.port}"
        # The same settings in both sections: a session resumes only under
        # the TLS configuration it was made with.
        common = ["--http3-only", "--cacert", self.pki.path("ca.pem"), "-w", "[%{tls_earlydata}]",
                  *options]
        r = run([VORP, "-s", "-S", "-v", *common, "-o", "/dev/null", base + first, "--next",
                 *common, "--connect-to", f"localhost:{srv.port}:127.0.0.1:{srv.port}",
                 base + "/f.txt"], timeout=30)
        return r, srv.stats(self.pki)

    def test_resumption_and_early_data(self):
        cases = [
            # first URL, options, trace lines wanted, resumed, early, early requests
            ("/gen/10", [], ["TLS session resumed"], 1, 0, 0),
            ("/gen/10", ["--tls-earlydata"],
             ["the request goes in early data (0-RTT)", "the server accepted the early data ("],
             1, 1, 1),
            ("/early/off", ["--tls-earlydata"],
             ["the request goes in early data (0-RTT)",
              "the server refused the early data; the request went again after the handshake"],
             1, 0, 0),
            ("/gen/10", ["--tls-earlydata", "--no-sessionid"], [], 0, 0, 0),
            # Racing TCP (nothing listens there): the early connection ends the race.
            ("/gen/10", ["--http3", "--tls-earlydata"],
             ["the request goes in early data (0-RTT)", "the server accepted the early data ("],
             1, 1, 1),
        ]
        for first, options, lines, resumed, early, early_requests in cases:
            with self.subTest(first=first, options=options):
                r, st = self.two(first, options)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith(b"[0]"), r.stdout[:20])  # the full handshake
                body, _, sent = r.stdout[3:].rpartition(b"[")
                self.assertEqual(body, BODY)  # once, whole
                err = r.stderr.decode()
                for line in lines:
                    self.assertIn(line, err)
                # Bytes sent in 0-RTT, taken or not.
                self.assertEqual(int(sent.rstrip(b"]")) > 0, "--tls-earlydata" in options and resumed == 1)
                self.assertEqual(st["resumed"], resumed, err)
                self.assertEqual(st["early"], early)
                self.assertEqual(st["early-requests"], early_requests)
                # Two requests of the run and the stats: none went twice.
                self.assertEqual(st["requests"], 3)
                # The ticket is a secret: never in the trace.
                self.assertNotIn("VQS1", err)

    def test_the_session_file_carries_the_ticket_to_the_next_run(self):
        srv = H3Server(self.pki, self.root)
        self.addCleanup(srv.close)
        home = tempfile.mkdtemp(prefix="ssls-")
        self.addCleanup(shutil.rmtree, home, True)
        argv = [VORP, "-s", "-S", "-v", "--http3-only", "--tls-earlydata", "--cacert",
                self.pki.path("ca.pem"), "--ssl-sessions", os.path.join(home, "s.txt"),
                f"https://localhost:{srv.port}/f.txt"]
        first, second = run(argv, timeout=30), run(argv, timeout=30)
        self.assertEqual((first.returncode, second.returncode), (0, 0), second.stderr)
        self.assertEqual(second.stdout, BODY)
        self.assertNotIn(b"early data", first.stderr)
        self.assertIn(b"the server accepted the early data", second.stderr)
        self.assertEqual(srv.stats(self.pki)["early-requests"], 1)

    def test_early_data_lost_with_its_connection_goes_again_on_a_new_one(self):
        # The ticket is for the origin; the second section's route leads
        # nowhere, so the resumed connection dies before its handshake.
        srv = H3Server(self.pki, self.root)
        self.addCleanup(srv.close)
        dead = free_port()
        base = f"https://localhost:{srv.port}"
        common = ["--http3-only", "--tls-earlydata", "--cacert", self.pki.path("ca.pem")]
        r = run([VORP, "-s", "-S", "-v", *common, "-o", "/dev/null", base + "/gen/10", "--next",
                 *common, "--connect-to", f"localhost:{srv.port}:127.0.0.1:{dead}",
                 base + "/f.txt"], timeout=30)
        err = r.stderr.decode()
        self.assertEqual(r.returncode, 96, err)
        self.assertIn("the request goes in early data (0-RTT)", err)
        self.assertEqual(err.count("retrying on another connection"), 1, err)


def slurp(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def pattern(n):
    """/gen/N's body: a 64 KiB run of digits, repeated."""
    run = (b"0123456789" * 6554)[:65536]
    return (run * (n // 65536 + 1))[:n]


@unittest.skipUnless(vorp_has("HTTP3") and os.path.exists(H3_SERVER), "built without HTTP/3")
class Http3MultiplexTest(unittest.TestCase):
    """-Z transfers to one host share one QUIC connection."""

    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.root = tempfile.mkdtemp(prefix="www-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.pki.close()

    def server(self, **kw):
        srv = H3Server(self.pki, self.root, **kw)
        self.addCleanup(srv.close)
        return srv

    def parallel(self, srv, paths, *extra):
        """Runs the paths with -Z; returns the run, the bodies and the sum of num_connects."""
        out = tempfile.mkdtemp(prefix="h3par-")
        self.addCleanup(shutil.rmtree, out, True)
        args = []
        for i, p in enumerate(paths):
            args += ["-o", f"out{i}", f"https://localhost:{srv.port}{p}"]
        r = run([VORP, "-s", "-S", "--cacert", self.pki.path("ca.pem"), "-Z",
                 "--parallel-max", "50", "-w", "%{num_connects}\n", *extra, *args],
                cwd=out, timeout=60)
        bodies = [slurp(os.path.join(out, f"out{i}")) for i in range(len(paths))]
        return r, bodies, sum(int(n) for n in r.stdout.split())

    def test_parallel_transfers_share_one_connection(self):
        # One large body among them: runs of datagrams read at once stay in order.
        sizes = [1000 + 7919 * i for i in range(39)] + [20 << 20]
        for option in ("--http3-only", "--http3"):
            with self.subTest(option):
                srv = self.server()
                r, bodies, connects = self.parallel(srv, [f"/gen/{n}" for n in sizes], option)
                self.assertEqual(r.returncode, 0, r.stderr)
                for i, n in enumerate(sizes):
                    self.assertEqual(bodies[i], pattern(n), i)
                self.assertEqual(connects, 1)
                # The stats request is the second connection.
                self.assertEqual(srv.stats(self.pki)["connections"], 2)

    def test_server_stream_limit_makes_the_rest_wait(self):
        srv = self.server(streams=3)
        sizes = [50000 + 1000 * i for i in range(12)]
        r, bodies, connects = self.parallel(srv, [f"/gen/{n}" for n in sizes], "--http3-only")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(bodies, [pattern(n) for n in sizes])
        self.assertEqual(connects, 1)
        st = srv.stats(self.pki)
        self.assertEqual(st["connections"], 2)
        self.assertLessEqual(st["most-open"], 3)
        self.assertGreaterEqual(st["most-open"], 2)  # it did run streams side by side

    def test_a_reset_stream_fails_only_its_transfer(self):
        srv = self.server()
        paths = ["/gen/300000", "/reset", "/gen/200000"]
        r, bodies, connects = self.parallel(srv, paths, "--http3-only")
        self.assertEqual(r.returncode, 95, r.stderr)
        self.assertIn(b"HTTP/3 stream", r.stderr)
        self.assertEqual(bodies[0], pattern(300000))
        self.assertEqual(bodies[2], pattern(200000))
        self.assertEqual(srv.stats(self.pki)["connections"], 2)

    def test_a_transfer_ended_early_leaves_the_others_going(self):
        # The one over its size limit resets its own stream; the connection
        # goes on for the rest.
        srv = self.server()
        base = f"https://localhost:{srv.port}"
        out = tempfile.mkdtemp(prefix="h3par-")
        self.addCleanup(shutil.rmtree, out, True)
        r = run([VORP, "-s", "-S", "--cacert", self.pki.path("ca.pem"), "-Z", "--http3-only",
                 "-o", "a", f"{base}/gen/400000", "--next",
                 "--http3-only", "--cacert", self.pki.path("ca.pem"), "--max-filesize", "1000",
                 "-o", "b", f"{base}/gen/50000000", "--next",
                 "--http3-only", "--cacert", self.pki.path("ca.pem"),
                 "-o", "c", f"{base}/gen/300000"], cwd=out, timeout=60)
        self.assertEqual(r.returncode, 63, r.stderr)
        self.assertEqual(slurp(os.path.join(out, "a")), pattern(400000))
        self.assertEqual(slurp(os.path.join(out, "c")), pattern(300000))
        st = srv.stats(self.pki)
        self.assertEqual(st["connections"], 2)
        self.assertEqual(st["cancelled"], 1)  # the one that went, no other

    def test_an_early_final_answer_resets_the_body_not_cuts_it_short(self):
        # /early answers 413 after the head, and the body cannot finish
        # first (the server gives it no credit): the answer stands, our side
        # of the stream ends with a clean reset, never a FIN short of the
        # declared length, and the same connection carries the next URL.
        out = tempfile.mkdtemp(prefix="h3early-")
        self.addCleanup(shutil.rmtree, out, True)
        with open(os.path.join(out, "up"), "wb") as f:
            f.write(b"u" * 2000000)
        # -d goes with every URL, -T with the first only.
        for how in (["--data-binary", "@up"], ["-T", "up"]):
            with self.subTest(how[0]):
                srv = self.server()
                base = f"https://localhost:{srv.port}"
                r = run([VORP, "-s", "-S", "--cacert", self.pki.path("ca.pem"), "--http3-only",
                         *how, "-w", "[%{http_code} %{num_connects}]\n",
                         f"{base}/early", f"{base}/stats"], cwd=out, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                first, _, rest = r.stdout.partition(b"\n")
                self.assertEqual(first, b"no room for that[413 1]")
                stats, _, last = rest.rpartition(b"[")
                self.assertEqual(last, b"200 0]\n")
                st = {k: int(v) for k, v in (l.split() for l in stats.decode().splitlines())}
                self.assertEqual((st["connections"], st["early-reset"], st["early-fin"],
                                  st["cancelled"]), (1, 1, 0, 0), st)

    def test_a_lost_connection_fails_every_transfer_on_it(self):
        srv = self.server()
        out = tempfile.mkdtemp(prefix="h3par-")
        self.addCleanup(shutil.rmtree, out, True)
        args = []
        for i in range(3):
            args += ["-o", f"out{i}", f"https://localhost:{srv.port}/slow/100"]
        p = subprocess.Popen([VORP, "-s", "-S", "--cacert", self.pki.path("ca.pem"), "-Z",
                              "--http3-only", "-w", "%{exitcode}\n", *args], cwd=out,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(1.0)
        srv.close()
        stdout, stderr = p.communicate(timeout=60)
        # A dead server answers "port unreachable": QUIC's connection fails.
        self.assertEqual(stdout.split(), [b"96"] * 3, stderr)
        self.assertEqual(p.returncode, 96)


if __name__ == "__main__":
    unittest.main()
