"""SMTP, IMAP and POP3 end to end: Debian's dovecot (IMAP, POP3, STARTTLS,
implicit TLS, SASL) with a Maildir of known messages, an aiosmtpd server
that stores what it accepts, and scripted servers for hostile replies.
Fetched messages are compared with the Maildir's files, sent ones with what
the server stored, byte for byte."""

import base64
import email
import email.policy
import os
import re
import socket
import tempfile
import time
import unittest

from harness import VORP, ScriptedServer, quiet_env, run, vorp_capabilities
from mailservers import (PASSWORD, USER, Dovecot, SmtpServer, dovecot_available, message,
                         smtp_available)

CREDS = f"{USER}:{PASSWORD}"
MAIL_BUILT = "imap" in vorp_capabilities()[0]


def vorp(args, stdin=b"", timeout=60):
    return run([VORP, "-sS", *args], stdin=stdin, env=quiet_env(), timeout=timeout)


def secrets_shown(text):
    """Whether a trace holds the password, plainly or in base64 forms."""
    forms = [PASSWORD, base64.b64encode(f"\0{USER}\0{PASSWORD}".encode()).decode(),
             base64.b64encode(PASSWORD.encode()).decode()]
    return [f for f in forms if f in text]


class DovecotCase(unittest.TestCase):
    """One dovecot with three messages for the class; `scheme` is its
    protocol."""

    scheme = None

    @classmethod
    def setUpClass(cls):
        cls.msgs = [message(1), message(2, 3000), message(3, 70000)]
        cls.d = Dovecot(cls.msgs)

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def url(self, path="/", scheme=None):
        return self.d.url(scheme or self.scheme, path)


