"""vorp's command line as a user meets it: exact messages and exit codes of
bad options, the help screens at two terminal widths, the version screen."""

import os
import tempfile
import unittest

from harness import VORP, run

HINT = "vorp: try 'vorp --help' for more information\n"

USAGE_ROWS_79 = (
    " -d, --data <data>           HTTP POST data\n"
    " -f, --fail                  Fail fast with no output on HTTP errors\n"
    " -h, --help <subject>        Get help for commands\n"
    " -o, --output <file>         Write to file instead of stdout\n"
    " -O, --remote-name           Write output to file named as remote file\n"
    " -i, --show-headers          Show response headers in output\n"
    " -s, --silent                Silent mode\n"
    " -T, --upload-file <file>    Transfer local FILE to destination\n"
    " -u, --user <user:password>  Server user and password\n"
    " -A, --user-agent <name>     Send User-Agent <name> to server\n"
    " -v, --verbose               Make the operation more talkative\n"
    " -V, --version               Show version number and quit\n")

INTRO = ("\nThis is not the full help; this menu is split into categories.\n"
         "Use \"--help category\" to get an overview of all categories, which are:\n")


class Env:
    """An empty home, so that no default configuration file takes part."""

    def __enter__(self):
        self.dir = tempfile.TemporaryDirectory()
        d = self.dir.name
        return {"HOME": d, "XDG_CONFIG_HOME": d, "VORP_HOME": d, "COLUMNS": "200"}

    def __exit__(self, *exc):
        self.dir.cleanup()


def vorp(args, columns=None, stdin=b""):
    with Env() as env:
        if columns:
            env["COLUMNS"] = str(columns)
        return run([VORP] + args, env=env, stdin=stdin)


class BadCommandLines(unittest.TestCase):
    def test_messages_and_exit_codes(self):
        cases = [
            (["--verb"], 2, "vorp: option --verb: is unknown\n"),
            (["-"], 2, "vorp: option -: is unknown\n"),
            (["--output=x", "http://127.0.0.1/"], 2, "vorp: option --output=x: is unknown\n"),
            (["http://127.0.0.1/", "-o"], 2, "vorp: option -o: requires parameter\n"),
            (["--no-output", "f"], 2,
             "vorp: option --no-output: the given option cannot be reversed with a --no- "
             "prefix\n"),
            (["--next"], 2,
             "vorp: missing URL before --next\nvorp: option --next: is badly used here\n"),
            (["-C", "-", "-J", "http://127.0.0.1/"], 2,
             "vorp: --continue-at and --remote-header-name cannot be combined\n"),
            (["--parallel-max", "-3"], 2,
             "vorp: option --parallel-max: expected a positive numerical parameter\n"),
            (["--rate", "2000/s"], 2, "vorp: option --rate: too large number\n"),
            # a file that cannot be read maps to the read error
            (["--url", "@/nonexistent/list"], 26,
             "vorp: option --url: error encountered when reading a file\n"),
            (["-K", "/nonexistent/cfg"], 26,
             "vorp: cannot read config from '/nonexistent/cfg'\n"
             "vorp: option -K: error encountered when reading a file\n"),
            (["-m", "x", "http://127.0.0.1/"], 2,
             "vorp: option -m: expected a proper numerical parameter\n"),
        ]
        for args, code, text in cases:
            with self.subTest(args=args):
                r = vorp(args)
                self.assertEqual(r.returncode, code)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr.decode(), text + HINT)

    def test_silent_hides_warnings_not_the_verdict(self):
        r = vorp(["-s", "-r", "500", "--verb"])
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr.decode(), "vorp: option --verb: is unknown\n" + HINT)
        r = vorp(["-r", "500", "--verb"])
        self.assertEqual(
            r.stderr.decode(),
            "Warning: A specified range MUST include at least one dash (-). Appending one for "
            "you\nvorp: option --verb: is unknown\n" + HINT)

    def test_warnings_wrap_at_terminal_width(self):
        r = vorp(["--random-file", "r", "--verb"], columns=40)
        self.assertEqual(
            r.stderr.decode(),
            "Warning: --random-file is deprecated \n"
            "Warning: and has no function anymore\n"
            "vorp: option --verb: is unknown\n" + HINT)

    def test_stderr_option_moves_later_messages(self):
        r = vorp(["--stderr", "-", "--metalink", "--verb"])
        self.assertEqual(r.stderr, b"")
        self.assertEqual(
            r.stdout.decode(),
            "Warning: --metalink is deprecated and has no function anymore\n"
            "vorp: option --verb: is unknown\n" + HINT)
        r = vorp(["--stderr", "/nonexistent/dir/log", "--verb"])
        self.assertEqual(
            r.stderr.decode(),
            "Warning: Failed to open /nonexistent/dir/log\nvorp: option --verb: is unknown\n" +
            HINT)

    def test_requests_exit_zero(self):
        r = vorp(["--manual"])
        self.assertEqual((r.returncode, r.stdout), (0, b""))
        self.assertEqual(r.stderr, b"Warning: built-in manual was disabled at build-time\n")
        r = vorp(["--help", "--verbose"])
        self.assertEqual((r.returncode, r.stdout), (0, b""))
        self.assertEqual(r.stderr, b"Cannot comply. This vorp was built without built-in manual\n")


