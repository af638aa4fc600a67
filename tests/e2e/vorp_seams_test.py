"""Options that reach the transfer: what a scripted loopback server sees for
each setting the tool passes on, and what the tool makes of odd replies
(held-back headers, -D %, the progress bar's line end, -J names)."""

import base64
import gzip
import os
import shutil
import socket
import stat
import subprocess
import tempfile
import unittest

from ftpservers import ScriptedFtp
import sshserver
from harness import VORP, ScriptedServer, quiet_env, run, vorp_capabilities, vorp_has
from httpserver import HttpServer, parse_head
from tftpservers import RRQ, ScriptedTftp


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


class FtpSeamsTest(unittest.TestCase):
    """Each FTP option as the commands a scripted FTP server receives."""

    @unittest.skipUnless("ftp" in vorp_capabilities()[0], "built without FTP")
    def test_ftp_settings_reach_the_wire(self):
        work = tempfile.mkdtemp(prefix="vorp-seams-ftp-")
        src = os.path.join(work, "up")
        with open(src, "wb") as f:
            f.write(b"data")
        files = {"d/e/f": b"0123456789", "d/x": b"1"}
        login = {"PASS": b"332 need an account\r\n", "ACCT": b"230 in\r\n"}
        alt = {"USER": b"530 not you\r\n", "XUSR": b"230 in\r\n"}
        # (options, URL path, server replies, commands in this order, commands
        # never sent); a login the scripted server does not know ends in 9, an
        # unknown listing command in 19, after the commands looked for.
        cases = [
            ([], "/d/e/f", {}, ["USER anonymous", "CWD d", "CWD e", "TYPE I", "SIZE f", "EPSV", "RETR f"], ["PASV"]),
            (["--ftp-method", "singlecwd"], "/d/e/f", {}, ["CWD d/e", "RETR f"], ["CWD d"]),
            (["--ftp-method", "nocwd"], "/d/e/f", {}, ["RETR d/e/f"], ["CWD d/e", "CWD d"]),
            (["-u", "ann:pw"], "/d/x", {}, ["USER ann", "PASS pw"], ["USER anonymous"]),
            (["--ftp-account", "acct1"], "/d/x", login, ["PASS vorp@", "ACCT acct1"], [], 9),
            (["--ftp-alternative-to-user", "XUSR ann"], "/d/x", alt, ["USER anonymous", "XUSR ann"], [], 9),
            (["--ftp-pret"], "/d/x", {"PRET": b"200 ok\r\n"}, ["PRET RETR x", "EPSV"], []),
            (["--disable-epsv"], "/d/x", {}, ["PASV", "RETR x"], ["EPSV"]),
            (["-P", "127.0.0.1"], "/d/x", {}, ["RETR x"], ["EPSV", "PASV"]),
            (["-B"], "/d/x", {}, ["TYPE A", "RETR x"], ["TYPE I"]),
            (["-C", "3"], "/d/e/f", {}, ["REST 3", "RETR f"], []),
            (["-r", "2-5"], "/d/e/f", {}, ["REST 2", "RETR f"], []),
            (["-R"], "/d/x", {}, ["MDTM x", "RETR x"], []),
            (["-l"], "/d/", {}, ["CWD d", "NLST"], ["LIST"]),
            ([], "/d/", {}, ["CWD d", "LIST"], ["NLST"]),
            (["-X", "MLSD"], "/d/", {}, ["MLSD"], ["LIST"], 19),
            (["-Q", "NOOP", "-Q", "+SITE pre", "-Q", "-SITE post"], "/d/x", {},
             ["NOOP", "CWD d", "EPSV", "SITE pre", "RETR x", "SITE post"], []),
            (["--ssl"], "/d/x", {}, ["AUTH TLS", "USER anonymous", "RETR x"], ["PBSZ 0"]),
            (["-T", src], "/d/up", {}, ["CWD d", "STOR up"], ["APPE up"]),
            (["-a", "-T", src], "/d/up", {}, ["APPE up"], ["STOR up"]),
            (["--ftp-create-dirs", "-T", src], "/n/up", {}, ["CWD n", "MKD n", "CWD n", "STOR up"], []),
            (["--create-file-mode", "0600", "-T", src], "/d/up", {}, ["STOR up", "SITE CHMOD 600 up"], []),
        ]
        for args, path, replies, want, never, *code in cases:
            with self.subTest(args=args, path=path), ScriptedFtp(files=files, replies=replies,
                                                                 users={"anonymous": None, "ann": "pw"}) as srv:
                r = run([VORP, "-sS", *args, srv.url(path)], cwd=work)
                self.assertEqual(r.returncode, code[0] if code else 0, r.stderr)
                got = list(srv.commands)
                at = 0
                for cmd in want:
                    self.assertIn(cmd, got[at:], got)
                    at = got.index(cmd, at) + 1
                for cmd in never:
                    self.assertNotIn(cmd, got)
                if args[:2] == ["-P", "127.0.0.1"]:
                    self.assertTrue(any(c.startswith("EPRT |1|127.0.0.1|") for c in got), got)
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
def mail_server(kind):
    """A mail server that agrees to everything and keeps every line it
    receives: "smtp" (EHLO offers AUTH PLAIN XOAUTH2), "imap" or "pop3"."""
    lines = []

    def handler(conn, _srv):
        f = conn.makefile("rb")
        say = conn.sendall
        say({"smtp": b"220 hi\r\n", "imap": b"* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n",
             "pop3": b"+OK hi\r\n"}[kind])
        literal = 0
        while True:
            line = f.readline()
            if not line:
                return
            lines.append(line.rstrip(b"\r\n"))
            word = line.split(b" ", 2)
            if kind == "smtp":
                verb = word[0].upper().strip()
                if verb == b"EHLO":
                    say(b"250-x\r\n250-AUTH PLAIN XOAUTH2\r\n250 SIZE\r\n")
                elif verb == b"DATA":
                    say(b"354 go\r\n")
                    while f.readline() not in (b".\r\n", b""):
                        pass
                    say(b"250 stored\r\n")
                elif verb == b"QUIT":
                    say(b"221 bye\r\n")
                    return
                else:
                    say(b"235 ok\r\n" if verb == b"AUTH" else b"250 ok\r\n")
            elif kind == "imap":
                tag = word[0]
                if line.rstrip().endswith(b"}"):
                    literal = int(line.rstrip()[:-1].rsplit(b"{", 1)[1])
                    say(b"+ go\r\n")
                    lines.append(f.read(literal))
                    f.readline()
                say(tag + b" OK done\r\n")
                if len(word) > 1 and word[1].upper().strip() == b"LOGOUT":
                    return
            else:
                verb = word[0].upper().strip()
                if verb in (b"CAPA",):
                    say(b"+OK\r\nUSER\r\n.\r\n")
                elif verb == b"QUIT":
                    say(b"+OK bye\r\n")
                    return
                elif verb in (b"RETR", b"TOP") or (verb == b"LIST" and len(word) == 1):
                    say(b"+OK\r\nbody\r\n.\r\n")
                else:
                    say(b"+OK 1 2\r\n")

    return ScriptedServer(handler), lines