@unittest.skipUnless(MAIL_BUILT and dovecot_available(), "no mail protocols or no dovecot")
class ImapTest(DovecotCase):
    scheme = "imap"

    def test_fetches_messages_as_stored(self):
        for uid in (1, 2, 3):
            with self.subTest(uid=uid):
                r = vorp(["-u", CREDS, self.url(f"/INBOX;UID={uid}")])
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(r.stdout, self.d.stored[uid - 1])

    def test_url_forms(self):
        head = self.msgs[1].split(b"\r\n\r\n")[0] + b"\r\n\r\n"
        cases = [
            ("/", None, b'* LIST (\\HasNoChildren) "." INBOX\r\n'),
            ("/INBOX?SUBJECT%20%22test%202%22", None, b"* SEARCH 2\r\n"),
            ("/INBOX?ALL", None, b"* SEARCH 1 2 3\r\n"),
            ("/INBOX/;UID=2/;SECTION=HEADER", None, head),
            ("/INBOX;UID=2;PARTIAL=0.20", None, self.msgs[1][:20]),
            ("/INBOX;UID=2;PARTIAL=10.5", None, self.msgs[1][10:15]),
        ]
        for path, _, want in cases:
            with self.subTest(path=path):
                r = vorp(["-u", CREDS, self.url(path)])
                self.assertEqual((r.returncode, r.stdout), (0, want), r.stderr.decode())
        # Selecting a mailbox shows what SELECT told.
        r = vorp(["-u", CREDS, self.url("/INBOX")])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn(b"* 3 EXISTS\r\n", r.stdout)
        self.assertRegex(r.stdout, rb"\* OK \[UIDVALIDITY \d+\]")

    def test_uidvalidity_and_missing_things(self):
        r = vorp(["-u", CREDS, self.url("/INBOX")])
        validity = int(re.search(rb"UIDVALIDITY (\d+)", r.stdout).group(1))
        r = vorp(["-u", CREDS, self.url(f"/INBOX;UIDVALIDITY={validity};UID=1")])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        cases = [
            (f"/INBOX;UIDVALIDITY={validity + 1};UID=1", 78),
            ("/INBOX;UID=99", 78),
            ("/Nowhere", 78),
            ("/INBOX;UID=x", 3),
            ("/INBOX;FOO=1", 3),
        ]
        for path, code in cases:
            with self.subTest(path=path):
                r = vorp(["-u", CREDS, self.url(path)])
                self.assertEqual(r.returncode, code, r.stderr.decode())
                self.assertEqual(r.stdout, b"")

    def test_custom_commands(self):
        r = vorp(["-u", CREDS, "-X", "EXAMINE INBOX", self.url()])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn(b"* 3 EXISTS\r\n", r.stdout)
        r = vorp(["-u", CREDS, "-X", "STATUS INBOX (MESSAGES)", self.url()])
        self.assertEqual(r.stdout, b"* STATUS INBOX (MESSAGES 3)\r\n", r.stderr.decode())
        # A command the server refuses.
        r = vorp(["-u", CREDS, "-X", "NONSENSE", self.url()])
        self.assertEqual(r.returncode, 8, r.stderr.decode())

    def test_logins(self):
        # Default: the strongest offered; named mechanisms; the LOGIN command.
        cases = [
            ([], "SCRAM-SHA-256"),
            (["--login-options", "AUTH=CRAM-MD5"], "CRAM-MD5"),
            (["--login-options", "AUTH=PLAIN", "--sasl-ir"], "PLAIN"),
            (["--login-options", "AUTH=LOGIN"], "LOGIN"),
            (["--login-options", "AUTH=+LOGIN"], None),
        ]
        for args, mech in cases:
            with self.subTest(args=args):
                r = vorp(["-v", "-u", CREDS, *args, self.url("/INBOX;UID=1")])
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(r.stdout, self.msgs[0])
                trace = r.stderr.decode()
                self.assertEqual(secrets_shown(trace), [])
                if mech:
                    self.assertIn(f"> A1 AUTHENTICATE {mech}", trace)
                else:
                    self.assertIn("> A1 LOGIN [redacted]", trace)
        r = vorp(["-u", f"{USER}:wrong", self.url()])
        self.assertEqual(r.returncode, 67, r.stderr.decode())
        r = vorp(["-u", CREDS, "--login-options", "AUTH=NTLM", self.url()])
        self.assertEqual(r.returncode, 94, r.stderr.decode())
        r = vorp(["-u", CREDS, "--login-options", "BOGUS=1", self.url()])
        self.assertEqual(r.returncode, 3, r.stderr.decode())

    def test_one_session_for_several_messages(self):
        before = self.d.log().count("Login: user=<joe>")
        r = vorp(["-v", "-u", CREDS, self.url("/INBOX;UID=[1-3]"), self.url("/INBOX?ALL")])
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertEqual(r.stdout, b"".join(self.d.stored) + b"* SEARCH 1 2 3\r\n")
        trace = r.stderr.decode()
        self.assertEqual(trace.count("> A2 SELECT"), 1)
        self.assertEqual(trace.count("Re-using existing connection"), 3)
        self.assertIn("> A6 UID SEARCH ALL", trace)
        self.assertEqual(self.d.log().count("Login: user=<joe>"), before + 1)
        # Another login does not get the kept session.
        r = vorp(["-v", "-u", CREDS, self.url("/INBOX;UID=1"), "--next",
                  "-u", f"{USER}:wrong", self.url("/INBOX;UID=1")])
        self.assertEqual(r.returncode, 67, r.stderr.decode())
        self.assertNotIn("Re-using", r.stderr.decode())

    def test_tls(self):
        cases = [
            ("imaps", ["--cacert", self.d.ca]),
            ("imap", ["--cacert", self.d.ca, "--ssl-reqd"]),
            ("imap", ["--cacert", self.d.ca, "--ssl"]),
        ]
        for scheme, args in cases:
            with self.subTest(scheme=scheme, args=args):
                r = vorp(["-v", "-u", CREDS, *args, self.url("/INBOX;UID=2", scheme)])
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(r.stdout, self.msgs[1])
                trace = r.stderr.decode()
                self.assertIn("verification: ok", trace)
                if scheme == "imap":
                    # The capabilities are asked again once encrypted.
                    self.assertLess(trace.index("> A1 STARTTLS"), trace.index("> A2 CAPABILITY"))
        # An unknown CA fails the handshake.
        r = vorp(["-u", CREDS, "--ssl-reqd", self.url("/INBOX;UID=1")])
        self.assertEqual(r.returncode, 60, r.stderr.decode())

