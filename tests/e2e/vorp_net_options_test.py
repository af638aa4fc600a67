"""vorp's network, timing and variable options seen from outside: a scripted
loopback server observes what the settings do to the connection, and the
write-out line shows what --variable and the expand- prefix produced."""

import os
import shutil
import socket
import tempfile
import threading
import time
import unittest

from harness import VORP, read_request, run
from httpserver import HttpServer

HINT = "vorp: try 'vorp --help' for more information\n"


def serve(body=b"ok\n", delay=0.0):
    """A server answering each request with `body`, after `delay` seconds."""
    def answer(_req):
        if delay:
            time.sleep(delay)
        return (b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                % len(body) + body)
    return HttpServer(answer)


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorp_net_")
        self.env = {"HOME": self.dir, "VORP_HOME": self.dir, "XDG_CONFIG_HOME": self.dir,
                    "COLUMNS": "200"}

    def tearDown(self):
        shutil.rmtree(self.dir)

    def vorp(self, *args, stdin=b"", env=None):
        full = dict(self.env)
        full.update(env or {})
        return run([VORP, "-q", *args], stdin=stdin, env=full, timeout=30)

    def file_url(self, name="data.txt", text="hello\n"):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return "file://" + path


class Variables(Base):
    def test_expansion_reaches_the_write_out_line(self):
        url = self.file_url()
        cases = [
            (["--variable", "name=hello"], "{{name}}", "hello"),
            (["--variable", "name=hello"], "{{name:b64}}", "aGVsbG8="),
            (["--variable", "name=  a b\t"], "<{{name:trim:url}}>", "<a%20b>"),
            (["--variable", 'q=say "hi"'], "{{q:json}}", 'say \\"hi\\"'),
            ([], "[{{unknown}}]", "[]"),
            (["--variable", "n=1", "--variable", "n=2"], "{{n}}", "2"),
        ]
        for defs, template, shown in cases:
            with self.subTest(template=template, defs=defs):
                r = self.vorp("-s", *defs, "--expand-write-out", template + "\\n", url)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.decode(), "hello\n" + shown + "\n")

    def test_values_from_files_and_the_environment(self):
        url = self.file_url()
        src = os.path.join(self.dir, "value.txt")
        with open(src, "wb") as f:
            f.write(b"0123456789")
        r = self.vorp("-s", "--variable", "%HOMEVAR", "--variable", "part[2-4]@" + src,
                      "--expand-write-out", "{{HOMEVAR}}:{{part}}\\n", url,
                      env={"HOMEVAR": "from-env"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), "hello\nfrom-env:234\n")

    def test_expanded_url_is_fetched(self):
        url = self.file_url("page-7.txt", "seven\n")
        r = self.vorp("-s", "--variable", "n=7", "--expand-url",
                      url.replace("page-7", "page-{{n}}"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"seven\n")

    def test_failures(self):
        url = self.file_url()
        cases = [
            (["--variable", "%NOT_SET_ANYWHERE_X"], 2,
             "vorp: Variable 'NOT_SET_ANYWHERE_X' import fail, not set\n"),
            (["--variable", "n=1", "--expand-write-out", "{{n:upper}}"], 2,
             "vorp: unknown variable function in ':upper'\n"
             "vorp: option --expand-write-out: variable expansion failure\n" + HINT),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                r = self.vorp(*args, url)
                self.assertEqual(r.returncode, code)
                self.assertTrue(r.stderr.decode().startswith(text), r.stderr)

    def test_variables_in_a_config_file(self):
        url = self.file_url()
        cfg = os.path.join(self.dir, "cfg")
        with open(cfg, "w") as f:
            f.write('variable = "who=config"\nexpand-write-out = "by {{who}}\\n"\n')
        r = self.vorp("-s", "-K", cfg, url)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), "hello\nby config\n")