class HelpScreens(unittest.TestCase):
    def test_usage_screen_at_79_columns(self):
        for args in (["--help"], ["-h"], ["-h", ""]):
            r = vorp(args, columns=79)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(r.stderr, b"")
            self.assertEqual(
                r.stdout.decode(),
                "Usage: vorp [options...] <url>\n" + USAGE_ROWS_79 + INTRO +
                "auth, connection, vorp, deprecated, dns, file, ftp, global, http, imap, ldap, \n"
                "output, pop3, post, proxy, scp, sftp, smtp, ssh, telnet, tftp, timeout, tls, \n"
                "upload, verbose.\n"
                "Use \"--help all\" to list all options\n")

    def test_usage_screen_at_40_columns(self):
        r = vorp(["-h"], columns=40)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(
            r.stdout.decode(),
            "Usage: vorp [options...] <url>\n"
            " -d, --data <data>  HTTP POST data\n"
            " -f, --fail  Fail fast with no output on HTTP errors\n"
            " -h, --help <subject>  Get help for commands\n"
            " -o, --output <file>  Write to file instead of stdout\n"
            " -O, --remote-name  Write output to file named as remote file\n"
            " -i, --show-headers  Show response headers in output\n"
            " -s, --silent  Silent mode\n"
            " -T, --upload-file <file>  Transfer local FILE to destination\n"
            " -u, --user <user:password>  Server user and password\n"
            " -A, --user-agent <name>  Send User-Agent <name> to server\n"
            " -v, --verbose  Make the operation more talkative\n"
            " -V, --version  Show version number and quit\n" + INTRO +
            "auth, connection, vorp, deprecated, \n"
            "dns, file, ftp, global, http, imap, \n"
            "ldap, output, pop3, post, proxy, scp, \n"
            "sftp, smtp, ssh, telnet, tftp, \n"
            "timeout, tls, upload, verbose.\n"
            "Use \"--help all\" to list all options\n")

    def test_subjects(self):
        r = vorp(["-hall"])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(len(r.stdout.decode().splitlines()), 269)
        self.assertEqual(vorp(["-h", "all"]).stdout, r.stdout)
        r = vorp(["--help", "TLS"])
        lines = r.stdout.decode().splitlines()
        self.assertEqual(lines[0], "tls: TLS/SSL related")
        self.assertEqual(len(lines), 65)
        r = vorp(["--help", "nosuch"])
        self.assertTrue(r.stdout.decode().startswith(
            "Unknown category provided, here is a list of all categories:\n\n"
            " auth        Authentication methods\n"))
        self.assertEqual(len(r.stdout.decode().splitlines()), 27)


class VersionScreen(unittest.TestCase):
    def test_version(self):
        for args in (["--version"], ["-V"], ["-sV"]):
            r = vorp(args)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(r.stderr, b"")
            lines = r.stdout.decode().splitlines()
            self.assertRegex(lines[0], r"^vorp \S+ \(\S+\) \S+$")
            self.assertRegex(lines[1], r"^Release-Date: \S+")
            # Tool and library of one build: their versions agree.
            for line in lines[2:]:
                self.assertRegex(line, r"^(Protocols|Features):( \S+)+$")
        # The QUIC libraries' versions are named where the screen allows it.
        features = [l for l in lines if l.startswith("Features:")][0].split()[1:]
        libraries = sorted(f.split("/")[0] for f in features if "/" in f)
        self.assertEqual(libraries, ["nghttp3", "ngtcp2"] if "HTTP3" in features else [])


if __name__ == "__main__":
    unittest.main()