@unittest.skipUnless(MAIL_BUILT and dovecot_available(), "no mail protocols or no dovecot")
class ImapAppendTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.d = Dovecot([message(1)])

    @classmethod
    def tearDownClass(cls):
        cls.d.close()

    def url(self, path="/"):
        return self.d.url("imap", path)

    def test_append_then_fetch(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "new.eml")
            body = b"From: me@example.org\r\nSubject: appended\r\n\r\nhello\r\n.dot\r\n"
            with open(path, "wb") as f:
                f.write(body)
            r = vorp(["-u", CREDS, "-T", path, "--upload-flags", "flagged,-seen", self.url("/INBOX")])
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            # From standard input, of a size not known beforehand.
            r = vorp(["-u", CREDS, "-T", "-", self.url("/INBOX")], stdin=body.replace(b"hello", b"again"))
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            r = vorp(["-u", CREDS, self.url("/INBOX?SUBJECT%20appended")])
            uids = r.stdout.split()[2:]
            self.assertEqual(len(uids), 2, r.stdout)
            got = vorp(["-u", CREDS, self.url(f"/INBOX;UID={uids[0].decode()}")])
            self.assertEqual(got.stdout, body)
            flags = vorp(["-u", CREDS, "-X", f"UID FETCH {uids[0].decode()} FLAGS", self.url("/INBOX")])
            self.assertIn(b"\\Flagged", flags.stdout)
            self.assertNotIn(b"\\Seen", flags.stdout)
            # A form as the message: a mail with its parts, not a web form.
            r = vorp(["-u", CREDS, "-F", "=hello there", "-F", f"=@{path}", "-H", "Subject: formed",
                      self.url("/INBOX")])
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            r = vorp(["-u", CREDS, self.url("/INBOX?SUBJECT%20formed")])
            uid = r.stdout.split()[2].decode()
            got = vorp(["-u", CREDS, self.url(f"/INBOX;UID={uid}")]).stdout
            parsed = email.message_from_bytes(got, policy=email.policy.default)
            self.assertEqual(parsed.get_content_type(), "multipart/mixed")
            parts = list(parsed.iter_parts())
            self.assertEqual(parts[0].get_content().strip(), "hello there")
            self.assertEqual(parts[1].get_payload(decode=True), body)
            self.assertNotIn(b"form-data", got)

    def test_append_needs_a_mailbox(self):
        r = vorp(["-u", CREDS, "-T", "-", self.url("/")], stdin=b"x")
        self.assertEqual(r.returncode, 3, r.stderr.decode())
        # The file's name is not taken for a mailbox; a slash after one is no part of it.
        with tempfile.TemporaryDirectory() as tmp:
            path = mail_file(tmp, b"Subject: slashed\r\n\r\nbody\r\n")
            r = vorp(["-u", CREDS, "-T", path, self.url("/")])
            self.assertEqual(r.returncode, 3, r.stderr.decode())
            r = vorp(["-u", CREDS, "-T", path, self.url("/INBOX/")])
            self.assertEqual(r.returncode, 0, r.stderr.decode())
        r = vorp(["-u", CREDS, self.url("/INBOX?SUBJECT%20slashed")])
        self.assertEqual(len(r.stdout.split()[2:]), 1, r.stdout)