class Network(Base):
    def test_local_port_range_binds_inside_it(self):
        with serve() as server:
            base = 42000 + os.getpid() % 20000
            r = self.vorp("-s", "--local-port", "%d-%d" % (base, base + 20),
                          "http://127.0.0.1:%d/" % server.port)
            self.assertEqual(r.returncode, 0, r.stderr)
            port = server.requests[0].peer[1]
            self.assertTrue(base <= port <= base + 20, port)

    def test_resolve_and_connect_to_reach_the_server(self):
        with serve(b"resolved\n") as server:
            r = self.vorp("-s", "--resolve", "example.invalid:%d:127.0.0.1" % server.port,
                          "http://example.invalid:%d/a" % server.port)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, b"resolved\n")
            self.assertIn(b"Host: example.invalid:%d\r\n" % server.port, server.heads[0])

            r = self.vorp("-s", "--connect-to", "other.invalid:80:127.0.0.1:%d" % server.port,
                          "http://other.invalid/b")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b"Host: other.invalid\r\n", server.heads[1])

    def test_max_time_ends_a_slow_transfer(self):
        with serve(delay=3) as server:
            start = time.monotonic()
            r = self.vorp("-s", "-S", "-m", "0.5", "http://127.0.0.1:%d/" % server.port)
            self.assertEqual(r.returncode, 28, r.stderr)
            self.assertLess(time.monotonic() - start, 2.5)

    def test_unix_socket(self):
        path = os.path.join(self.dir, "s.sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(1)
        heads = []

        def one():
            conn, _ = listener.accept()
            with conn:
                heads.append(read_request(conn))
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nunix\n")
        t = threading.Thread(target=one, daemon=True)
        t.start()
        try:
            r = self.vorp("-s", "--unix-socket", path, "http://localhost/u")
            t.join(5)
        finally:
            listener.close()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"unix\n")
        self.assertTrue(heads and heads[0].startswith(b"GET /u HTTP/1.1\r\n"), heads)

    def test_ip_tos_and_vlan_priority_do_not_disturb_the_transfer(self):
        with serve() as server:
            r = self.vorp("-s", "--ip-tos", "CS1", "--vlan-priority", "2", "--tcp-nodelay",
                          "--keepalive-time", "30", "http://127.0.0.1:%d/" % server.port)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, b"ok\n")
            self.assertEqual(r.stderr, b"")


class BadValues(Base):
    def test_messages_and_exit_codes(self):
        cases = [
            (["--local-port", "4010-4000"], "vorp: option --local-port: is badly used here\n"),
            (["--local-port", "4000x"], "vorp: option --local-port: is badly used here\n"),
            (["--ip-tos", "ef"],
             "vorp: option --ip-tos: expected a proper numerical parameter\n"),
            (["--ip-tos", "256"], "vorp: option --ip-tos: too large number\n"),
            (["--vlan-priority", "8"], "vorp: option --vlan-priority: too large number\n"),
            (["--upload-flags", "Seen"], "vorp: option --upload-flags: is unknown\n"),
            (["--hostpubmd5", "abc"], "vorp: option --hostpubmd5: is badly used here\n"),
            (["--retry-delay", "2147484"], "vorp: option --retry-delay: too large number\n"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                r = self.vorp(*args, "http://127.0.0.1:1/")
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr.decode(), text + HINT)

    def test_unknown_default_protocol_is_unsupported_protocol(self):
        r = self.vorp("--proto-default", "gopherx", "http://127.0.0.1:1/")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(),
                         "vorp: option --proto-default: a specified protocol is unsupported "
                         "by libvorp\n" + HINT)

    def test_socks5_then_proxy_is_an_http_proxy_again(self):
        # Refused by the library either way; what matters is that the tool
        # parses both and reports the library's answer instead of crashing.
        r = self.vorp("-s", "-S", "--socks5", "127.0.0.1:1", "--proxy", "127.0.0.1:1",
                      "http://127.0.0.1:1/")
        self.assertNotEqual(r.returncode, 0)
        self.assertTrue(r.stderr.startswith(b"vorp: "), r.stderr)


if __name__ == "__main__":
    unittest.main()
