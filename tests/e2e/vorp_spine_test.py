"""vorp's start-up and shut-down: descriptor repair, broken pipes, early exits."""

import os
import signal
import subprocess
import tempfile
import unittest

from harness import VORP, run

HINT = b"vorp: try 'vorp --help' for more information\n"


def quiet_home():
    """An empty home, so that no default configuration file can take part."""
    home = tempfile.mkdtemp(prefix="vorp-home-")
    return home, {"HOME": home, "XDG_CONFIG_HOME": home, "VORP_HOME": home}


class Descriptors(unittest.TestCase):
    def test_closed_stdin_is_filled(self):
        _, env = quiet_home()
        r = run([VORP, "--version"], stdin=None, env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(b"vorp "), r.stdout)

    def test_closed_stdin_and_stdout_keep_stderr_for_diagnostics(self):
        # Were 0 and 1 left closed, the next descriptor the tool opens would
        # be taken for them; the usage hint must still reach standard error.
        _, env = quiet_home()
        full_env = dict(os.environ, **env)

        def close_in_out():
            os.close(0)
            os.close(1)

        r = subprocess.run([VORP], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, preexec_fn=close_in_out, env=full_env,
                           timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, HINT)


class BrokenPipe(unittest.TestCase):
    def test_writing_into_a_closed_pipe_is_no_signal(self):
        _, env = quiet_home()
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            # The child starts with SIGPIPE at its default action (Python
            # restores it), so only the tool itself can be ignoring it.
            proc = subprocess.run([VORP, "--version"], stdin=subprocess.DEVNULL,
                                  stdout=write_end, stderr=subprocess.PIPE,
                                  env=dict(os.environ, **env), timeout=30)
        finally:
            os.close(write_end)
        self.assertNotEqual(proc.returncode, -signal.SIGPIPE)
        self.assertGreaterEqual(proc.returncode, 0)


class EarlyExits(unittest.TestCase):
    def test_requests_end_the_run_with_0(self):
        _, env = quiet_home()
        cases = [
            (["--version"], b""),
            (["--help"], b""),
            (["--manual"], b"Warning: built-in manual was disabled at build-time\n"),
        ]
        for args, want_err in cases:
            with self.subTest(args=args):
                r = run([VORP] + args, env=env)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stderr, want_err)
                if args != ["--manual"]:
                    self.assertNotEqual(r.stdout, b"")

    def test_usage_hint_without_arguments(self):
        _, env = quiet_home()
        r = run([VORP], env=env)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (2, b"", HINT))

    def test_unknown_option_is_a_usage_error(self):
        _, env = quiet_home()
        r = run([VORP, "--no-such-option-anywhere"], env=env)
        self.assertEqual(r.returncode, 2)
        self.assertTrue(r.stderr.endswith(HINT), r.stderr)
        self.assertIn(b"--no-such-option-anywhere", r.stderr)


MANUAL_WARNING = b"Warning: built-in manual was disabled at build-time\n"


class Diagnostics(unittest.TestCase):
    def test_stderr_dash_moves_diagnostics_to_stdout(self):
        _, env = quiet_home()
        r = run([VORP, "--stderr", "-", "--manual"], env=env)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, MANUAL_WARNING, b""))

    def test_stderr_into_a_missing_directory_warns_and_keeps_stderr(self):
        home, env = quiet_home()
        target = os.path.join(home, "missing", "log")
        r = run([VORP, "--stderr", target, "--manual"], env=env)
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stderr, b"Warning: Failed to open " + target.encode() + b"\n" +
                         MANUAL_WARNING)
        self.assertFalse(os.path.exists(target))

    def test_stderr_file_receives_later_diagnostics(self):
        home, env = quiet_home()
        target = os.path.join(home, "log")
        r = run([VORP, "--stderr", target, "--manual"], env=env)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), MANUAL_WARNING)

    def test_silent_drops_warnings(self):
        _, env = quiet_home()
        r = run([VORP, "-s", "--manual"], env=env)
        self.assertEqual((r.returncode, r.stderr), (0, b""))

    def test_warnings_wrap_at_columns(self):
        _, env = quiet_home()
        env["COLUMNS"] = "30"  # 21 characters of text after "Warning: "
        r = run([VORP, "--manual"], env=env)
        self.assertEqual(r.stderr, b"Warning: built-in manual was \n"
                                   b"Warning: disabled at \n"
                                   b"Warning: build-time\n")


if __name__ == "__main__":
    unittest.main()