@unittest.skipUnless(MAIL_BUILT and dovecot_available(), "no mail protocols or no dovecot")
class Pop3Test(DovecotCase):
    scheme = "pop3"

    def test_list_and_retrieve(self):
        r = vorp(["-u", CREDS, self.url()])
        sizes = [len(m) for m in self.msgs]
        want = "".join(f"{i} {n}\r\n" for i, n in enumerate(sizes, 1)).encode()
        self.assertEqual((r.returncode, r.stdout), (0, want), r.stderr.decode())
        for n in (1, 2, 3):
            with self.subTest(n=n):
                r = vorp(["-u", CREDS, self.url(f"/{n}")])
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(r.stdout, self.d.stored[n - 1])

    def test_commands_other_than_retrieve(self):
        head = self.msgs[1].split(b"\r\n\r\n")[0] + b"\r\n\r\n"
        cases = [
            (["-l"], "/2", b"2 %d\r\n" % len(self.msgs[1])),
            (["-I"], "/2", head),
            (["-X", "STAT"], "/", b"3 %d\r\n" % sum(len(m) for m in self.msgs)),
            (["-X", "UIDL"], "/", None),
            (["-X", "LIST"], "/3", b"3 %d\r\n" % len(self.msgs[2])),
        ]
        for args, path, want in cases:
            with self.subTest(args=args, path=path):
                r = vorp(["-u", CREDS, *args, self.url(path)])
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                if want is None:
                    self.assertEqual(len(r.stdout.splitlines()), 3, r.stdout)
                else:
                    self.assertEqual(r.stdout, want)
        r = vorp(["-u", CREDS, "-X", "TOP 3 0", self.url()])
        self.assertEqual(r.stdout, self.msgs[2].split(b"\r\n\r\n")[0] + b"\r\n\r\n")
        r = vorp(["-u", CREDS, self.url("/9")])
        self.assertEqual(r.returncode, 78, r.stderr.decode())
        r = vorp(["-u", CREDS, self.url("/x")])
        self.assertEqual(r.returncode, 3, r.stderr.decode())

    def test_one_session_and_its_deletion(self):
        msgs = [message(1), message(2, 3000), message(3, 500)]
        with Dovecot(msgs) as d:
            login = f"Login: user=<{USER}>"
            r = vorp(["-v", "-u", CREDS, d.url("pop3", "/1"), "--next", "-u", CREDS, "-X", "DELE",
                      d.url("pop3", "/2"), "--next", "-u", CREDS, "-l", d.url("pop3", "/3")])
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            trace = r.stderr.decode()
            self.assertEqual(trace.count("Re-using existing connection"), 2)
            self.assertEqual(trace.count("> AUTH"), 1)
            self.assertEqual(secrets_shown(trace), [])
            self.assertTrue(r.stdout.startswith(d.stored[0]), r.stdout[:200])
            self.assertTrue(r.stdout.endswith(f"\r\n3 {len(msgs[2])}\r\n".encode()), r.stdout[-100:])
            self.assertEqual(d.log().count(login), 1)
            # The kept connection said QUIT when it closed: the deletion took effect.
            want = f"1 {len(msgs[0])}\r\n2 {len(msgs[2])}\r\n".encode()
            deadline = time.monotonic() + 5
            while True:
                r = vorp(["-u", CREDS, d.url("pop3", "/")])
                if r.stdout == want or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            self.assertEqual((r.returncode, r.stdout), (0, want), r.stderr.decode())

    def test_tls_and_logins(self):
        cases = [
            ("pop3s", ["--cacert", self.d.ca], "AUTH SCRAM-SHA-256"),
            ("pop3", ["--cacert", self.d.ca, "--ssl-reqd"], "AUTH SCRAM-SHA-256"),
            ("pop3", ["--login-options", "AUTH=+LOGIN"], "PASS [redacted]"),
            ("pop3", ["--login-options", "AUTH=PLAIN", "--sasl-ir"], "AUTH PLAIN [redacted]"),
        ]
        for scheme, args, shown in cases:
            with self.subTest(scheme=scheme, args=args):
                r = vorp(["-v", "-u", CREDS, *args, self.url("/1", scheme)])
                self.assertEqual(r.returncode, 0, r.stderr.decode())
                self.assertEqual(r.stdout, self.msgs[0])
                trace = r.stderr.decode()
                self.assertIn("> " + shown, trace)
                self.assertEqual(secrets_shown(trace), [])
                if "--ssl-reqd" in args:
                    self.assertLess(trace.index("> STLS"), trace.rindex("> CAPA"))
        r = vorp(["-u", f"{USER}:wrong", self.url()])
        self.assertEqual(r.returncode, 67, r.stderr.decode())


def mail_file(tmp, text):
    path = os.path.join(tmp, "msg.eml")
    with open(path, "wb") as f:
        f.write(text)
    return path


MESSAGE = (b"From: a@example.org\r\nTo: b@example.org\r\nSubject: hi\r\n\r\n"
           b"first line\r\n.starts with a dot\r\n..two dots\r\n.\r\nafter a lone dot\r\n")


