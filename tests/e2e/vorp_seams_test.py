"""Options that reach the transfer: what a scripted loopback server sees for
each setting the tool passes on, and what the tool makes of odd replies
(held-back headers, -D %, the progress bar's line end, -J names)."""

import gzip
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

import sshserver
from harness import VORP, quiet_env, run, vorp_capabilities, vorp_has
from httpserver import HttpServer, parse_head


def Server(reply):
    """Answers every request with `reply` (bytes) and keeps the requests."""
    return HttpServer(lambda _req: reply)


def ok(body=b"ok", extra=b""):
    return (b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n" % len(body) + extra +
            b"\r\n" + body)


class SeamsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorp-seams-")

    def fetch(self, args, reply=None, path="/p", env=None):
        with Server(reply if reply is not None else ok()) as srv:
            url = f"http://127.0.0.1:{srv.port}{path}"
            r = run([VORP, *args, url], env={"COLUMNS": "60", **(env or {})}, cwd=self.dir)
            return srv.heads, r

    def test_request_settings_reach_the_wire(self):
        date = "Sun, 06 Nov 1994 08:49:37 GMT"
        cases = [
            (["-X", "PUT"], "PUT", "/p", {}),
            (["-X", "PROPFIND", "-d", "x"], "PROPFIND", "/p", {}),
            (["-z", date], "GET", "/p", {"if-modified-since": [date]}),
            (["-z", "-" + date], "GET", "/p", {"if-unmodified-since": [date]}),
            (["--path-as-is"], "GET", "/a/../b", {}),
            ([], "GET", "/b", {}),
        ]
        for args, method, target, headers in cases:
            with self.subTest(args=args):
                path = "/p" if target == "/p" else "/a/../b"
                heads, r = self.fetch(["-s", "-S", *args], path=path)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(len(heads), 1)
                m, t, h = parse_head(heads[0])
                self.assertEqual((m, t), (method, target))
                for name, value in headers.items():
                    self.assertEqual(h.get(name), value)

    def test_custom_method_comments(self):
        _, r = self.fetch(["-v", "-X", "post", "-d", "x"], env={"COLUMNS": "300"})
        self.assertIn("Note: Unnecessary use of -X or --request, POST is already inferred.",
                      r.stderr.decode())
        _, r = self.fetch(["-s", "-X", "HEAD"], ok(b""))
        self.assertEqual(r.stderr, b"")
        _, r = self.fetch(["-X", "HEAD"], ok(b""), env={"COLUMNS": "300"})
        self.assertIn("Warning: Setting custom HTTP method to HEAD with -X/--request may not work",
                      r.stderr.decode())

    @unittest.skipUnless(vorp_has("libz"), "built without zlib")
    def test_body_decoding(self):
        packed = gzip.compress(b"plain text")
        reply = ok(packed, b"Content-Encoding: gzip\r\n")
        _, r = self.fetch(["-s", "-S", "--compressed"], reply)
        self.assertEqual((r.returncode, r.stdout), (0, b"plain text"), r.stderr.decode())
        _, r = self.fetch(["-s", "-S", "--compressed", "--raw"], reply)
        self.assertEqual((r.returncode, r.stdout), (0, packed), r.stderr.decode())

    def test_body_length(self):
        # A wrong length is believed unless told otherwise.
        short = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhello"
        _, r = self.fetch(["-s", "-S"], short)
        self.assertEqual(r.stdout, b"he")
        _, r = self.fetch(["-s", "-S", "--ignore-content-length"], short)
        self.assertEqual((r.returncode, r.stdout), (0, b"hello"), r.stderr.decode())

    def test_user_name_in_url_refused(self):
        with Server(ok()) as srv:
            r = run([VORP, "-s", "--disallow-username-in-url", f"http://me@127.0.0.1:{srv.port}/"])
            self.assertNotEqual(r.returncode, 0)
            self.assertEqual(srv.heads, [])
            r = run([VORP, "-s", f"http://me@127.0.0.1:{srv.port}/"])
            self.assertEqual((r.returncode, r.stdout), (0, b"ok"))

    def test_dump_headers_to_the_error_stream(self):
        _, r = self.fetch(["-s", "-D", "%"])
        self.assertEqual(r.stdout, b"ok")
        self.assertTrue(r.stderr.startswith(b"HTTP/1.1 200 OK\r\n"), r.stderr)
        # "--stderr -" moves them along with the messages.
        _, r = self.fetch(["-s", "--stderr", "-", "-D", "%"])
        self.assertEqual(r.stderr, b"")
        self.assertEqual(r.stdout, ok()[:-2] + b"ok")

    def test_headers_kept_for_a_file_without_body(self):
        # -J holds the shown headers back until the name is known; with no
        # body and no name they still reach the file named from the URL.
        for extra in [b"", b"Content-Disposition: attachment; filename=\"named\"\r\n"]:
            with self.subTest(extra=extra):
                reply = b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + extra + b"\r\n"
                _, r = self.fetch(["-s", "-S", "-I", "-i", "-J", "-O"], reply, path="/fallback")
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(os.listdir(self.dir), ["named" if extra else "fallback"])
                with open(os.path.join(self.dir, os.listdir(self.dir)[0]), "rb") as f:
                    self.assertEqual(f.read(), reply)
                os.remove(os.path.join(self.dir, os.listdir(self.dir)[0]))

    def test_progress_bar_line_ends_only_when_drawn(self):
        # Unknown size and over at once: nothing drawn, so no line end.
        unsized = b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello"
        _, r = self.fetch(["-#", "-o", "out"], unsized)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        _, r = self.fetch(["-#", "-o", "out"], ok(b"hello"))
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stderr.endswith(b" 100.0%\n"), r.stderr)
        self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)

    def test_server_name_control_characters_replaced(self):
        reply = ok(b"x", b"Content-Disposition: attachment; filename=\"a\x1b]0;t\x07b.txt\"\r\n")
        _, r = self.fetch(["-s", "-S", "-J", "-O"], reply)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(os.listdir(self.dir), ["a_]0;t_b.txt"])


