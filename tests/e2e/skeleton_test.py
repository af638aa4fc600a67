"""The first behaviours of both programs: vorp's usage hint, quib's version text."""

import os
import tempfile
import unittest
import urllib.request

from harness import QUIB, VORP, Nginx, run


class VorpStart(unittest.TestCase):
    def test_no_arguments_prints_usage_hint_and_exits_2(self):
        with tempfile.TemporaryDirectory() as home:
            # An empty home: no default configuration file can name a URL.
            r = run([VORP], env={"HOME": home, "XDG_CONFIG_HOME": home, "VORP_HOME": home})
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr, b"vorp: try 'vorp --help' for more information\n")


class QuibVersion(unittest.TestCase):
    def test_version_text(self):
        for flag in ("-v", "--version"):
            r = run([QUIB, flag])
            self.assertEqual(r.returncode, 0)
            self.assertEqual(r.stderr, b"")
            lines = r.stdout.decode().split("\n")
            self.assertEqual(len(lines), 3, r.stdout)
            self.assertRegex(lines[0], r"^quib \S+$")
            self.assertNotEqual(lines[1], "")
            self.assertEqual(lines[2], "")


class HarnessNginx(unittest.TestCase):
    """The nginx fixture itself works, so later tests can lean on it."""

    def test_serves_a_file(self):
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "hello.txt"), "wb") as f:
                f.write(b"hello\n")
            with Nginx(root) as server:
                body = urllib.request.urlopen(f"http://127.0.0.1:{server.port}/hello.txt").read()
        self.assertEqual(body, b"hello\n")


if __name__ == "__main__":
    unittest.main()