@unittest.skipUnless(MAIL_BUILT and smtp_available(), "no mail protocols or no aiosmtpd")
class SmtpTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vorp-smtp-")

    def send(self, srv, args, path="/client.example", stdin=b"", scheme="smtp"):
        return vorp([*args, srv.url(scheme, path)], stdin=stdin)

    def test_message_sent_as_given(self):
        path = mail_file(self.tmp, MESSAGE)
        with SmtpServer() as srv:
            r = self.send(srv, ["--mail-from", "a@example.org", "--mail-rcpt", "b@example.org", "-T", path])
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            # Bare line feeds go out as CRLF.
            r = self.send(srv, ["--mail-rcpt", "c@example.org", "-T", "-"], stdin=MESSAGE.replace(b"\r\n", b"\n"))
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            # A URL without a client name: the upload's file name is not one.
            for bare in ("", "/"):
                r = self.send(srv, ["--mail-rcpt", "d@example.org", "-T", path], path=bare)
                self.assertEqual(r.returncode, 0, r.stderr.decode())
            got = srv.messages()
        self.assertEqual([m[0] for m in got[2:]], ["localhost", "localhost"])
        self.assertEqual(got[0][:3], ("client.example", "a@example.org", ["b@example.org"]))
        self.assertEqual(got[0][4], MESSAGE)
        self.assertEqual(got[1][1:3], ("<>", ["c@example.org"]))
        self.assertEqual(got[1][4], MESSAGE)

    def test_eight_bit_messages_are_declared(self):
        body_8bit = MESSAGE.replace(b"first line", "caf\u00e9 cr\u00e8me".encode())
        header_utf8 = MESSAGE.replace(b"Subject: hi", "Subject: gr\u00fc\u00dfe".encode())
        # Past the look-ahead, 8-bit data only at the end.
        long_8bit = MESSAGE + (b"x" * 76 + b"\r\n") * 1000 + "\u00e9nd".encode() + b"\r\n"
        cases = [("7-bit", MESSAGE, []), ("8-bit body", body_8bit, ["BODY=8BITMIME"]),
                 ("UTF-8 header", header_utf8, ["SMTPUTF8", "BODY=8BITMIME"]),
                 ("long 8-bit", long_8bit, ["BODY=8BITMIME"])]
        with SmtpServer() as srv:
            for name, text, params in cases:
                path = mail_file(self.tmp, text)
                for source in ["file", "stdin"]:
                    args = ["-T", path] if source == "file" else ["-T", "-"]
                    r = self.send(srv, ["--mail-rcpt", "b@example.org", *args], stdin=text)
                    self.assertEqual(r.returncode, 0, r.stderr.decode())
            got = srv.messages()
        for i, (name, text, params) in enumerate(cases):
            for k in (0, 1):
                with self.subTest(name, source=k):
                    _, _, _, options, data = got[2 * i + k]
                    self.assertEqual([o for o in options.split() if not o.startswith("SIZE=")], params)
                    self.assertEqual(data, text)

    def test_recipients_refused(self):
        path = mail_file(self.tmp, MESSAGE)
        rcpts = ["--mail-rcpt", "one@example.org", "--mail-rcpt", "refused@example.org",
                 "--mail-rcpt", "three@example.org"]
        with SmtpServer("refuse") as srv:
            r = self.send(srv, ["--mail-from", "a@example.org", *rcpts, "-T", path])
            self.assertEqual(r.returncode, 55, r.stderr.decode())
            self.assertIn("550 5.1.1 no such user here", r.stderr.decode())
            self.assertEqual(srv.messages(), [])
            r = self.send(srv, ["--mail-from", "a@example.org", *rcpts, "--mail-rcpt-allowfails", "-T", path])
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            got = srv.messages()
            self.assertEqual(got[0][2], ["one@example.org", "three@example.org"])
            self.assertEqual(got[0][4], MESSAGE)
            # Allowed failures still need one recipient that was accepted.
            r = self.send(srv, ["--mail-rcpt", "refused1@x", "--mail-rcpt-allowfails", "-T", path])
            self.assertEqual(r.returncode, 55, r.stderr.decode())

    def test_form_with_a_large_attachment(self):
        data = os.urandom(5 * 1024 * 1024)
        attachment = os.path.join(self.tmp, "big.bin")
        with open(attachment, "wb") as f:
            f.write(data)
        with SmtpServer() as srv:
            r = self.send(srv, ["--mail-from", "a@example.org", "--mail-rcpt", "b@example.org",
                                "-H", "Subject: with attachment", "-H", "To: b@example.org",
                                "-F", "=see the attachment", "-F", f"=@{attachment};encoder=base64"])
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            got = srv.messages()[0][4]
        parsed = email.message_from_bytes(got, policy=email.policy.default)
        self.assertEqual(parsed["Subject"], "with attachment")
        self.assertEqual(parsed.get_content_type(), "multipart/mixed")
        parts = list(parsed.iter_parts())
        self.assertEqual(parts[0].get_content().strip(), "see the attachment")
        self.assertEqual(parts[1].get_filename(), "big.bin")
        self.assertEqual(parts[1].get_payload(decode=True), data)

    def test_commands_whose_reply_is_the_output(self):
        with SmtpServer() as srv:
            r = self.send(srv, ["--mail-rcpt", "b@example.org"])
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertTrue(r.stdout.startswith(b"252 "), r.stdout)
            r = self.send(srv, [])
            self.assertTrue(r.stdout.startswith(b"250 Supported commands:"), r.stdout)
            r = self.send(srv, ["-X", "NOOP"])
            self.assertTrue(r.stdout.startswith(b"250 "), r.stdout)

    def test_logins_and_tls(self):
        path = mail_file(self.tmp, MESSAGE)
        base = ["--mail-from", "a@example.org", "--mail-rcpt", "b@example.org", "-T", path, "-u", CREDS]
        with SmtpServer("auth", "auth-required", "starttls") as srv:
            # Only PLAIN and LOGIN offered: not over clear text unless named.
            r = self.send(srv, ["-v", *base])
            self.assertEqual(r.returncode, 94, r.stderr.decode())
            self.assertNotIn("AUTH", "".join(l for l in r.stderr.decode().splitlines() if l.startswith(">")))
            for args, shown in [(["--login-options", "AUTH=PLAIN"], "AUTH PLAIN"),
                                (["--login-options", "AUTH=LOGIN"], "AUTH LOGIN"),
                                (["--ssl-reqd", "--cacert", srv.ca], "AUTH PLAIN"),
                                (["--ssl-reqd", "--cacert", srv.ca, "--sasl-ir"], "AUTH PLAIN [redacted]"),
                                (["--ssl", "--cacert", srv.ca], "AUTH PLAIN")]:
                with self.subTest(args=args):
                    r = self.send(srv, ["-v", *base, *args])
                    self.assertEqual(r.returncode, 0, r.stderr.decode())
                    trace = r.stderr.decode()
                    self.assertIn("> " + shown, trace)
                    self.assertEqual(secrets_shown(trace), [])
                    if "--cacert" in args:
                        self.assertLess(trace.index("> STARTTLS"), trace.rindex("> EHLO"))
            self.assertEqual(len(srv.messages()), 5)
        with SmtpServer() as srv:
            r = self.send(srv, ["--ssl-reqd", *base])
            self.assertEqual(r.returncode, 64, r.stderr.decode())
            self.assertEqual(srv.messages(), [])
            r = self.send(srv, ["--ssl", *base[:-2]])
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            self.assertEqual(len(srv.messages()), 1)

    def test_one_session_for_several_messages(self):
        first = mail_file(self.tmp, MESSAGE)
        second = os.path.join(self.tmp, "second.eml")
        with open(second, "wb") as f:
            f.write(MESSAGE.replace(b"hi", b"again"))
        with SmtpServer("auth", "auth-required", "starttls") as srv:
            login = ["-u", CREDS, "--ssl-reqd", "--cacert", srv.ca, "--mail-from", "a@example.org"]
            r = vorp(["-v", *login, "--mail-rcpt", "b@example.org", "-T", first, srv.url("smtp", "/client.example"),
                      "--next", *login, "--mail-rcpt", "c@example.org", "-T", second,
                      srv.url("smtp", "/client.example"),
                      "--next", *login, "--mail-rcpt", "d@example.org", srv.url("smtp", "/client.example")])
            self.assertEqual(r.returncode, 0, r.stderr.decode())
            trace = r.stderr.decode()
            got = srv.messages()
            # One greeting, hello, TLS and login; the later transfers start at MAIL or VRFY.
            for command in ["> EHLO", "> STARTTLS", "> AUTH"]:
                self.assertEqual(trace.count(command), 2 if command == "> EHLO" else 1, command)
            self.assertEqual(trace.count("Re-using existing connection"), 2)
            self.assertIn("> VRFY d@example.org", trace)
            self.assertEqual(secrets_shown(trace), [])
        self.assertEqual([m[2] for m in got], [["b@example.org"], ["c@example.org"]])
        self.assertEqual(got[0][4], MESSAGE)
        self.assertEqual(got[1][4], MESSAGE.replace(b"hi", b"again"))


