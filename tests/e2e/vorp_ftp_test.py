"""ftp:// and ftps:// end to end: vorp against a real vsftpd (plain, explicit
and implicit TLS with a throwaway CA) for what real servers do, and against
the scripted server for odd and hostile replies. Files are checked byte for
byte on the server's disk."""

import hashlib
import os
import ssl
import tempfile
import time
import unittest

from ftpservers import ScriptedFtp, Vsftpd, make_certificate
from harness import (VORP, ScriptedServer, quiet_env, read_request, run,
                     vorp_capabilities)
from tunnelproxy import TunnelProxy


def vorp(args, cwd=None, timeout=60):
    return run([VORP] + args, env=quiet_env(), timeout=timeout, cwd=cwd)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def write_big(path, size):
    """A file of `size` bytes that is not all the same byte."""
    block = bytes(range(256)) * 4096
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:left])
            left -= len(block)


@unittest.skipUnless("ftp" in vorp_capabilities()[0], "built without FTP")
class VsftpdPlainTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Vsftpd()
        cls.files = {"hello.txt": b"hello\nworld\n", "dos.txt": b"one\r\ntwo\r\n", "sub/deep.bin": b"\x00\x01\r\n\xff",
                     "empty": b""}
        for name, data in cls.files.items():
            path = os.path.join(cls.srv.anon_root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        # A fixed time for -R and -z.
        os.utime(os.path.join(cls.srv.anon_root, "hello.txt"), (1700000000, 1700000000))

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorp-ftp-")

    def url(self, path, **kw):
        return self.srv.url(path, **kw)

    def test_downloads_listings_and_ranges(self):
        cases = [
            ([], "/hello.txt", b"hello\nworld\n"),
            ([], "/sub/deep.bin", b"\x00\x01\r\n\xff"),
            (["--ftp-method", "singlecwd"], "/sub/deep.bin", b"\x00\x01\r\n\xff"),
            (["--ftp-method", "nocwd"], "/sub/deep.bin", b"\x00\x01\r\n\xff"),
            # ASCII mode: the server's CRLF become LF.
            (["-B"], "/dos.txt", b"one\ntwo\n"),
            ([], "/dos.txt;type=a", b"one\ntwo\n"),
            ([], "/dos.txt", b"one\r\ntwo\r\n"),
            (["-r", "2-4"], "/hello.txt", b"llo"),
            (["-r", "6-"], "/hello.txt", b"world\n"),
            (["-r", "-3"], "/hello.txt", b"ld\n"),
            (["-l"], "/", b"dos.txt\r\nempty\r\nhello.txt\r\nsub\r\nupload\r\n"),
            (["-l"], "/sub/", b"deep.bin\r\n"),
            (["-P", "-"], "/hello.txt", b"hello\nworld\n"),
            (["-P", "127.0.0.1:0"], "/hello.txt", b"hello\nworld\n"),
            (["-P", "lo", "--disable-eprt"], "/sub/deep.bin", b"\x00\x01\r\n\xff"),
            (["--disable-epsv"], "/hello.txt", b"hello\nworld\n"),
        ]
        for args, path, want in cases:
            with self.subTest(args=args, path=path):
                r = vorp(["-sS", *args, self.url(path)])
                self.assertEqual(r.returncode, 0, r.stderr)
                if b"-l" in [a.encode() for a in args]:
                    self.assertEqual(sorted(r.stdout.split(b"\r\n")), sorted(want.split(b"\r\n")))
                else:
                    self.assertEqual(r.stdout, want)
        r = vorp(["-sS", self.url("/")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, rb"-rw-r--r-- .* 12 .* hello\.txt\r\n")

    def test_failures_and_their_codes(self):
        out = os.path.join(self.dir, "out")
        cases = [
            (["-o", out], "/missing.txt", 78),
            (["-o", out, "--max-filesize", "5"], "/hello.txt", 63),
            (["-o", out, "-Q", "BOGUS"], "/hello.txt", 21),
            (["-o", out, "-r", "20-30"], "/hello.txt", 36),
            (["-o", out], "/nodir/file", 9),
            (["-o", out, "--ssl-reqd"], "/hello.txt", 64),
            (["-o", out, "-P", "nosuchif0"], "/hello.txt", 30),
            (["-o", out, "-P", "127.0.0.1:70000"], "/hello.txt", 30),
        ]
        for args, path, code in cases:
            with self.subTest(args=args, path=path):
                r = vorp(["-sS", *args, self.url(path)])
                self.assertEqual(r.returncode, code, r.stderr)
                # Nothing was received: no output file, not even an empty one.
                self.assertFalse(os.path.exists(out))
        # An empty file is a file all the same.
        r = vorp(["-sS", "-o", out, self.url("/empty")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.path.getsize(out), 0)
        os.unlink(out)
        # A quote command failing after the transfer: the file came.
        r = vorp(["-sS", "-Q", "-BOGUS", self.url("/hello.txt")])
        self.assertEqual((r.returncode, r.stdout), (21, b"hello\nworld\n"), r.stderr)
        # One refused quote command may be let through.
        r = vorp(["-sS", "-Q", "*BOGUS", "-Q", "NOOP", "-Q", "+NOOP", "-Q", "-NOOP", self.url("/hello.txt")])
        self.assertEqual((r.returncode, r.stdout), (0, b"hello\nworld\n"), r.stderr)

    def test_anonymous_upload_append_and_refusal(self):
        src = os.path.join(self.dir, "up.txt")
        with open(src, "wb") as f:
            f.write(b"line one\nline two\n")
        r = vorp(["-sS", "-T", src, self.url("/upload/")])
        self.assertEqual(r.returncode, 0, r.stderr)
        stored = os.path.join(self.srv.anon_root, "upload", "up.txt")
        with open(stored, "rb") as f:
            self.assertEqual(f.read(), b"line one\nline two\n")
        r = vorp(["-sS", "--crlf", "-T", src, self.url("/upload/crlf.txt")])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.srv.anon_root, "upload", "crlf.txt"), "rb") as f:
            self.assertEqual(f.read(), b"line one\r\nline two\r\n")
        # The anonymous root is not writable: the server refuses the upload.
        r = vorp(["-sS", "-T", src, self.url("/up.txt")])
        self.assertEqual(r.returncode, 25, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.srv.anon_root, "up.txt")))

    def test_head_times_and_conditions(self):
        r = vorp(["-sS", "-I", self.url("/hello.txt")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Content-Length: 12\r\n", r.stdout)
        self.assertIn(b"Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n", r.stdout)
        out = os.path.join(self.dir, "timed")
        r = vorp(["-sS", "-R", "-o", out, self.url("/hello.txt")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(int(os.stat(out).st_mtime), 1700000000)
        # Not modified since a later time: nothing comes.
        r = vorp(["-sS", "-z", "Wed, 01 Jan 2025 00:00:00 GMT", self.url("/hello.txt")])
        self.assertEqual((r.returncode, r.stdout), (0, b""), r.stderr)
        r = vorp(["-sS", "-z", "Wed, 01 Jan 2020 00:00:00 GMT", self.url("/hello.txt")])
        self.assertEqual((r.returncode, r.stdout), (0, b"hello\nworld\n"), r.stderr)

    def test_resume_after_a_cut(self):
        big = os.path.join(self.srv.anon_root, "big.bin")
        write_big(big, 3_000_000)
        part = os.path.join(self.dir, "big.bin")
        with open(big, "rb") as f, open(part, "wb") as g:
            g.write(f.read(1_234_567))
        r = vorp(["-sS", "-C", "-", "-o", part, self.url("/big.bin")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(digest(part), digest(big))
        # Already complete: nothing more to fetch.
        r = vorp(["-sS", "-C", "-", "-o", part, self.url("/big.bin")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(digest(part), digest(big))

    def test_one_control_connection_for_several_transfers(self):
        urls = [self.url(p) for p in ("/hello.txt", "/sub/deep.bin", "/", "/hello.txt")]
        r = vorp(["-v", "-s", "-w", "%{ftp_entry_path}\\n", *urls])
        self.assertEqual(r.returncode, 0, r.stderr)
        err = r.stderr.decode()
        self.assertEqual(err.count("> USER "), 1, err)
        self.assertEqual(err.count("Re-using existing connection"), 3, err)
        # Back to the entry directory before the later paths.
        self.assertIn("> CWD sub", err)
        self.assertIn("> CWD /", err)
        self.assertEqual(r.stdout.count(b"/\n"), 4, r.stdout)

    def test_hundred_megabytes_down_and_up(self):
        if not self.srv.user_login:
            self.skipTest("needs root for the user login")
        size = 100 * 1024 * 1024
        src = os.path.join(self.srv.user_root, "large.bin")
        write_big(src, size)
        login = f"{self.srv.user}:{self.srv.password}"
        got = os.path.join(self.dir, "large.bin")
        r = vorp(["-sS", "-o", got, self.url("/large.bin", login=login)], timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(digest(got), digest(src))
        r = vorp(["-sS", "-T", got, "--ftp-create-dirs", self.url("/x/y/copy.bin", login=login)], timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(digest(os.path.join(self.srv.user_root, "x", "y", "copy.bin")), digest(src))
        os.unlink(src)


@unittest.skipUnless("ftp" in vorp_capabilities()[0], "built without FTP")
class VsftpdUserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Vsftpd()
        if not cls.srv.user_login:
            cls.srv.close()
            raise unittest.SkipTest("needs root for the user login")

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorp-ftp-")
        self.src = os.path.join(self.dir, "src.txt")
        with open(self.src, "wb") as f:
            f.write(b"0123456789")

    def test_logins(self):
        good = f"{self.srv.user}:{self.srv.password}"
        netrc = os.path.join(self.dir, "netrc")
        with open(netrc, "w") as f:
            f.write(f"machine 127.0.0.1 login {self.srv.user} password {self.srv.password}\n")
        cases = [
            (["-u", good], self.srv.url("/"), 0),
            ([], self.srv.url("/", login=good), 0),
            (["--netrc-file", netrc], self.srv.url("/"), 0),
            (["-u", self.srv.user + ":wrong"], self.srv.url("/"), 67),
            ([], self.srv.url("/", login="nobody:x"), 67),
        ]
        for args, url, code in cases:
            with self.subTest(args=args, url=url):
                r = vorp(["-sS", "-w", "%{ftp_entry_path}", *args, url])
                self.assertEqual(r.returncode, code, r.stderr)
                if code == 0:
                    self.assertTrue(r.stdout.endswith(b"/"), r.stdout)

    def test_uploads_create_dirs_append_and_resume(self):
        login = f"{self.srv.user}:{self.srv.password}"
        root = self.srv.user_root
        r = vorp(["-sS", "-T", self.src, self.srv.url("/a/b/f.txt", login=login)])
        self.assertEqual(r.returncode, 9, r.stderr)
        r = vorp(["-sS", "--ftp-create-dirs", "-T", self.src, self.srv.url("/a/b/f.txt", login=login)])
        self.assertEqual(r.returncode, 0, r.stderr)
        path = os.path.join(root, "a", "b", "f.txt")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"0123456789")
        r = vorp(["-sS", "-a", "-T", self.src, self.srv.url("/a/b/f.txt", login=login)])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"01234567890123456789")
        # Resume: the server has 4 bytes, the rest goes after them.
        with open(os.path.join(root, "r.txt"), "wb") as f:
            f.write(b"0123")
        os.chmod(os.path.join(root, "r.txt"), 0o666)  # the server writes as another user
        r = vorp(["-sS", "-C", "-", "-T", self.src, self.srv.url("/r.txt", login=login)])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(root, "r.txt"), "rb") as f:
            self.assertEqual(f.read(), b"0123456789")
        r = vorp(["-sS", "--create-file-mode", "0600", "-T", self.src, self.srv.url("/m.txt", login=login)])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.stat(os.path.join(root, "m.txt")).st_mode & 0o777, 0o600)


@unittest.skipUnless("ftp" in vorp_capabilities()[0], "built without FTP")
class VsftpdTlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.explicit = Vsftpd(tls="explicit")
        cls.implicit = Vsftpd(tls="implicit")
        for s in (cls.explicit, cls.implicit):
            with open(os.path.join(s.anon_root, "hello.txt"), "wb") as f:
                f.write(b"secret data\n")

    @classmethod
    def tearDownClass(cls):
        cls.explicit.close()
        cls.implicit.close()

    def test_explicit_and_implicit_tls(self):
        e, i = self.explicit, self.implicit
        cases = [
            (e, ["--ssl-reqd"], "ftp", "/hello.txt", b"secret data\n"),
            (e, ["--ssl-reqd", "-P", "-"], "ftp", "/hello.txt", b"secret data\n"),
            (e, ["--ssl"], "ftp", "/hello.txt", b"secret data\n"),
            (e, ["--ftp-ssl-control"], "ftp", "/hello.txt", b"secret data\n"),
            (e, ["--ssl-reqd", "-l"], "ftp", "/", b"hello.txt\r\nupload\r\n"),
            (i, [], "ftps", "/hello.txt", b"secret data\n"),
            (i, ["-P", "-", "-l"], "ftps", "/", b"hello.txt\r\nupload\r\n"),
        ]
        for srv, args, scheme, path, want in cases:
            with self.subTest(args=args, scheme=scheme, path=path):
                url = f"{scheme}://localhost:{srv.port}{path}"
                r = vorp(["-sS", "--cacert", srv.ca, *args, url])
                self.assertEqual((r.returncode, r.stdout), (0, want), r.stderr)
        # The certificate is checked as for HTTPS.
        for srv, scheme, args in ((e, "ftp", ["--ssl-reqd"]), (i, "ftps", [])):
            r = vorp(["-sS", *args, f"{scheme}://localhost:{srv.port}/hello.txt"])
            self.assertEqual(r.returncode, 60, r.stderr)

    def test_protected_uploads(self):
        src = os.path.join(tempfile.mkdtemp(prefix="vorp-ftp-"), "up.bin")
        write_big(src, 300_000)
        for srv, scheme, args in ((self.explicit, "ftp", ["--ssl-reqd"]), (self.implicit, "ftps", [])):
            with self.subTest(scheme=scheme):
                r = vorp(["-sS", "--cacert", srv.ca, *args, "-T", src,
                          f"{scheme}://localhost:{srv.port}/upload/"])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(digest(os.path.join(srv.anon_root, "upload", "up.bin")), digest(src))

    def test_clear_command_channel_after_login(self):
        # vsftpd has no CCC: a small server that ends TLS on it, and notes
        # which commands came protected and which in clear text.
        ca, cert, key = make_certificate(tempfile.mkdtemp(prefix="vorp-ftp-ccc-"))
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        seen = []

        def serve(conn, _server):
            sock, tls = conn, False
            f = sock.makefile("rb")
            sock.sendall(b"220 ready\r\n")
            while True:
                line = f.readline().decode().strip()
                if not line:
                    return
                seen.append((line, tls))
                verb = line.split(" ")[0]
                answers = {"AUTH": "234 go", "USER": "230 in", "PBSZ": "200 ok", "PROT": "200 ok",
                           "CCC": "200 clear", "PWD": '257 "/"', "TYPE": "200 ok", "MDTM": "213 20240102030405",
                           "SIZE": "213 7", "QUIT": "221 bye"}
                sock.sendall((answers.get(verb, "502 no") + "\r\n").encode())
                if verb == "AUTH":
                    sock = ctx.wrap_socket(conn, server_side=True)
                    f, tls = sock.makefile("rb"), True
                elif verb == "CCC":
                    sock = sock.unwrap()
                    f, tls = sock.makefile("rb"), False
                elif verb == "QUIT":
                    return

        with ScriptedServer(serve) as srv:
            r = vorp(["-sS", "-I", "--ssl-reqd", "--ftp-ssl-ccc", "--cacert", ca,
                      f"ftp://localhost:{srv.port}/f"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b"Content-Length: 7\r\n", r.stdout)
            got = dict(seen)
            self.assertEqual([got.get(c) for c in ("AUTH TLS", "USER anonymous", "CCC", "PWD", "SIZE f")],
                             [False, True, True, False, False], seen)

    def test_protected_data_connections_on_the_wire(self):
        srv = self.explicit
        r = vorp(["-v", "-sS", "--cacert", srv.ca, "--ssl-reqd", f"ftp://localhost:{srv.port}/hello.txt",
                  f"ftp://localhost:{srv.port}/hello.txt"])
        self.assertEqual(r.returncode, 0, r.stderr)
        err = r.stderr.decode()
        self.assertIn("> AUTH TLS", err)
        self.assertIn("> PROT P", err)
        self.assertEqual(err.count("> AUTH TLS"), 1, err)  # the second transfer reuses the login
        self.assertEqual(r.stdout, b"secret data\n" * 2)
        with open(srv.log, errors="replace") as f:
            log = f.read()
        self.assertIn('"PROT P"', log)


@unittest.skipUnless("ftp" in vorp_capabilities()[0], "built without FTP")
class ScriptedFtpTest(unittest.TestCase):
    def test_odd_but_valid_replies(self):
        files = {"f.txt": b"content"}
        cases = [
            ({"greeting": b"220-welcome\r\n220-second line\r\n220 ready\r\n"}, []),
            ({"refuse_epsv": True}, []),
            ({"trickle": True}, []),
            # A 227 naming another address: the control connection's host is used.
            ({"pasv_address": "127.0.0.2", "refuse_epsv": True}, []),
            ({"replies": {"SIZE": b"500 what\r\n"}}, []),
        ]
        for kw, args in cases:
            with self.subTest(kw=kw), ScriptedFtp(files=files, **kw) as srv:
                r = vorp(["-sS", *args, srv.url("/f.txt")])
                self.assertEqual((r.returncode, r.stdout), (0, b"content"), r.stderr)

    def test_hostile_replies_fail_cleanly(self):
        files = {"f.txt": b"content"}
        cases = [
            ({"replies": {"USER": b"garbage here\r\n"}}, [], 8),
            ({"greeting": b"421 go away\r\n"}, [], 8),
            ({"replies": {"PASV": b"227 nothing to see\r\n"}}, ["--disable-epsv"], 14),
            ({"replies": {"EPSV": b"229 (|||99999|)\r\n", "PASV": b"500 no\r\n"}}, [], 13),
            ({"pasv_address": "127.0.0.2", "refuse_epsv": True}, ["--no-ftp-skip-pasv-ip"], 7),
            ({"never_connect": True}, ["-P", "-", "--connect-timeout", "1"], 12),
            ({"replies": {"TYPE": b"500 no types\r\n"}}, [], 17),
            ({"replies": {"RETR": b"421 shutting down\r\n"}}, [], 19),
        ]
        for kw, args, code in cases:
            with self.subTest(kw=kw, args=args), ScriptedFtp(files=files, **kw) as srv:
                r = vorp(["-sS", *args, srv.url("/f.txt")], timeout=30)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(r.stdout, b"")

    def test_silent_data_connection_times_out(self):
        with ScriptedFtp(files={"f.txt": b"x"}, silent_data=True) as srv:
            start = time.monotonic()
            r = vorp(["-sS", "-m", "2", srv.url("/f.txt")], timeout=30)
            self.assertEqual(r.returncode, 28, r.stderr)
            self.assertLess(time.monotonic() - start, 10)

    def test_password_redacted_in_the_trace_only(self):
        with ScriptedFtp(files={"f.txt": b"x"}, users={"ann": "pw-secret"}) as srv:
            trace = os.path.join(tempfile.mkdtemp(prefix="vorp-ftp-"), "trace")
            r = vorp(["-sS", "--trace-ascii", trace, "-u", "ann:pw-secret", srv.url("/f.txt")])
            self.assertEqual((r.returncode, r.stdout), (0, b"x"), r.stderr)
            with open(trace, "rb") as f:
                text = f.read()
            self.assertIn(b"PASS [redacted]", text)
            self.assertNotIn(b"pw-secret", text)
            self.assertIn("PASS pw-secret", srv.commands)

    def test_data_connections_take_the_same_proxy(self):
        # The greeting may come in the proxy's answer: it must not be lost.
        for kind, args in (("socks5", ["--socks5"]), ("connect", ["-p", "-x"])):
            for along in (False, True):
                with self.subTest(kind=kind, greeting_along=along), \
                        ScriptedFtp(files={"f.txt": b"via proxy"}) as srv, \
                        TunnelProxy(kind, greeting_from=srv.port if along else None) as proxy:
                    r = vorp(["-sS", *args, f"127.0.0.1:{proxy.port}", srv.url("/f.txt")], timeout=30)
                    self.assertEqual((r.returncode, r.stdout), (0, b"via proxy"), r.stderr)
                    self.assertEqual(len(proxy.targets), 2, proxy.targets)
                    self.assertEqual(proxy.targets[0][1], srv.port)
                    self.assertNotEqual(proxy.targets[1][1], srv.port)

    def test_http_proxy_without_tunnel_fetches_the_url(self):
        got = []

        def proxy(conn, _server):
            got.append(read_request(conn))
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nfrom ftp!")

        with ScriptedServer(proxy) as srv:
            r = vorp(["-sS", "-x", f"http://127.0.0.1:{srv.port}", "ftp://ftp.example.invalid/pub/f.txt"])
            self.assertEqual((r.returncode, r.stdout), (0, b"from ftp!"), r.stderr)
            self.assertTrue(got[0].startswith(b"GET ftp://ftp.example.invalid:21/pub/f.txt HTTP/1.1\r\n"), got)

    def test_control_connection_kept_then_quit(self):
        with ScriptedFtp(files={"a": b"1", "d/b": b"2"}) as srv:
            r = vorp(["-sS", srv.url("/a"), srv.url("/d/b"), srv.url("/a")])
            self.assertEqual((r.returncode, r.stdout), (0, b"121"), r.stderr)
            self.assertEqual(srv.connections, 1)
            for _ in range(50):  # the server thread logs the last command
                if srv.commands[-1:] == ["QUIT"]:
                    break
                time.sleep(0.05)
            self.assertEqual(srv.commands.count("USER anonymous"), 1, srv.commands)
            self.assertEqual(srv.commands[-1], "QUIT", srv.commands)
        # Parallel transfers share control connections up to the limit.
        files = {f"f{i}": b"%d" % i for i in range(1, 13)}
        with ScriptedFtp(files=files) as srv:
            out = tempfile.mkdtemp(prefix="vorp-ftp-")
            r = vorp(["-sS", "-Z", "--parallel-max", "3", "-o", os.path.join(out, "#1"),
                      srv.url("/f[1-12]")])
            self.assertEqual(r.returncode, 0, r.stderr)
            for i in range(1, 13):
                with open(os.path.join(out, str(i)), "rb") as f:
                    self.assertEqual(f.read(), b"%d" % i)
            self.assertLessEqual(srv.connections, 3)
        # A different login gets a connection of its own.
        with ScriptedFtp(files={"a": b"1"}, users={"anonymous": None, "ann": "pw"}) as srv:
            r = vorp(["-sS", srv.url("/a"), srv.url("/a").replace("ftp://", "ftp://ann:pw@")])
            self.assertEqual((r.returncode, r.stdout), (0, b"11"), r.stderr)
            self.assertEqual(srv.connections, 2)

    def test_line_breaks_cannot_inject_commands(self):
        with ScriptedFtp(files={"f.txt": b"x"}) as srv:
            r = vorp(["-sS", srv.url("/f.txt%0D%0ADELE%20f.txt")])
            self.assertEqual(r.returncode, 3, r.stderr)
            self.assertFalse(any(c.startswith("DELE") for c in srv.commands), srv.commands)


if __name__ == "__main__":
    unittest.main()
