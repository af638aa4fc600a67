"""vorp end to end: request signing (--aws-sigv4) checked by a scripted server
that recomputes every signature itself with hmac and hashlib; credentials kept
out of -v, --trace and --trace-ascii while the real header still reaches the
peer; international host names sent in their ASCII form."""

import base64
import hashlib
import hmac
import os
import re
import tempfile
import threading
import time
import unittest
from urllib.parse import quote, unquote_to_bytes

from harness import VORP, ScriptedServer, run
from httpserver import read_http_request

KEY, SECRET = "AKIDTEST", "s3cr3t/Key+x"
SAFE = "-_.~"


def env_clean():
    home = tempfile.mkdtemp(prefix="vorp-home-")
    env = {"HOME": home, "XDG_CONFIG_HOME": home, "VORP_HOME": home}
    for name in ("http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                 "NO_PROXY", "no_proxy"):
        env[name] = ""
    return env


def vorp(*args):
    return run([VORP, "-s", "-S", "--max-time", "10", *args], env=env_clean(), timeout=30)


# ---- the signing algorithm, written out independently of the library ----

def _component(s):
    return quote(unquote_to_bytes(s), safe=SAFE)


def canonical_path(path, s3):
    segs = (path or "/").split("/")
    return "/".join(_component(x) if s3 else quote(_component(x), safe=SAFE) for x in segs)


def canonical_query(query):
    items = []
    for item in query.split("&"):
        if item:
            k, _, v = item.partition("=")
            items.append((_component(k), _component(v)))
    return "&".join(f"{k}={v}" for k, v in sorted(items))


def expected_authorization(method, target, headers, body, secret=SECRET):
    """Recomputes the Authorization value from what arrived: the credential
    scope and signed-header list are taken from the request, the rest is
    derived from the method, target, headers and body."""
    auth = headers.get("authorization", [""])[0]
    m = re.fullmatch(r"([A-Z0-9_-]+)4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/"
                     r"([a-z0-9_-]+)4_request, SignedHeaders=([a-z0-9;-]+), Signature=[0-9a-f]{64}",
                     auth)
    if not m:
        return None, "malformed Authorization: " + auth
    p1, key, day, region, service, p1_scope, signed = m.groups()
    if p1_scope != p1.lower():
        return None, "scope names another provider"
    if target.startswith("http://"):  # absolute form, through a proxy
        target = "/" + target[len("http://"):].partition("/")[2]
    path, _, query = target.partition("?")
    names = signed.split(";")
    if "host" not in names or names != sorted(names):
        return None, "signed headers: " + signed
    canon_headers = "".join(
        f"{n}:{','.join(' '.join(v.split()) for v in headers.get(n, []))}\n" for n in names)
    sha_names = [n for n in headers if n.endswith("-content-sha256")]
    payload = headers[sha_names[0]][0] if sha_names else hashlib.sha256(body).hexdigest()
    if payload != "UNSIGNED-PAYLOAD" and payload != hashlib.sha256(body).hexdigest():
        return None, "content hash does not match the body"
    date_names = [n for n in headers if n.startswith("x-") and n.endswith("-date")]
    if len(date_names) != 1 or len(headers[date_names[0]]) != 1:
        return None, "date headers: " + repr(date_names)
    when = headers[date_names[0]][0]
    canonical = "\n".join([method, canonical_path(path, service == "s3"), canonical_query(query),
                           canon_headers, signed, payload])
    scope = f"{day}/{region}/{service}/{p1.lower()}4_request"
    to_sign = "\n".join([p1 + "4-HMAC-SHA256", when, scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    k = (p1 + "4" + secret).encode()
    for part in (day, region, service, p1.lower() + "4_request"):
        k = hmac.new(k, part.encode(), hashlib.sha256).digest()
    sig = hmac.new(k, to_sign.encode(), hashlib.sha256).hexdigest()
    return (f"{p1}4-HMAC-SHA256 Credential={key}/{scope}, SignedHeaders={signed}, "
            f"Signature={sig}"), None


# ---- a scripted server that reads whole requests ----

def read_full_request(conn):
    """(method, target, headers, body, head without its blank line), or None."""
    req = read_http_request(conn)
    if req is None:
        return None
    return req.method, req.target, req.headers, req.body, req.head[:-4]


def respond(conn, status, body, extra=b""):
    conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(len(body)).encode() +
                 b"\r\n" + extra + b"\r\n" + body)


class Recorder:
    """Serves requests on one connection after another and keeps them."""

    def __init__(self, answer):
        self.requests = []
        self.lock = threading.Lock()
        self.answer = answer
        self.server = ScriptedServer(self._handle)
        self.port = self.server.port

    def _handle(self, conn, _server):
        while True:
            req = read_full_request(conn)
            if req is None:
                return
            with self.lock:
                self.requests.append(req)
            self.answer(conn, req, self)

    def close(self):
        self.server.close()


def check_signature(conn, req, _rec):
    method, target, headers, body, _ = req
    want, why = expected_authorization(method, target, headers, body)
    got = headers.get("authorization", [""])[0]
    if want is not None and got == want:
        respond(conn, b"200 OK", b"signed ok\n")
    else:
        respond(conn, b"403 Forbidden", (why or "signature differs: " + got).encode() + b"\n")


class SigningTest(unittest.TestCase):
    def setUp(self):
        self.rec = Recorder(check_signature)
        self.addCleanup(self.rec.close)
        self.base = f"http://127.0.0.1:{self.rec.port}"

    def signed(self, *args):
        r = vorp("-u", f"{KEY}:{SECRET}", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"signed ok\n", r.stdout)
        return self.rec.requests[-1]

    def test_get_with_query_object_store(self):
        before = time.gmtime(time.time() - 5)
        _, target, headers, _, _ = self.signed(
            "--aws-sigv4", "aws:amz:us-east-1:s3",
            self.base + "/bucket/my%20key.txt?versions&b=2&a=x%2Fy&b=1&empty=")
        self.assertEqual(target, "/bucket/my%20key.txt?versions&b=2&a=x%2Fy&b=1&empty=")
        self.assertEqual(headers["x-amz-content-sha256"], [hashlib.sha256(b"").hexdigest()])
        when = headers["x-amz-date"][0]
        self.assertRegex(when, r"^\d{8}T\d{6}Z$")
        stamp = time.strptime(when, "%Y%m%dT%H%M%SZ")
        self.assertGreaterEqual(stamp, before)
        self.assertIn(f"Credential={KEY}/{when[:8]}/us-east-1/s3/aws4_request, "
                      "SignedHeaders=host;x-amz-content-sha256;x-amz-date,",
                      headers["authorization"][0])

    def test_bodies_are_hashed(self):
        # A form body in memory, a MIME form (read once for the hash, then
        # sent) and custom headers that join the signature.
        _, _, headers, body, _ = self.signed(
            "--aws-sigv4", "aws:amz:eu-west-1:iam", "-d", "Action=ListUsers&Version=2010-05-08",
            "-H", "X-Extra:   two   words ", self.base + "/a%20b%2Fc/")
        self.assertEqual(body, b"Action=ListUsers&Version=2010-05-08")
        self.assertNotIn("x-amz-content-sha256", headers)  # only object stores get it
        self.assertIn("SignedHeaders=content-type;host;x-amz-date;x-extra,",
                      headers["authorization"][0])

        part = os.path.join(tempfile.mkdtemp(prefix="vorp-sig-"), "part.txt")
        with open(part, "wb") as f:
            f.write(b"file part\n" * 1000)
        _, _, headers, body, _ = self.signed("--aws-sigv4", "aws:amz:eu-west-1:s3",
                                             "-F", "name=value", "-F", f"file=@{part}",
                                             self.base + "/upload")
        self.assertIn(b"file part\n" * 1000, body)
        self.assertEqual(headers["x-amz-content-sha256"], [hashlib.sha256(body).hexdigest()])

    def test_streamed_upload_goes_unsigned(self):
        src = os.path.join(tempfile.mkdtemp(prefix="vorp-sig-"), "up.bin")
        with open(src, "wb") as f:
            f.write(bytes(range(256)) * 64)
        _, _, headers, body, _ = self.signed("--aws-sigv4", "aws:amz:r:s3", "-T", src,
                                             self.base + "/b/")
        self.assertEqual(body, bytes(range(256)) * 64)
        self.assertEqual(headers["x-amz-content-sha256"], ["UNSIGNED-PAYLOAD"])

    def test_custom_provider_and_derived_region(self):
        # Region and service come from the host name when not given.
        _, _, headers, _, _ = self.signed(
            "--aws-sigv4", "xyz:Prov",
            "--resolve", f"store.north-9.example.com:{self.rec.port}:127.0.0.1",
            f"http://store.north-9.example.com:{self.rec.port}/x")
        self.assertIn("x-prov-date", headers)
        self.assertRegex(headers["authorization"][0],
                         r"^XYZ4-HMAC-SHA256 Credential=AKIDTEST/\d{8}/north-9/store/xyz4_request, "
                         r"SignedHeaders=host;x-prov-date, ")
        # The option given empty signs with the default provider.
        _, _, headers, _, _ = self.signed("--aws-sigv4", "", "--resolve",
                                          f"s3.r1.example.com:{self.rec.port}:127.0.0.1",
                                          f"http://s3.r1.example.com:{self.rec.port}/")
        self.assertIn("x-aws-date", headers)
        self.assertTrue(headers["authorization"][0].startswith("AWS4-HMAC-SHA256 "))

    def test_user_date_header_is_used(self):
        _, _, headers, _, _ = self.signed("--aws-sigv4", "aws:amz:us-east-1:s3",
                                          "-H", "X-Amz-Date: 20200102T030405Z", self.base + "/k")
        self.assertEqual(headers["x-amz-date"], ["20200102T030405Z"])
        self.assertIn("/20200102/us-east-1/s3/aws4_request", headers["authorization"][0])

    def test_no_region_to_be_had(self):
        r = vorp("-u", f"{KEY}:{SECRET}", "--aws-sigv4", "aws", self.base + "/")
        self.assertEqual(r.returncode, 43, r.stderr)
        self.assertIn(b"gives no service and region", r.stderr)
        self.assertEqual(self.rec.requests, [])  # nothing unsigned went out
        r = vorp("-u", f"{KEY}:{SECRET}", "--aws-sigv4", "a:b:c:d:e", self.base + "/")
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(self.rec.requests, [])

    def test_through_a_proxy_the_path_is_signed(self):
        # The proxy gets the whole URL; the signature covers the path alone.
        _, target, headers, _, _ = self.signed(
            "--aws-sigv4", "aws:amz:r:s3", "-x", self.base, "http://s3.r.example.invalid/b/k?v=1")
        self.assertEqual(target, "http://s3.r.example.invalid/b/k?v=1")
        self.assertEqual(headers["host"], ["s3.r.example.invalid"])

    def test_redirects_sign_again_only_for_the_same_host(self):
        def answer(conn, req, rec):
            if req[1] == "/start":
                respond(conn, b"302 Found", b"", b"Location: /next?x=1\r\n")
            elif req[1] == "/away":
                respond(conn, b"302 Found", b"",
                        f"Location: http://localhost:{rec.port}/other\r\n".encode())
            elif req[1] == "/other":
                respond(conn, b"200 OK", b"signed ok\n")
            else:
                check_signature(conn, req, rec)
        self.rec.answer = answer
        self.signed("--aws-sigv4", "aws:amz:r:svc", "-L", self.base + "/start")
        self.assertEqual(len(self.rec.requests), 2)
        first, second = (r[2]["authorization"][0] for r in self.rec.requests)
        self.assertNotEqual(first, second)
        self.signed("--aws-sigv4", "aws:amz:r:svc", "-L", self.base + "/away")
        self.assertNotIn("authorization", self.rec.requests[-1][2])


# ---- credentials out of traces ----

def hex_dump_bytes(text):
    """The bytes of a --trace dump, read back from its hex columns."""
    out = b""
    for line in text.split("\n"):
        m = re.match(r"^[0-9a-f]{4}: ((?:[0-9a-f]{2} |   ){16})", line)
        if m:
            out += bytes.fromhex(m.group(1).replace(" ", ""))
    return out


class TraceTest(unittest.TestCase):
    USER, PASSWORD = "alice", "Pa55-w0rd!"

    def setUp(self):
        token = base64.b64encode(f"{self.USER}:{self.PASSWORD}".encode()).decode()
        self.token = token

        def answer(conn, req, _rec):
            got = req[2].get("authorization", [""])[0]
            ok = got == "Basic " + token
            respond(conn, b"200 OK" if ok else b"401 No", b"ok\n" if ok else b"bad\n")
        self.rec = Recorder(answer)
        self.addCleanup(self.rec.close)
        self.url = f"http://127.0.0.1:{self.rec.port}/"
        self.tmp = tempfile.mkdtemp(prefix="vorp-trace-")

    def assertClean(self, text):
        for secret in (self.token, self.PASSWORD):
            self.assertNotIn(secret, text)

    def test_verbose_and_dumps_hide_the_credentials(self):
        r = vorp("-v", "-u", f"{self.USER}:{self.PASSWORD}", self.url)
        self.assertEqual((r.returncode, r.stdout), (0, b"ok\n"), r.stderr)
        err = r.stderr.decode("latin-1")
        self.assertIn("> Authorization: Basic [redacted]\r\n", err)
        self.assertClean(err)

        for opt in ("--trace-ascii", "--trace"):
            path = os.path.join(self.tmp, opt.strip("-"))
            r = vorp(opt, path, "-u", f"{self.USER}:{self.PASSWORD}",
                     "-H", "Authorization: Basic " + self.token, self.url)
            self.assertEqual((r.returncode, r.stdout), (0, b"ok\n"), r.stderr)
            with open(path, encoding="latin-1") as f:
                text = f.read()
            self.assertClean(text)
            shown = hex_dump_bytes(text).decode("latin-1") if opt == "--trace" else text
            self.assertIn("Authorization: Basic [redacted]", shown)
            self.assertClean(shown)

    def test_proxy_credentials_hidden_in_connect(self):
        proxy_token = base64.b64encode(b"pu:proxy-secret").decode()
        seen = []

        def proxy(conn, _server):
            method, target, headers, _, _ = read_full_request(conn)
            seen.append((method, headers.get("proxy-authorization", [""])[0]))
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            req = read_full_request(conn)  # the tunnelled request, answered here
            if req:
                respond(conn, b"200 OK", b"tunnel\n")
        with ScriptedServer(proxy) as srv:
            r = vorp("-v", "-p", "-x", f"http://127.0.0.1:{srv.port}", "-U", "pu:proxy-secret",
                     "http://origin.example:81/")
        self.assertEqual((r.returncode, r.stdout), (0, b"tunnel\n"), r.stderr)
        self.assertEqual(seen, [("CONNECT", "Basic " + proxy_token)])
        err = r.stderr.decode("latin-1")
        self.assertIn("> Proxy-Authorization: Basic [redacted]", err)
        self.assertNotIn(proxy_token, err)


class DefaultPortTest(unittest.TestCase):
    def test_https_host_line_leaves_out_443(self):
        # The Host line, which the signature covers, names no port the scheme
        # implies; the connection goes elsewhere through --connect-to.
        from vorp_https_test import Pki, TlsNginx
        pki = Pki()
        self.addCleanup(pki.close)
        root = tempfile.mkdtemp(prefix="www-")
        srv = TlsNginx(root, pki.path("good.pem"), pki.path("good.key"),
                       'location /host { return 200 "$http_host\\n"; }')
        self.addCleanup(srv.close)
        r = vorp("--cacert", pki.path("ca.pem"),
                 "--connect-to", f"localhost:443:127.0.0.1:{srv.port}", "https://localhost/host")
        self.assertEqual((r.returncode, r.stdout), (0, b"localhost\n"), r.stderr)


class IdnTest(unittest.TestCase):
    def test_international_name_goes_out_in_ascii(self):
        r = vorp("-V")
        self.assertEqual(r.returncode, 0)
        features = [l for l in r.stdout.decode().split("\n") if l.startswith("Features:")]
        self.assertIn("IDN", features[0].split())
        hosts = []

        def answer(conn, req, _rec):
            hosts.append(req[2]["host"][0])
            respond(conn, b"200 OK", b"idn\n")
        rec = Recorder(answer)
        self.addCleanup(rec.close)
        r = vorp("--resolve", f"xn--bcher-kva.example:{rec.port}:127.0.0.1",
                 f"http://b\u00fccher.example:{rec.port}/")
        self.assertEqual((r.returncode, r.stdout), (0, b"idn\n"), r.stderr)
        self.assertEqual(hosts, [f"xn--bcher-kva.example:{rec.port}"])


if __name__ == "__main__":
    unittest.main()
