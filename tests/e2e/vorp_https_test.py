"""https:// through the built vorp against nginx with TLS on loopback, with a
throwaway CA made by the openssl command at test time."""

import os
import re
import shutil
import ssl
import subprocess
import tempfile
import time
import unittest

from harness import VORP, Nginx, ScriptedServer, read_request, run

ENGINE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "libvorp",
                      "engine")


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class Pki:
    """A CA and the certificates the tests need, all in one temporary folder."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="pki-")
        d = self.dir
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "3", "-subj",
                 "/CN=Throwaway Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
        os.makedirs(os.path.join(d, "db"))
        open(os.path.join(d, "db", "index"), "w").close()
        with open(os.path.join(d, "db", "serial"), "w") as f:
            f.write("1000\n")
        with open(os.path.join(d, "ca.cnf"), "w") as f:
            f.write(f"""[ca]
default_ca = c
[c]
dir = {d}
database = {d}/db/index
serial = {d}/db/serial
new_certs_dir = {d}/db
certificate = {d}/ca.pem
private_key = {d}/ca.key
default_md = sha256
policy = p
unique_subject = no
copy_extensions = copy
[p]
commonName = supplied
""")
        self.leaf("good", ["DNS:localhost", "IP:127.0.0.1"])
        self.leaf("wronghost", ["DNS:elsewhere.test"])
        self.leaf("expired", ["DNS:localhost", "IP:127.0.0.1"],
                  dates=("20200101000000Z", "20200102000000Z"))
        self.leaf("client", [], cn="test client", client=True)
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", "self.key", "-out", "self.pem", "-days", "3", "-subj",
                 "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", cwd=d)

    def leaf(self, name, sans, cn="localhost", dates=None, client=False):
        d = self.dir
        args = ["req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + cn]
        if sans:
            args += ["-addext", "subjectAltName=" + ",".join(sans)]
        args += ["-addext", "extendedKeyUsage=" + ("clientAuth" if client else "serverAuth")]
        _openssl(*args, cwd=d)
        sign = ["ca", "-batch", "-config", "ca.cnf", "-in", name + ".csr", "-out", name + ".pem",
                "-notext"]
        sign += ["-startdate", dates[0], "-enddate", dates[1]] if dates else ["-days", "2"]
        _openssl(*sign, cwd=d)

    def path(self, name):
        return os.path.join(self.dir, name)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class TlsNginx(Nginx):
    """nginx serving `root` over TLS on a loopback port."""

    def __init__(self, root, cert, key, extra=""):
        protocols = "" if "ssl_protocols" in extra else "ssl_protocols TLSv1.2 TLSv1.3;"
        super().__init__(root, listen_options="ssl", extra=f"""
    ssl_certificate {cert};
    ssl_certificate_key {key};
    {protocols}
    ssl_session_cache shared:tls:1m;
    ssl_session_tickets on;
    location /echo {{ return 200 "method=$request_method len=$content_length\\n"; }}
    {extra}""")

    def url(self, path="/index.txt", host="localhost"):
        return f"https://{host}:{self.port}{path}"


BODY = b"hello over tls\n"


class HttpsBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = Pki()
        cls.root = tempfile.mkdtemp(prefix="www-")
        with open(os.path.join(cls.root, "index.txt"), "wb") as f:
            f.write(BODY)
        with open(os.path.join(cls.root, "big.bin"), "wb") as f:
            f.write(bytes(range(256)) * 8192)  # 2 MiB, many records
        cls.servers = {}

    @classmethod
    def tearDownClass(cls):
        for s in cls.servers.values():
            s.close()
        shutil.rmtree(cls.root, ignore_errors=True)
        cls.pki.close()

    def server(self, name, cert="good", extra=""):
        if name not in self.servers:
            self.servers[name] = TlsNginx(self.root, self.pki.path(cert + ".pem"),
                                          self.pki.path(cert + ".key"), extra)
        return self.servers[name]

    def vorp(self, *args, env=None):
        return run([VORP, "-s", "-S", *args], env=env)

    def ca(self):
        return ["--cacert", self.pki.path("ca.pem")]


class HttpsTest(HttpsBase):
    def test_get_verified(self):
        srv = self.server("good")
        r = self.vorp(*self.ca(), srv.url())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY)
        # Many records, well past one read buffer.
        r = self.vorp(*self.ca(), srv.url("/big.bin"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, bytes(range(256)) * 8192)

    def test_post(self):
        srv = self.server("good")
        r = self.vorp(*self.ca(), "-d", "a=1&b=2", srv.url("/echo"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"method=POST len=7\n")

    def test_ca_from_environment(self):
        srv = self.server("good")
        r = self.vorp(srv.url(), env={"VORP_CA_BUNDLE": self.pki.path("ca.pem"),
                                      "SSL_CERT_FILE": self.pki.path("ca.pem")})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY)

    def test_bad_certificates_fail_verification(self):
        cases = [("self", "self", "localhost"), ("wronghost", "wronghost", "localhost"),
                 ("expired", "expired", "localhost"), ("good", "good", "127.0.0.2")]
        for name, cert, host in cases:
            with self.subTest(cert=cert, host=host):
                srv = self.server(name, cert)
                url = srv.url(host=host)
                if host != "localhost":
                    url = srv.url()
                    args = ["--resolve", f"wrong.test:{srv.port}:127.0.0.1"]
                    url = f"https://wrong.test:{srv.port}/index.txt"
                else:
                    args = []
                r = self.vorp(*self.ca(), *args, url)
                self.assertEqual(r.returncode, 60, r.stderr)
                self.assertEqual(r.stdout, b"")
                # -k lets the same transfer through.
                r = self.vorp(*self.ca(), *args, "-k", url)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, BODY)

    def test_unknown_ca(self):
        srv = self.server("good")
        r = self.vorp("--cacert", self.pki.path("self.pem"), srv.url())
        self.assertEqual(r.returncode, 60, r.stderr)
        # The help text points at a section of the installed manual.
        self.assertIn(b"\nMore details here: man vorp, section TLS CERTIFICATES\n\n", r.stderr)
        page = os.path.join(os.environ.get("BUILD_DIR", ""), "docs", "vorp.1")
        if os.path.exists(page):
            with open(page) as f:
                self.assertIn('\n.SH "TLS CERTIFICATES"\n', f.read())
        # A CA bundle that cannot be read is its own failure.
        r = self.vorp("--cacert", self.pki.path("nonexistent.pem"), srv.url())
        self.assertEqual(r.returncode, 77, r.stderr)

    def test_verify_result_and_certs_in_write_out(self):
        srv = self.server("self", "self")
        r = self.vorp("-k", "-o", os.devnull, "-w", "%{ssl_verify_result}", srv.url())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotEqual(r.stdout, b"0")  # self-signed: verification found a problem
        srv = self.server("good")
        r = self.vorp(*self.ca(), "-o", os.devnull, "-w", "%{ssl_verify_result}", srv.url())
        self.assertEqual(r.stdout, b"0")

    def test_versions(self):
        only12 = self.server("only12", extra="ssl_protocols TLSv1.2;")
        only13 = self.server("only13", extra="ssl_protocols TLSv1.3;")
        cases = [(only12, ["--tlsv1.2"], 0, "TLSv1.2"), (only12, ["--tlsv1.3"], 35, None),
                 (only13, ["--tlsv1.3"], 0, "TLSv1.3"),
                 (only13, ["--tls-max", "1.2"], 35, None), (only12, ["--tls-max", "1.2"], 0, "TLSv1.2")]
        for srv, args, code, version in cases:
            with self.subTest(args=args, port=srv.port):
                r = self.vorp(*self.ca(), "-v", *args, srv.url())
                self.assertEqual(r.returncode, code, r.stderr)
                if version:
                    self.assertIn("TLS connection using " + version, r.stderr.decode())

    def test_ciphers(self):
        only12 = self.server("only12", extra="ssl_protocols TLSv1.2;")
        r = self.vorp(*self.ca(), "-v", "--ciphers", "ECDHE-ECDSA-CHACHA20-POLY1305", only12.url())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("ECDHE-ECDSA-CHACHA20-POLY1305", r.stderr.decode())
        r = self.vorp(*self.ca(), "--ciphers", "NO-SUCH-CIPHER", only12.url())
        self.assertEqual(r.returncode, 59, r.stderr)

    def test_alpn(self):
        srv = self.server("good")
        r = self.vorp(*self.ca(), "-v", srv.url())
        self.assertIn("ALPN: server accepted http/1.1", r.stderr.decode())
        r = self.vorp(*self.ca(), "-v", "--no-alpn", srv.url())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("ALPN: server accepted", r.stderr.decode())

    def test_pinned_key(self):
        srv = self.server("good")
        der = subprocess.run(["openssl", "pkey", "-in", self.pki.path("good.key"), "-pubout",
                              "-outform", "DER"], check=True, stdout=subprocess.PIPE).stdout
        import base64
        import hashlib
        pin = "sha256//" + base64.b64encode(hashlib.sha256(der).digest()).decode()
        r = self.vorp(*self.ca(), "--pinnedpubkey", pin, srv.url())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY)
        other = "sha256//" + base64.b64encode(hashlib.sha256(b"x").digest()).decode()
        r = self.vorp(*self.ca(), "--pinnedpubkey", other, srv.url())
        self.assertEqual(r.returncode, 90, r.stderr)
        self.assertEqual(r.stdout, b"")

    def test_client_certificate(self):
        srv = self.server("mtls", extra=f"ssl_client_certificate {self.pki.path('ca.pem')};"
                          "ssl_verify_client on;")
        r = self.vorp(*self.ca(), "--cert", self.pki.path("client.pem"), "--key",
                      self.pki.path("client.key"), srv.url())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY)
        # Without one, nginx answers 400 over TLS.
        r = self.vorp(*self.ca(), "-o", os.devnull, "-w", "%{http_code}", srv.url())
        self.assertEqual(r.stdout, b"400")
        r = self.vorp(*self.ca(), "--cert", self.pki.path("nonexistent.pem"), srv.url())
        self.assertEqual(r.returncode, 58, r.stderr)

    def test_client_certificate_refused_after_tls13_handshake(self):
        # This server refuses a certificate with an alert, which under TLS 1.3
        # comes after our side of the handshake is done.
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(self.pki.path("good.pem"), self.pki.path("good.key"))
        tls.minimum_version = ssl.TLSVersion.TLSv1_3
        tls.verify_mode = ssl.CERT_REQUIRED
        tls.load_verify_locations(self.pki.path("ca.pem"))

        def serve(conn, _):
            with tls.wrap_socket(conn, server_side=True) as c:
                if read_request(c):
                    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n")

        srv = ScriptedServer(serve)
        self.addCleanup(srv.close)
        url = f"https://localhost:{srv.port}/"
        good = ["--cert", self.pki.path("client.pem"), "--key", self.pki.path("client.key")]
        r = self.vorp(*self.ca(), *good, url)
        self.assertEqual((r.returncode, r.stdout), (0, b"ok\n"), r.stderr)
        upload = ["--data-binary", "@" + os.path.join(self.root, "big.bin")]
        cases = [([], b"certificate required"), (upload, b"certificate required"),
                 (["--cert", self.pki.path("self.pem"), "--key", self.pki.path("self.key")],
                  b"unknown CA")]
        for args, alert in cases:
            with self.subTest(args=args):
                r = self.vorp(*self.ca(), *args, url)
                self.assertEqual(r.returncode, 98, r.stderr)
                self.assertIn(b"TLS alert: " + alert, r.stderr)

    def test_reuse_and_resume(self):
        srv = self.server("good")
        url = srv.url()
        r = self.vorp(*self.ca(), "-v", url, url)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, BODY * 2)
        self.assertIn("Re-using existing connection", r.stderr.decode())
        # A fresh second connection resumes the first one's session.
        for proto in ("TLSv1.2", "TLSv1.3"):
            with self.subTest(proto=proto):
                srv = self.server("noka" + proto, extra=f"ssl_protocols {proto}; keepalive_timeout 0;")
                r = self.vorp(*self.ca(), "-v", srv.url(), srv.url())
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 0, err)
                self.assertEqual(r.stdout, BODY * 2)
                self.assertEqual(len(re.findall(r"TLS connection using", err)), 2, err)
                self.assertIn("(resumed)", err)

    def test_session_file_lets_the_next_run_resume(self):
        srv = self.server("sessfile", extra="ssl_protocols TLSv1.3;")
        path = os.path.join(self.root, "sessions.txt")
        first = self.vorp(*self.ca(), "-v", "--ssl-sessions", path, srv.url())
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertNotIn("(resumed)", first.stderr.decode())
        self.assertTrue(os.path.getsize(path) > 0)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        second = self.vorp(*self.ca(), "-v", "--ssl-sessions", path, srv.url())
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout, BODY)
        self.assertIn("(resumed)", second.stderr.decode())


class ProxyScript:
    """The engine tests' scripted proxy (a real relay), as a child process."""

    def __init__(self, *args):
        import sys
        self.proc = subprocess.Popen([sys.executable, os.path.join(ENGINE, "proxy_server.py"),
                                      *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.stdout.close()
        self.proc.terminate()
        self.proc.wait(5)


class HttpsThroughProxiesTest(HttpsBase):
    def test_tls_runs_end_to_end_inside_the_tunnel(self):
        srv = self.server("good")
        for kind, flag in (("http", "-x"), ("socks5", "--socks5")):
            with self.subTest(kind=kind):
                p = ProxyScript(kind)
                self.addCleanup(p.close)
                r = self.vorp(*self.ca(), "-v", flag, f"127.0.0.1:{p.port}", srv.url(),
                              env={"https_proxy": "", "HTTPS_PROXY": "", "ALL_PROXY": "",
                                   "all_proxy": ""})
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, BODY)
                self.assertIn("TLS connection using", r.stderr.decode())


if __name__ == "__main__":
    unittest.main()
