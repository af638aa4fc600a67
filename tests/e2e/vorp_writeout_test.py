"""-w write-out lines after real transfers: exact text of the stable
variables, the form of times and speeds, JSON that a parser accepts, and
the stream and file directives."""

import json
import os
import re
import tempfile
import unittest

from harness import VORP, Nginx, ScriptedServer, read_request, run, free_port

BODY = b"hello world\n"


def server():
    def handler(conn, srv):
        read_request(conn)
        conn.sendall(b"HTTP/1.1 200 OK\r\n"
                     b"Content-Type: text/plain; charset=utf-8\r\n"
                     b"Set-Cookie: a=1\r\n"
                     b"X-Quote: say \"hi\"\t!\r\n"
                     b"set-cookie: b=2\r\n"
                     b"Content-Length: " + str(len(BODY)).encode() + b"\r\n"
                     b"Connection: close\r\n\r\n" + BODY)
    return ScriptedServer(handler)


class WriteOutTest(unittest.TestCase):
    def setUp(self):
        self.srv = server()
        self.url = f"http://127.0.0.1:{self.srv.port}/dir/file.txt?q=1"
        self.dir = tempfile.mkdtemp(prefix="vorp-wo-")

    def tearDown(self):
        self.srv.close()

    def vorp(self, template, *extra, url=None):
        out = os.path.join(self.dir, "body")
        r = run([VORP, "-s", "-o", out, "-w", template, *extra, url or self.url])
        return r

    def test_stable_variables(self):
        r = self.vorp("%{http_code} %{response_code} %{exitcode} %{size_download} %{method} "
                      "%{scheme} %{urlnum} %{num_redirects} %{remote_ip} "
                      "%{content_type}|%{url.path}|%{url.port}|%{url.query}|[%{url.fragment}]\\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(),
                         f"200 200 0 {len(BODY)} GET http 0 0 127.0.0.1 "
                         "text/plain; charset=utf-8|/dir/file.txt|"
                         f"{self.srv.port}|q=1|[]\n")
        r = self.vorp("%{url}|%{url_effective}|%{filename_effective}|%{remote_port}|"
                      "%{http_version}")
        self.assertEqual(r.stdout.decode(),
                         f"{self.url}|{self.url}|{os.path.join(self.dir, 'body')}|"
                         f"{self.srv.port}|1.1")

    def test_times_and_speeds(self):
        names = ["time_namelookup", "time_connect", "time_appconnect", "time_pretransfer",
                 "time_posttransfer", "time_starttransfer", "time_total", "time_redirect",
                 "time_queue"]
        r = self.vorp(" ".join("%{" + n + "}" for n in names) + " %{speed_download}")
        values = r.stdout.decode().split(" ")
        for name, value in zip(names, values):
            self.assertRegex(value, r"^\d+\.\d{6}$", name)
        self.assertRegex(values[-1], r"^\d+$")
        self.assertGreater(float(values[6]), 0)

    def test_json_object(self):
        r = self.vorp("%{json}")
        self.assertEqual(r.returncode, 0)
        data = json.loads(r.stdout)
        self.assertEqual(list(data)[-1], "vorp_version")
        self.assertEqual(list(data)[:-1], sorted(list(data)[:-1]))
        self.assertEqual(len(data), 68)  # every variable but the five directives, and the version
        self.assertEqual(data["http_code"], 200)
        self.assertEqual(data["exitcode"], 0)
        self.assertIsNone(data["errormsg"])
        self.assertEqual(data["url"], self.url)
        self.assertEqual(data["url.port"], str(self.srv.port))
        self.assertEqual(data["num_certs"], 0)

    def test_failed_transfer(self):
        url = f"http://127.0.0.1:{free_port()}/"
        r = self.vorp("%{http_code}\\n%{onerror}failed %{exitcode}", url=url)
        self.assertEqual(r.returncode, 7)
        self.assertEqual(r.stdout.decode(), "000\nfailed 7")
        r = self.vorp("%{json}", url=url)
        data = json.loads(r.stdout)
        self.assertEqual(data["exitcode"], 7)
        self.assertTrue(data["errormsg"])
        # a successful transfer prints nothing after onerror
        r = self.vorp("%{onerror}failed")
        self.assertEqual(r.stdout, b"")

    def test_headers(self):
        r = self.vorp("[%header{content-type}][%header{x-missing}]")
        self.assertEqual(r.stdout.decode(), "[text/plain; charset=utf-8][]")
        r = self.vorp("%{header_json}")
        data = json.loads(r.stdout)
        self.assertEqual(data["set-cookie"], ["a=1", "b=2"])
        self.assertEqual(data["x-quote"], ['say "hi"\t!'])
        self.assertEqual(data["content-type"], ["text/plain; charset=utf-8"])
        self.assertIn(b'"x-quote":["say \\"hi\\"\\t!"]', r.stdout)

    def test_streams_and_files(self):
        r = self.vorp("%{url.host}%{stderr}%{url.path}%{stdout}!")
        self.assertEqual(r.stdout.decode(), "127.0.0.1!")
        self.assertEqual(r.stderr.decode(), "/dir/file.txt")
        log = os.path.join(self.dir, "log")
        for _ in range(2):
            self.vorp("%output{>>" + log + "}%{http_code}\\n")
        with open(log) as f:
            self.assertEqual(f.read(), "200\n200\n")
        self.vorp("%output{" + log + "}once")
        with open(log) as f:
            self.assertEqual(f.read(), "once")

    def test_unknown_variable_reported(self):
        r = self.vorp("a%{foo}b")
        self.assertEqual(r.stdout, b"ab")
        self.assertIn(b"vorp: unknown --write-out variable: 'foo'\n", r.stderr)


class WriteOutNginxTest(unittest.TestCase):
    def test_real_server_codes_sizes_and_headers(self):
        root = tempfile.mkdtemp(prefix="vorp-wo-root-")
        with open(os.path.join(root, "page.html"), "wb") as f:
            f.write(b"<p>hi</p>\n")
        with Nginx(root) as web:
            base = f"http://127.0.0.1:{web.port}"
            template = ("%{http_code} %{size_download} %{content_type} %header{content-length}"
                        " %{num_connects}\\n")
            r = run([VORP, "-s", "-o", "/dev/null", "-o", "/dev/null", "-w", template,
                     base + "/page.html", base + "/missing"])
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.decode().splitlines()
            self.assertEqual(lines[0], "200 10 text/html 10 1")
            self.assertRegex(lines[1], r"^404 \d+ text/html \d+ [01]$")
            r = run([VORP, "-s", "-o", "/dev/null", "-w", "%{header_json}", base + "/page.html"])
            headers = json.loads(r.stdout)
            self.assertEqual(headers["content-length"], ["10"])
            self.assertIn("server", headers)


if __name__ == "__main__":
    unittest.main()
