"""vorp's connections as a real server counts them: parallel transfers to
one host reuse the connections they opened."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import VORP, Nginx


class Connections(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorp-conns-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.root = os.path.join(self.dir, "root")
        os.mkdir(self.root)
        with open(os.path.join(self.root, "f.bin"), "wb") as f:
            f.write(os.urandom(10240))
        self.log = os.path.join(self.dir, "conns.log")

    def connections(self, urls, parallel):
        # One line per request, naming the connection it came on.
        with Nginx(self.root, extra=f"access_log {self.log} conns;",
                   http_extra="log_format conns '$connection';"
                              " keepalive_requests 100000;") as srv:
            home = tempfile.mkdtemp(dir=self.dir)
            env = {"HOME": home, "XDG_CONFIG_HOME": home, "VORP_HOME": home,
                   "PATH": os.environ.get("PATH", "")}
            url = f"http://127.0.0.1:{srv.port}/f.bin?[1-{urls}]"
            p = subprocess.run([VORP, "-s", "-S", "-Z", "--parallel-max", str(parallel), url],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                               timeout=120)
            self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.log) as f:
            lines = f.read().split()
        self.assertEqual(len(lines), urls)
        return len(set(lines))

    def test_parallel_transfers_to_one_host_open_no_more_than_the_limit(self):
        self.assertLessEqual(self.connections(1000, 50), 50)

    def test_few_transfers_open_few(self):
        self.assertLessEqual(self.connections(20, 3), 3)


if __name__ == "__main__":
    unittest.main()
