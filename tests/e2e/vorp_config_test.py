"""vorp configuration files as a user meets them: the default file search,
-K with files and standard input, and the messages with file name and line."""

import os
import shutil
import tempfile
import unittest

from harness import VORP, run


class ConfigFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorp_config_")
        self.env = {"HOME": os.path.join(self.dir, "nohome"), "VORP_HOME": "",
                    "XDG_CONFIG_HOME": "", "COLUMNS": "200"}

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, rel, text):
        path = os.path.join(self.dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def vorp(self, *args, stdin=b"", env=None):
        full = dict(self.env)
        full.update(env or {})
        return run([VORP, *args], stdin=stdin, env=full)

    def test_default_file_locations_in_order(self):
        # Each file holds an unknown option naming its place, so the message
        # tells which file was read.
        places = [
            ("VORP_HOME", "vh/.vorprc"),
            ("XDG_CONFIG_HOME", "xdg/vorprc"),
            ("HOME", "home/.vorprc"),
        ]
        env = {"VORP_HOME": os.path.join(self.dir, "vh"),
               "XDG_CONFIG_HOME": os.path.join(self.dir, "xdg"),
               "HOME": os.path.join(self.dir, "home")}
        for _, rel in places:
            self.write(rel, "# %s\nfrom-%s\n" % (rel, rel.split("/")[0]))
        self.write("vh/.config/vorprc", "from-vh-config\n")
        for _, rel in places:
            r = self.vorp(env=env)
            path = os.path.join(self.dir, rel)
            self.assertIn("vorp: %s:1: 'from-%s' is unknown\n" % (path, rel.split("/")[0]),
                          r.stderr.decode())
            os.unlink(path)
        # XDG_CONFIG_HOME was set, so no other dot-less place is tried
        r = self.vorp(env=env)
        self.assertNotIn("from-", r.stderr.decode())
        env["XDG_CONFIG_HOME"] = ""
        r = self.vorp(env=env)
        self.assertIn("vh/.config/vorprc:1: 'from-vh-config' is unknown", r.stderr.decode())

    def test_disable_first_skips_the_default_file(self):
        self.write("home/.vorprc", "nosuch\n")
        env = {"HOME": os.path.join(self.dir, "home")}
        self.assertIn(b"'nosuch' is unknown", self.vorp(env=env).stderr)
        for first in ("-q", "--disable"):
            r = self.vorp(first, env=env)
            self.assertNotIn(b"nosuch", r.stderr)

    def test_config_from_stdin_counts_only_option_lines(self):
        r = self.vorp("-K", "-", stdin=b"# head\n\nverbose\n  # indented comment\nverbose yes\n")
        self.assertEqual(r.returncode, 26)
        self.assertTrue(r.stderr.decode().startswith(
            "vorp: <stdin>:2: 'verbose' had unsupported trailing garbage\n"), r.stderr)

    def test_missing_config_file(self):
        missing = os.path.join(self.dir, "missing.cfg")
        r = self.vorp("-K", missing)
        self.assertEqual(r.returncode, 26)
        self.assertIn("vorp: cannot read config from '%s'\n" % missing, r.stderr.decode())

    def test_help_line_prints_help_and_reading_goes_on(self):
        cfg = self.write("c.cfg", "help\nnosuch\n")
        r = self.vorp("-K", cfg)
        self.assertIn(b"Usage: vorp", r.stdout)
        self.assertIn("vorp: %s:2: 'nosuch' is unknown" % cfg, r.stderr.decode())

    def test_unquoted_whitespace_warns(self):
        cfg = self.write("w.cfg", 'write-out "quoted text"\nwrite-out two words\nnosuch\n')
        r = self.vorp("-K", cfg)
        err = r.stderr.decode()
        self.assertIn("Warning: %s:2: warning: 'write-out' uses unquoted whitespace\n"
                      "Warning: This may cause side-effects. Consider using double quotes?\n"
                      % cfg, err)
        self.assertNotIn(":1: warning", err)
        self.assertIn("%s:3: 'nosuch' is unknown" % cfg, err)


if __name__ == "__main__":
    unittest.main()