@unittest.skipUnless("smtp" in vorp_capabilities()[0], "built without the mail protocols")
class MailSeamsTest(unittest.TestCase):
    def talk(self, kind, path, args, stdin=b""):
        srv, lines = mail_server(kind)
        with srv:
            r = run([VORP, "-sS", *args, f"{kind}://127.0.0.1:{srv.port}{path}"], stdin=stdin)
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        return lines

    def test_mail_settings_reach_the_wire(self):
        plain = lambda authz, user, pw: b"AUTH PLAIN " + base64.b64encode(f"{authz}\0{user}\0{pw}".encode())
        msg = ["-T", "-"]
        cases = [
            ("smtp", "/name.example", ["--mail-rcpt", "b@x"] + msg, b"EHLO name.example"),
            ("smtp", "/", ["--mail-from", "a@x", "--mail-rcpt", "b@x"] + msg, b"MAIL FROM:<a@x>"),
            ("smtp", "/", ["--mail-rcpt", "b@x", "--mail-rcpt", "c@x"] + msg, b"RCPT TO:<c@x>"),
            ("smtp", "/", ["--mail-rcpt", "b@x", "-u", "u:p", "--mail-auth", "m@x", "--login-options",
                           "AUTH=PLAIN"] + msg, b"MAIL FROM:<> AUTH=m@x"),
            ("smtp", "/", ["--mail-rcpt", "b@x", "-u", "u:p", "--login-options", "AUTH=PLAIN",
                           "--sasl-ir", "--sasl-authzid", "boss"] + msg, plain("boss", "u", "p")),
            ("smtp", "/", ["--mail-rcpt", "b@x", "-u", "u:", "--oauth2-bearer", "tok",
                           "--login-options", "AUTH=XOAUTH2", "--sasl-ir"] + msg,
             b"AUTH XOAUTH2 " + base64.b64encode(b"user=u\x01auth=Bearer tok\x01\x01")),
            ("smtp", "/", ["--mail-rcpt", "b@x", "-X", "EXPN"], b"EXPN b@x"),
            ("imap", "/Box", ["-T", "-", "--upload-flags", "answered,draft,-seen"], b"A1 APPEND \"Box\" (\\Answered \\Draft) {3}"),
            ("imap", "/Box", ["-X", "FETCH 1 FLAGS"], b"A2 FETCH 1 FLAGS"),
            ("imap", "/", ["-u", "u:p", "--login-options", "AUTH=+LOGIN"], b"A1 LOGIN \"u\" \"p\""),
            ("pop3", "/3", ["-l"], b"LIST 3"),
            ("pop3", "/3", ["-I"], b"TOP 3 0"),
            ("pop3", "/3", ["-X", "DELE"], b"DELE 3"),
            ("pop3", "/", ["-u", "u:p", "--login-options", "AUTH=+LOGIN"], b"PASS p"),
        ]
        for kind, path, args, want in cases:
            with self.subTest(args=args):
                lines = self.talk(kind, path, args, stdin=b"hi\n")
                self.assertIn(want, lines)