class SshSeamsTest(unittest.TestCase):
    """The SSH group: each option as the OpenSSH server (its log, the files
    it wrote) saw it."""

    @classmethod
    def setUpClass(cls):
        reason = sshserver.available() or (
            None if "sftp" in vorp_capabilities()[0] else "vorp is built without SSH")
        if reason:
            raise unittest.SkipTest(reason)
        cls.sshd = sshserver.Sshd(log_level="DEBUG1")

    @classmethod
    def tearDownClass(cls):
        cls.sshd.close()

    def test_ssh_options_reach_the_server(self):
        env = quiet_env()
        home = env["HOME"]
        os.makedirs(os.path.join(home, ".ssh"))
        known = self.sshd.known_hosts(path=os.path.join(home, ".ssh", "known_hosts"))
        work = tempfile.mkdtemp(prefix="vorp-seams-ssh-")
        self.addCleanup(shutil.rmtree, work, True)
        self.addCleanup(shutil.rmtree, home, True)
        src = os.path.join(work, "src")
        with open(src, "wb") as f:
            f.write(b"0123456789")
        locked = sshserver.keygen(os.path.join(work, "locked"), passphrase="pp")
        with open(self.sshd.authorized, "a") as f:
            f.write(sshserver.read_text(locked + ".pub"))
        key = self.sshd.client_key
        client_fp = subprocess_fp(key + ".pub")
        locked_fp = subprocess_fp(locked + ".pub")
        url = f"sftp://127.0.0.1:{self.sshd.port}{work}"
        fp = self.sshd.fingerprint()[len("SHA256:"):]
        # (args, path, what the server's log gains, or a check on the work dir)
        rows = [
            (["--key", key], "/src", f"Accepted publickey for {self.sshd.user} from 127.0.0.1", None),
            (["--key", key, "--pubkey", key + ".pub"], "/src", client_fp, None),
            (["--key", locked, "--pass", "pp"], "/src", locked_fp, None),
            (["--key", key, "--compressed-ssh"], "/src", "compression: zlib@openssh.com", None),
            (["--key", key, "--hostpubsha256", fp], "/src", "Accepted publickey", None),
            (["--key", key, "--hostpubmd5", self.sshd.md5()], "/src", "Accepted publickey", None),
            (["--key", key, "-T", src, "--create-file-mode", "0604"], "/up1", None,
             lambda: stat.S_IMODE(os.stat(os.path.join(work, "up1")).st_mode) == 0o604),
            (["--key", key, "-T", src, "--ftp-create-dirs"], "/d1/d2/up", None,
             lambda: os.path.exists(os.path.join(work, "d1", "d2", "up"))),
            (["--key", key, "-Q", f"mkdir {work}/q1"], "/src", None,
             lambda: os.path.isdir(os.path.join(work, "q1"))),
            (["--key", key, "-Q", f"-rename {work}/q1 {work}/q2"], "/src", None,
             lambda: os.path.isdir(os.path.join(work, "q2"))),
        ]
        for args, path, log_gains, check in rows:
            with self.subTest(args=args):
                before = len(self.sshd.log_text())
                r = run([VORP, "-s", "-S", "-o", os.devnull, *args, url + path], env=env)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                if log_gains:
                    self.assertIn(log_gains, self.sshd.log_text()[before:])
                if check:
                    self.assertTrue(check())
        # Pins that do not match, and a known-hosts file that does not list
        # the server: the connection ends before any login.
        open(known, "w").close()
        for args in (["--hostpubsha256", "A" * 43], ["--hostpubmd5", "0" * 32], []):
            with self.subTest(args=args):
                before = len(self.sshd.log_text())
                r = run([VORP, "-s", "--key", key, *args, url + "/src"], env=env)
                self.assertEqual(r.returncode, 60)
                self.assertNotIn("Accepted publickey", self.sshd.log_text()[before:])
        # -k leaves the known-hosts file out.
        r = run([VORP, "-s", "-k", "--key", key, url + "/src"], env=env)
        self.assertEqual((r.returncode, r.stdout), (0, b"0123456789"))


def subprocess_fp(pub):
    out = subprocess.run([sshserver.SSH_KEYGEN, "-l", "-E", "sha256", "-f", pub],
                         stdout=subprocess.PIPE, check=True).stdout
    return out.split()[1].decode()


if __name__ == "__main__":
    unittest.main()
