"""vorp end to end with cookies (-b, -c, -j), server authentication (-u with
--basic, --digest, --anyauth; --oauth2-bearer; -n, --netrc-file), proxies
(-x absolute form, -p tunnels, --socks5, --socks5-hostname, --noproxy,
http_proxy) and the --hsts file, against scripted servers on loopback."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

from harness import VORP, run

ENGINE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                      "libvorp", "engine")


class Script:
    """One of the engine tests' scripted servers, as a child process."""

    def __init__(self, name, *args):
        self.proc = subprocess.Popen([sys.executable, os.path.join(ENGINE, name), *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())

    def url(self, path, host="127.0.0.1"):
        return f"http://{host}:{self.port}{path}"

    def close(self):
        self.proc.stdin.close()
        self.proc.stdout.close()
        self.proc.terminate()
        self.proc.wait(5)


def env_clean(extra=None):
    home = tempfile.mkdtemp(prefix="vorp-home-")
    env = {"HOME": home, "XDG_CONFIG_HOME": home, "VORP_HOME": home}
    for name in ("http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                 "NO_PROXY", "no_proxy"):
        env[name] = ""
    env.update(extra or {})
    return env


def vorp(*args, env=None):
    return run([VORP, "-s", "-S", "--max-time", "10", *args], env=env or env_clean())


def lines(out):
    return [l.rstrip("\r") for l in out.decode("latin-1").split("\n")]


class Base(unittest.TestCase):
    def setUp(self):
        self.server = Script("scripted_server.py")
        self.addCleanup(self.server.close)
        self.tmp = tempfile.mkdtemp(prefix="vorp-cap-")

    def path(self, name):
        return os.path.join(self.tmp, name)


class Cookies(Base):
    def test_jar_then_cookie_file(self):
        jar = self.path("jar")
        r = vorp("-c", jar, self.server.url("/setcookie"))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(jar) as f:
            saved = f.read()
        self.assertIn("127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc", saved)
        self.assertNotIn("\tbad\t", saved)
        r = vorp("-b", jar, self.server.url("/head"))
        self.assertIn("Cookie: sid=abc", lines(r.stdout))

    def test_cookie_texts_joined_and_session_junked(self):
        r = vorp("-b", "a=1", "-b", "b=2", self.server.url("/head"))
        self.assertIn("Cookie: a=1;b=2", lines(r.stdout))
        f = self.path("cookies")
        with open(f, "w") as out:
            out.write("127.0.0.1\tFALSE\t/\tFALSE\t0\tsess\t1\n"
                      "127.0.0.1\tFALSE\t/\tFALSE\t4102444800\tkeep\t2\n")
        self.assertIn("Cookie: sess=1; keep=2", lines(vorp("-b", f, self.server.url("/head")).stdout))
        self.assertIn("Cookie: keep=2",
                      lines(vorp("-j", "-b", f, self.server.url("/head")).stdout))
        # A cookie file on standard input.
        with open(f, "rb") as src:
            r = run([VORP, "-s", "-b", "-", self.server.url("/head")], stdin=src.read(),
                    env=env_clean())
        self.assertIn("Cookie: sess=1; keep=2", lines(r.stdout))
        # Junking applies to the files; session cookies of this run are kept.
        r = vorp("-j", "-b", f, self.server.url("/setcookie"), self.server.url("/head"))
        self.assertIn("Cookie: keep=2; sid=abc", lines(r.stdout))

    def test_cookies_follow_redirects_on_the_same_host_only(self):
        r = vorp("-L", "-b", "", self.server.url("/cookie-hop"))
        self.assertIn("Cookie: hop=yes", lines(r.stdout))


class Auth(Base):
    def test_methods(self):
        cases = [
            ([], "/auth/basic", "basic ok"),
            (["--basic"], "/auth/basic", "basic ok"),
            (["--digest"], "/auth/digest", "digest ok"),
            (["--digest"], "/auth/stale", "digest ok"),
            (["--anyauth"], "/auth/any", "digest ok"),
            (["--anyauth"], "/auth/basic", "basic ok"),
        ]
        for opts, path, want in cases:
            with self.subTest(opts=opts, path=path):
                r = vorp(*opts, "-u", "user:pass", self.server.url(path))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(lines(r.stdout)[0], want)
        r = vorp("-f", "--digest", "-u", "user:wrong", self.server.url("/auth/digest"))
        self.assertEqual(r.returncode, 22)

    def test_bearer_and_redirects(self):
        r = vorp("--oauth2-bearer", "tok", self.server.url("/head"))
        self.assertIn("Authorization: Bearer tok", lines(r.stdout))
        r = vorp("-L", "-u", "user:pass", self.server.url("/elsewhere"))
        self.assertFalse(any(l.startswith("Authorization") for l in lines(r.stdout)), r.stdout)
        r = vorp("--location-trusted", "-u", "user:pass", self.server.url("/elsewhere"))
        self.assertTrue(any(l.startswith("Authorization: Basic") for l in lines(r.stdout)))

    def test_netrc(self):
        env = env_clean()
        with open(os.path.join(env["HOME"], ".netrc"), "w") as f:
            f.write("machine 127.0.0.1 login user password pass\n")
        r = vorp("-n", self.server.url("/auth/basic"), env=env)
        self.assertEqual(lines(r.stdout)[0], "basic ok")
        other = self.path("netrc")
        with open(other, "w") as f:
            f.write("default login user password pass\n")
        r = vorp("--netrc-file", other, self.server.url("/auth/basic"))
        self.assertEqual(lines(r.stdout)[0], "basic ok")
        with open(other, "w") as f:
            f.write("machine 127.0.0.1 login\n")
        r = vorp("--netrc-file", other, self.server.url("/auth/basic"))
        self.assertEqual(r.returncode, 26, r.stderr)


class Proxies(Base):
    def proxy(self, *args):
        p = Script("proxy_server.py", *args)
        self.addCleanup(p.close)
        return p

    def test_http_proxy_absolute_form_and_tunnel(self):
        p = self.proxy("http", "auth")
        r = vorp("-x", f"http://127.0.0.1:{p.port}", "-U", "pu:pp",
                 "--proxy-header", "X-For-Proxy: 1", "http://example.invalid/x")
        out = lines(r.stdout)
        self.assertIn("GET http://example.invalid/x HTTP/1.1", out)
        self.assertIn("X-For-Proxy: 1", out)
        r = vorp("-p", "-x", f"127.0.0.1:{p.port}", "-U", "pu:pp", "-i",
                 "--proxy-header", "X-For-Proxy: 1", self.server.url("/head"))
        out = lines(r.stdout)
        self.assertIn("HTTP/1.1 200 Connection established", out)
        self.assertIn("GET /head HTTP/1.1", out)
        self.assertNotIn("X-For-Proxy: 1", out)
        r = vorp("-p", "-x", f"127.0.0.1:{p.port}", "-U", "pu:pp", "-i",
                 "--suppress-connect-headers", self.server.url("/head"))
        self.assertNotIn("HTTP/1.1 200 Connection established", lines(r.stdout))
        r = vorp("-p", "-x", f"127.0.0.1:{p.port}", self.server.url("/head"))
        self.assertEqual(r.returncode, 97)

    def test_socks5(self):
        plain = self.proxy("socks5", "addr")
        named = self.proxy("socks5", "name")
        r = vorp("--socks5", f"127.0.0.1:{plain.port}", self.server.url("/head", "localhost"))
        self.assertIn("GET /head HTTP/1.1", lines(r.stdout))
        r = vorp("--socks5-hostname", f"127.0.0.1:{named.port}",
                 self.server.url("/head", "localhost"))
        self.assertIn("GET /head HTTP/1.1", lines(r.stdout))
        r = vorp("--socks5", f"127.0.0.1:{named.port}", self.server.url("/head", "localhost"))
        self.assertEqual(r.returncode, 97)
        authed = self.proxy("socks5", "auth")
        r = vorp("-x", f"socks5://su:sp@127.0.0.1:{authed.port}", self.server.url("/head"))
        self.assertIn("GET /head HTTP/1.1", lines(r.stdout))

    def test_environment_and_noproxy(self):
        p = self.proxy("http")
        env = env_clean({"http_proxy": f"http://127.0.0.1:{p.port}"})
        r = vorp(self.server.url("/head"), env=env)
        self.assertEqual(lines(r.stdout)[0], "proxied")
        r = vorp("--noproxy", "127.0.0.1", self.server.url("/head"), env=env)
        self.assertIn("GET /head HTTP/1.1", lines(r.stdout))
        r = vorp("-x", "http://127.0.0.1:1", "--noproxy", "*", self.server.url("/head"))
        self.assertIn("GET /head HTTP/1.1", lines(r.stdout))


class HstsFile(Base):
    def test_round_trip(self):
        f = self.path("hsts")
        later = int(time.time()) + 86400
        with open(f, "w") as out:
            out.write(f"example.test {later} subdomains\nold.test 1000 host\n")
        direct = vorp("https://www.example.test/")
        r = vorp("--hsts", f, "http://www.example.test/")
        if r.returncode == 2 and b"does not support this" in r.stderr:
            # The tool offers --hsts only with TLS built in; the library's
            # own tests cover the upgrade until then.
            self.skipTest("--hsts needs TLS in this build")
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(r.returncode, direct.returncode, r.stderr)
        with open(f) as saved:
            text = saved.read()
        self.assertIn(f"example.test {later} subdomains", text)
        self.assertNotIn("old.test", text)
        # A host it does not know stays on plain http.
        r = vorp("--hsts", f, self.server.url("/hello"))
        self.assertEqual(r.stdout, b"hello")


if __name__ == "__main__":
    unittest.main()
