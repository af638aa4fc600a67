"""Fixture check: the FTP servers of ftpservers.py start and answer, talked
to with Python's own FTP client (vorp does not speak FTP yet)."""

import ftplib
import io
import os
import socket
import ssl
import time
import unittest

from ftpservers import ScriptedFtp, Vsftpd


class ImplicitTlsFtp(ftplib.FTP_TLS):
    """TLS from the first byte, as an ftps:// server expects."""

    def connect(self, host, port, timeout=10):
        self.host, self.port, self.timeout = host, port, timeout
        raw = socket.create_connection((host, port), timeout)
        self.sock = self.context.wrap_socket(raw, server_hostname="localhost")
        self.af = self.sock.family
        self.file = self.sock.makefile("r", encoding=self.encoding)
        self.welcome = self.getresp()
        return self.welcome


def fetch(ftp, name):
    out = io.BytesIO()
    ftp.retrbinary("RETR " + name, out.write)
    return out.getvalue()


class VsftpdFixture(unittest.TestCase):
    def test_anonymous_passive_and_active(self):
        with Vsftpd() as srv:
            with open(os.path.join(srv.anon_root, "hello.txt"), "wb") as f:
                f.write(b"hello, world\n")
            for passive in (True, False):
                with ftplib.FTP() as ftp:
                    ftp.connect(srv.host, srv.port, timeout=10)
                    ftp.login()
                    ftp.set_pasv(passive)
                    self.assertEqual(fetch(ftp, "hello.txt"), b"hello, world\n")
                    self.assertIn("hello.txt", ftp.nlst())
                    ftp.storbinary("STOR upload/up%d.bin" % passive, io.BytesIO(b"\x00\x01" * 1000))
            with open(os.path.join(srv.anon_root, "upload", "up1.bin"), "rb") as f:
                self.assertEqual(f.read(), b"\x00\x01" * 1000)
            self.assertTrue(os.path.exists(os.path.join(srv.anon_root, "upload", "up0.bin")))

    def test_user_login(self):
        with Vsftpd() as srv:
            if not srv.user_login:
                self.skipTest("a user login needs root")
            with ftplib.FTP() as ftp:
                ftp.connect(srv.host, srv.port, timeout=10)
                with self.assertRaises(ftplib.error_perm):
                    ftp.login(srv.user, "wrong")
            with ftplib.FTP() as ftp:
                ftp.connect(srv.host, srv.port, timeout=10)
                ftp.login(srv.user, srv.password)
                ftp.mkd("sub")
                ftp.storbinary("STOR sub/data.bin", io.BytesIO(b"x" * 70000))
                self.assertEqual(ftp.size("sub/data.bin"), 70000)
            with open(os.path.join(srv.user_root, "sub", "data.bin"), "rb") as f:
                self.assertEqual(len(f.read()), 70000)

    def test_explicit_tls(self):
        with Vsftpd(tls="explicit") as srv:
            with open(os.path.join(srv.anon_root, "secret.txt"), "wb") as f:
                f.write(b"protected\n")
            ctx = ssl.create_default_context(cafile=srv.ca)
            with ftplib.FTP_TLS(context=ctx) as ftp:
                ftp.connect(srv.host, srv.port, timeout=10)
                ftp.auth()
                ftp.login()
                ftp.prot_p()
                self.assertEqual(fetch(ftp, "secret.txt"), b"protected\n")
            # An untrusting client fails the handshake.
            with ftplib.FTP_TLS(context=ssl.create_default_context()) as ftp:
                ftp.connect(srv.host, srv.port, timeout=10)
                with self.assertRaises(ssl.SSLError):
                    ftp.auth()

    def test_implicit_tls(self):
        with Vsftpd(tls="implicit") as srv:
            with open(os.path.join(srv.anon_root, "secret.txt"), "wb") as f:
                f.write(b"implicit\n")
            ctx = ssl.create_default_context(cafile=srv.ca)
            ftp = ImplicitTlsFtp(context=ctx)
            try:
                self.assertTrue(ftp.connect(srv.host, srv.port).startswith("220"))
                ftp.login()
                ftp.prot_p()
                self.assertEqual(fetch(ftp, "secret.txt"), b"implicit\n")
            finally:
                ftp.close()


class ScriptedFixture(unittest.TestCase):
    def client(self, srv, timeout=10):
        ftp = ftplib.FTP()
        ftp.connect(srv.host, srv.port, timeout=timeout)
        self.addCleanup(ftp.close)
        return ftp

    def test_plain_session(self):
        with ScriptedFtp(files={"d/f.txt": b"0123456789"},
                         greeting=b"220-Welcome\r\n220-to the\r\n220 server\r\n") as srv:
            ftp = self.client(srv)
            self.assertEqual(ftp.getwelcome(), "220-Welcome\n220-to the\n220 server")
            ftp.login()
            ftp.cwd("d")
            self.assertEqual(ftp.pwd(), "/d")
            self.assertEqual(fetch(ftp, "f.txt"), b"0123456789")
            self.assertEqual(ftp.nlst(), ["f.txt"])
            ftp.set_pasv(False)
            self.assertEqual(fetch(ftp, "f.txt"), b"0123456789")
            ftp.storbinary("STOR g.bin", io.BytesIO(b"up"))
            self.assertEqual(srv.files["d/g.bin"], b"up")
            self.assertIn("CWD d", srv.commands)

    def test_hostile_passive_replies(self):
        with ScriptedFtp(refuse_epsv=True, pasv_address="127.0.0.2") as srv:
            ftp = self.client(srv)
            ftp.login()
            with self.assertRaises(ftplib.error_perm):
                ftp.sendcmd("EPSV")
            self.assertIn("(127,0,0,2,", ftp.sendcmd("PASV"))

    def test_garbage_reply(self):
        with ScriptedFtp(replies={"SYST": b"this is no reply\r\n"}) as srv:
            ftp = self.client(srv)
            ftp.login()
            with self.assertRaises(ftplib.error_proto):
                ftp.sendcmd("SYST")

    def test_data_connection_that_never_comes(self):
        with ScriptedFtp(files={"f": b"x"}, never_connect=True) as srv:
            ftp = self.client(srv, timeout=1)
            ftp.login()
            ftp.set_pasv(False)
            with self.assertRaises((socket.timeout, TimeoutError)):
                fetch(ftp, "f")

    def test_slow_server(self):
        with ScriptedFtp(delay=0.3, trickle=True) as srv:
            start = time.monotonic()
            ftp = self.client(srv)
            ftp.login()
            self.assertGreater(time.monotonic() - start, 0.9)


if __name__ == "__main__":
    unittest.main()