def scripted(script):
    """A server that plays `script`: a list of (expect, reply) pairs; it
    waits for a line starting with `expect` (None: nothing) and sends `reply`."""
    seen = []

    def handler(conn, _srv):
        buf = b""
        for expect, reply in script:
            while expect is not None:
                if b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    seen.append(line)
                    if line.startswith(expect):
                        break
                    continue
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buf += chunk
            if callable(reply):
                reply(conn)
            elif reply:
                conn.sendall(reply)
        conn.shutdown(socket.SHUT_WR)
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass

    return ScriptedServer(handler), seen


def endless(line):
    def send(conn):
        try:
            for _ in range(100000):
                conn.sendall(line * 100)
        except OSError:
            pass
    return send


@unittest.skipUnless(MAIL_BUILT, "built without the mail protocols")
class HostileServerTest(unittest.TestCase):
    def play(self, scheme, script, args=(), path="/"):
        srv, seen = scripted(script)
        with srv:
            r = vorp([*args, f"{scheme}://127.0.0.1:{srv.port}{path}"], timeout=30)
        return r, seen

    def test_smtp(self):
        rcpt = ["--mail-rcpt", "b@x"]
        cases = [
            ("endless multi-line reply", [(None, b"220 hi\r\n"), (b"EHLO", endless(b"250-more\r\n"))], 100),
            ("garbage capabilities", [(None, b"220 hi\r\n"), (b"EHLO", b"hello there\r\n")], 8),
            ("continuation with another code",
             [(None, b"220 hi\r\n"), (b"EHLO", b"250-x\r\n251 y\r\n")], 8),
            ("bad greeting", [(None, b"554 go away\r\n")], 8),
            ("closed at once", [(None, b"")], 52),
            ("bytes after the STARTTLS answer",
             [(None, b"220 hi\r\n"), (b"EHLO", b"250-x\r\n250 STARTTLS\r\n"),
              (b"STARTTLS", b"220 go\r\n250 injected\r\n")], 8),
            ("drops after STARTTLS",
             [(None, b"220 hi\r\n"), (b"EHLO", b"250-x\r\n250 STARTTLS\r\n"), (b"STARTTLS", b"220 go\r\n")], 35),
            ("STARTTLS refused", [(None, b"220 hi\r\n"), (b"EHLO", b"250-x\r\n250 STARTTLS\r\n"),
                                  (b"STARTTLS", b"454 not now\r\n")], 64),
            ("no EHLO, HELO then", [(None, b"220 hi\r\n"), (b"EHLO", b"500 what\r\n"), (b"HELO", b"250 ok\r\n"),
                                    (b"VRFY", b"250-a\r\n250 b\r\n"), (b"QUIT", b"221 bye\r\n")], 0),
        ]
        for name, script, code in cases:
            with self.subTest(name):
                args = ["--ssl-reqd"] + rcpt if "STARTTLS" in name else rcpt
                r, seen = self.play("smtp", script, args)
                self.assertEqual(r.returncode, code, r.stderr.decode())
                if code == 0:
                    self.assertEqual(r.stdout, b"250-a\r\n250 b\r\n")
                    self.assertIn(b"VRFY b@x\r", seen)
                if "injected" in name:
                    self.assertNotIn(b"MAIL", b"".join(seen))

    def test_smtp_refusals(self):
        greet = [(None, b"220 hi\r\n"), (b"EHLO", b"250 ok\r\n")]
        msg = ["--mail-rcpt", "b@x", "-T", "-"]
        cases = [
            ("sender refused", greet + [(b"MAIL", b"553 no\r\n")], 55),
            ("data refused", greet + [(b"MAIL", b"250 ok\r\n"), (b"RCPT", b"250 ok\r\n"), (b"DATA", b"554 no\r\n")], 25),
            ("message refused", greet + [(b"MAIL", b"250 ok\r\n"), (b"RCPT", b"250 ok\r\n"),
                                         (b"DATA", b"354 go\r\n"), (b".", b"552 too big\r\n")], 25),
        ]
        for name, script, code in cases:
            with self.subTest(name):
                srv, seen = scripted(script)
                with srv:
                    r = vorp([*msg, f"smtp://127.0.0.1:{srv.port}/"], stdin=b"x\r\n")
                self.assertEqual(r.returncode, code, r.stderr.decode())
        # A refused login; the AUTH= parameter once logged in.
        auth = [(None, b"220 hi\r\n"), (b"EHLO", b"250-x\r\n250 AUTH CRAM-MD5\r\n"),
                (b"AUTH CRAM-MD5", b"334 PDEyMzQ1QGhvc3Q+\r\n")]
        srv, seen = scripted(auth + [(b"", b"535 5.7.8 no\r\n")])
        with srv:
            r = vorp([*msg, "-u", CREDS, f"smtp://127.0.0.1:{srv.port}/"], stdin=b"x\r\n")
        self.assertEqual(r.returncode, 67, r.stderr.decode())
        srv, seen = scripted(auth + [(b"", b"235 ok\r\n"), (b"MAIL", b"250 ok\r\n"), (b"RCPT", b"250 ok\r\n"),
                                     (b"DATA", b"354 go\r\n"), (b".", b"250 ok\r\n"), (b"QUIT", b"221 bye\r\n")])
        with srv:
            r = vorp([*msg, "-u", CREDS, "--mail-from", "a@x", "--mail-auth", "x+y=z@x",
                      f"smtp://127.0.0.1:{srv.port}/"], stdin=b"x\r\n")
        self.assertEqual(r.returncode, 0, r.stderr.decode())
        self.assertIn(b"MAIL FROM:<a@x> AUTH=x+2By+3Dz@x\r", seen)
        # A recipient or command that would add a line of its own.
        r = vorp(["--mail-rcpt", "b@x\r\nRSET", "smtp://127.0.0.1:1/"])
        self.assertNotEqual(r.returncode, 0)

    def test_imap(self):
        greet = (None, b"* PREAUTH [CAPABILITY IMAP4rev1] hi\r\n")
        cases = [
            ("literal beyond the bound",
             [greet, (b"A1 SELECT", b"A1 OK\r\n"),
              (b"A2 UID FETCH", b"* 1 FETCH (UID 1 BODY[] {99999999999}\r\nabc")], "/INBOX;UID=1", 100, b""),
            ("unasked lines among the answer",
             [greet, (b"A1 SELECT", b"* 5 EXISTS\r\n* OK [UIDVALIDITY 3] x\r\nA1 OK\r\n"),
              (b"A2 UID FETCH", b"* 4 FETCH (FLAGS (\\Seen))\r\n* 2 EXPUNGE\r\n* 1 FETCH (UID 7 BODY[] {5}\r\n"
                                b"hello)\r\n* 3 FETCH (UID 8 BODY[] {3}\r\nnot)\r\nA2 OK\r\n"),
              (b"A3 LOGOUT", b"* BYE\r\nA3 OK\r\n")], "/INBOX;UIDVALIDITY=3;UID=7", 0, b"hello"),
            ("a tag nobody sent", [greet, (b"A1 LIST", b"A9 OK\r\n")], "/", 8, b""),
            ("garbage greeting", [(None, b"HTTP/1.1 200 OK\r\n")], "/", 8, b""),
            ("closed mid-literal", [greet, (b"A1 SELECT", b"A1 OK\r\n"),
                                    (b"A2 UID FETCH", b"* 1 FETCH (UID 1 BODY[] {10}\r\nabc")], "/INBOX;UID=1", 52, b"abc"),
        ]
        for name, script, path, code, out in cases:
            with self.subTest(name):
                r, _ = self.play("imap", script, path=path)
                self.assertEqual((r.returncode, r.stdout), (code, out), r.stderr.decode())

    def test_pop3(self):
        greet = (None, b"+OK hi\r\n")
        cases = [
            ("message gone", [greet, (b"CAPA", b"-ERR\r\n"), (b"RETR", b"-ERR no such message\r\n")], "/4", 78, b""),
            ("dot-unstuffed body", [greet, (b"CAPA", b"-ERR\r\n"),
                                    (b"RETR", b"+OK\r\na\r\n..b\r\n.\r\n"), (b"QUIT", b"+OK\r\n")], "/1", 0, b"a\r\n.b\r\n"),
            ("garbage greeting", [(None, b"* OK imap here\r\n")], "/", 8, b""),
            ("STLS refused", [greet, (b"CAPA", b"+OK\r\nSTLS\r\n.\r\n"), (b"STLS", b"-ERR no\r\n")], "/", 64, b""),
        ]
        for name, script, path, code, out in cases:
            with self.subTest(name):
                r, _ = self.play("pop3", script, ["--ssl-reqd"] if "STLS" in name else [], path)
                self.assertEqual((r.returncode, r.stdout), (code, out), r.stderr.decode())


if __name__ == "__main__":
    unittest.main()