class SmallProtocolSeamsTest(unittest.TestCase):
    """The TFTP and TELNET options, seen in what a scripted server receives."""

    def test_tftp_options_reach_the_request(self):
        cases = [
            (["--tftp-blksize", "1024"], {"tsize": "0", "blksize": "1024"}),
            (["--tftp-blksize", "65464"], {"tsize": "0", "blksize": "65464"}),
            (["--tftp-no-options"], {}),
        ]
        for args, options in cases:
            with self.subTest(args=args), ScriptedTftp(lambda s: s.serve_blocks(b"x")) as srv:
                r = run([VORP, "-sS", *args, f"tftp://127.0.0.1:{srv.port}/f"])
                self.assertEqual((r.returncode, r.stdout), (0, b"x"), r.stderr)
                self.assertEqual(srv.requests, [(RRQ, ("f", "octet", options))])

    def test_telnet_options_reach_the_answers(self):
        got = []

        def server(conn, _server):
            conn.sendall(b"\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0")  # DO TTYPE, SEND
            data = b""
            conn.settimeout(5)
            while b"\xff\xf0" not in data:
                chunk = conn.recv(100)
                if not chunk:
                    break
                data += chunk
            got.append(data)

        with ScriptedServer(server) as srv:
            r = run([VORP, "-sS", "-t", "TTYPE=dumb", f"telnet://127.0.0.1:{srv.port}"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b"\xff\xfa\x18\x00dumb\xff\xf0", got[0])


if __name__ == "__main__":
    unittest.main()
