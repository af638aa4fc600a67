"""quib's front end: options, environment, input sequencing, interactive mode."""

import os
import pty
import select
import signal
import subprocess
import tempfile
import termios
import time
import unittest

from harness import QUIB, quib_has_readline, run

USAGE_LINES = (
    "  -h  --help         print this usage and exit\n"
    "  -i  --interactive  force interactive mode\n"
    "  -l  --mathlib      use the predefined math routines\n"
    "  -q  --quiet        don't print initial banner\n"
    "  -s  --standard     non-standard quib constructs are errors\n"
    "  -w  --warn         warn about non-standard quib constructs\n"
    "  -v  --version      print version information and exit\n"
)

# Variables of the caller's environment that would change every test.
CLEAN = {"QUIB_ENV_ARGS": None, "QUIB_LINE_LENGTH": None, "POSIXLY_CORRECT": None}


def quib(args, stdin=b"", env=None, cwd=None):
    full = {k: v for k, v in os.environ.items() if k not in CLEAN}
    full.update(env or {})
    saved = dict(os.environ)
    os.environ.clear()
    os.environ.update(full)
    try:
        r = run([QUIB, *args], stdin=stdin, cwd=cwd)
    finally:
        os.environ.clear()
        os.environ.update(saved)
    return r.returncode, r.stdout.decode(), r.stderr.decode()



def wait_idle(pid, timeout=10):
    """Waits until quib sleeps on its input: an interrupt sent then meets the
    prompt, not the end of the previous line's execution."""
    deadline = time.time() + timeout
    sleeping = 0
    while time.time() < deadline and sleeping < 3:
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            return
        sleeping = sleeping + 1 if state == "S" else 0
        time.sleep(0.02)

class Options(unittest.TestCase):
    def test_help(self):
        for flag in ("-h", "--help"):
            rc, out, err = quib([flag])
            self.assertEqual((rc, err), (0, ""))
            self.assertEqual(out, f"usage: {QUIB} [options] [file ...]\n" + USAGE_LINES)

    def test_unknown_option(self):
        rc, out, err = quib(["-x"])
        self.assertEqual(rc, 1)
        # The C library's option parser words the complaint (glibc: "invalid
        # option -- 'x'", musl: "unrecognized option: x").
        self.assertRegex(err, r"(invalid|unrecognized) option\W+x")
        self.assertTrue(out.endswith(USAGE_LINES), out)
        rc, _, err = quib(["--nope"])
        self.assertEqual(rc, 1)
        self.assertIn("nope", err)

    def test_long_forms_set_their_flags(self):
        rc, out, err = quib(["--compile", "--warn", "--quiet"], b"a<b\n")
        self.assertEqual(out, "@il5:l6:<W@r\n@i\n")
        self.assertEqual(err, "(standard_in) 2: (Warning) comparison in expression\n")
        _, _, err = quib(["--standard"], b"a<b\n")
        self.assertEqual(err, "(standard_in) 2: Error: comparison in expression\n")
        _, out, _ = quib(["--mathlib"], b"scale\n")
        self.assertEqual(out, "20\n")

    def test_posixly_correct_means_standard(self):
        for value in ("", "1"):
            _, out, err = quib([], b"print 1\n2\n", env={"POSIXLY_CORRECT": value})
            self.assertEqual(out, "2\n")
            self.assertEqual(err, "(standard_in) 1: Error: print statement\n")


class EnvironmentArgs(unittest.TestCase):
    def test_options_from_the_environment(self):
        _, out, _ = quib([], b"scale\n", env={"QUIB_ENV_ARGS": "-l"})
        self.assertEqual(out, "20\n")
        rc, out, _ = quib([], env={"QUIB_ENV_ARGS": "-h"})
        self.assertEqual(rc, 0)
        self.assertEqual(out, "usage: QUIB_ENV_ARGS [options] [file ...]\n" + USAGE_LINES)

    def test_files_come_before_the_command_line(self):
        with tempfile.TemporaryDirectory() as d:
            for name, text in (("a", "1\n"), ("b", "2\n"), ("c", "3\n")):
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
            _, out, _ = quib(["c"], b"4\n", env={"QUIB_ENV_ARGS": " a  b "}, cwd=d)
        self.assertEqual(out, "1\n2\n3\n4\n")

    def test_many_words(self):
        # Far more words than any fixed table would hold: all are used.
        with tempfile.TemporaryDirectory() as d:
            names = [f"f{i}" for i in range(200)]
            for i, name in enumerate(names):
                with open(os.path.join(d, name), "w") as f:
                    f.write(f"{i}\n")
            rc, out, _ = quib([], b"", env={"QUIB_ENV_ARGS": "-q " * 50 + " ".join(names)}, cwd=d)
        self.assertEqual(rc, 0)
        self.assertEqual(out, "".join(f"{i}\n" for i in range(200)))


class LineLength(unittest.TestCase):
    BIG = str(2 ** 300)  # 91 digits

    def lines(self, value):
        env = {} if value is None else {"QUIB_LINE_LENGTH": value}
        _, out, _ = quib([], b"2^300\n", env=env)
        return out

    def test_settings(self):
        default = self.BIG[:68] + "\\\n" + self.BIG[68:] + "\n"
        for value in (None, "1", "2", "-5", "junk70"):
            with self.subTest(value=value):
                expected = default if value != "junk70" else self.BIG + "\n"
                self.assertEqual(self.lines(value), expected)
        for value in ("0", "99999999999999999999"):
            self.assertEqual(self.lines(value), self.BIG + "\n")
        self.assertEqual(self.lines("3"), "".join(d + "\\\n" for d in self.BIG[:-1]) +
                         self.BIG[-1] + "\n")
        self.assertEqual(self.lines("10"), "".join(
            self.BIG[i:i + 8] + "\\\n" for i in range(0, 88, 8)) + self.BIG[88:] + "\n")


class Inputs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def file(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_missing_file(self):
        rc, out, err = quib(["nosuchfile"], b"1\n", cwd=self.dir.name)
        self.assertEqual((rc, out, err), (1, "", "File nosuchfile is unavailable.\n"))
        # Files before it have run; nothing after it does.
        good = self.file("good", "7\n")
        rc, out, err = quib([good, "nosuch", good], b"1\n", cwd=self.dir.name)
        self.assertEqual((rc, out, err), (1, "7\n", "File nosuch is unavailable.\n"))

    def test_files_then_standard_input_with_lines_per_file(self):
        one = self.file("one", "1\n2 3\n")
        two = self.file("two", "\n4 5\n")
        rc, out, err = quib([one, two], b"6 7\n8\n")
        self.assertEqual(rc, 0)
        self.assertEqual(out, "1\n8\n")
        self.assertEqual(err, f"{one} 2: syntax error\n{two} 2: syntax error\n"
                              "(standard_in) 1: syntax error\n")

    def test_last_line_of_a_file_runs_on_into_the_next_input(self):
        part = self.file("part", "1+")
        self.assertEqual(quib([part], b"2\n")[1], "3\n")
        self.assertEqual(quib(["-c", part], b"2\n")[1], "@i1K2:+W@r\n@i\n")

    def test_quit_and_halt_end_the_run(self):
        first = self.file("first", "1\nquit\n")
        self.assertEqual(quib([first], b"2\n")[:2], (0, "1\n"))
        self.assertEqual(quib([], b"1;halt;2\n3\n")[:2], (0, "1\n"))

    def test_last_line_without_newline_runs(self):
        self.assertEqual(quib([], b"2+2"), (0, "4\n", ""))
        self.assertEqual(quib([], b"x=3\nx*2 /* c */"), (0, "6\n", ""))

    def test_output_that_cannot_be_written(self):
        # Reported once, whichever way the run ends, and the status says so.
        message = "Fatal error: write to standard output failed: No space left on device\n"
        for program in [b"2^100\n", b"2^100\n3\nquit\n", b"print \"a\\n\"; halt\n"]:
            with self.subTest(program), open("/dev/full", "wb") as full:
                r = subprocess.run([QUIB, "-q"], input=program, stdout=full,
                                   stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((r.returncode, r.stderr.decode()), (1, message))
        with open("/dev/full", "wb") as full:
            r = subprocess.run([QUIB, "-c"], input=b"1\n", stdout=full, stderr=subprocess.PIPE,
                               timeout=60)
        self.assertEqual((r.returncode, r.stderr.decode()), (1, message))

    def test_no_banner_without_a_terminal(self):
        self.assertEqual(quib([], b"1\n")[1], "1\n")


class Interactive(unittest.TestCase):
    """quib on a real pseudo-terminal."""

    def spawn(self, *args):
        pid, fd = pty.fork()
        if pid == 0:
            env = {k: v for k, v in os.environ.items() if k not in CLEAN}
            env["TERM"] = "dumb"
            os.execve(QUIB, [QUIB, *args], env)
        self.addCleanup(self.reap, pid, fd)
        return pid, fd

    def reap(self, pid, fd):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass
        os.close(fd)

    def read_until(self, fd, text, timeout=10):
        data = b""
        deadline = time.time() + timeout
        while text not in data and time.time() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                data += chunk
        self.assertIn(text, data)
        return data

    def test_banner_answers_and_interrupt(self):
        pid, fd = self.spawn()
        banner = self.read_until(fd, b"warranty")
        self.assertTrue(banner.startswith(b"quib "), banner)
        os.write(fd, b"6*7\n")
        self.read_until(fd, b"42\r\n")
        # An interrupt while waiting for input ends the program.
        wait_idle(pid)
        os.kill(pid, signal.SIGINT)
        self.read_until(fd, b"\r\n(interrupt) Exiting quib.\r\n")
        _, status = os.waitpid(pid, 0)
        # The text alone: no zero byte after it (a closed terminal reads EIO).
        try:
            rest = os.read(fd, 4096)
        except OSError:
            rest = b""
        self.assertEqual(rest, b"")
        self.assertTrue(os.WIFEXITED(status))
        self.assertEqual(os.WEXITSTATUS(status), 0)

    def test_quiet_has_no_banner_and_lines_run_as_typed(self):
        pid, fd = self.spawn("-q")
        os.write(fd, b"x=5\n")
        os.write(fd, b"x+1\n")
        out = self.read_until(fd, b"6\r\n")
        self.assertNotIn(b"warranty", out)
        os.write(fd, b"quit\n")
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.WEXITSTATUS(status), 0)

    @unittest.skipUnless(quib_has_readline(), "built without readline")
    def test_history_skips_empty_lines_and_long_lines_arrive_whole(self):
        pid, fd = self.spawn("-q")
        os.write(fd, b"5*5\n")
        self.read_until(fd, b"25\r\n")
        os.write(fd, b"\n")
        # Ctrl-P recalls the previous history entry: 5*5, not the empty line.
        os.write(fd, b"\x10\n")
        out = self.read_until(fd, b"25\r\n")
        self.assertIn(b"5*5", out)
        # One line longer than a read request. Line editing reads it in raw
        # mode; typed before quib is back in raw mode after the last answer,
        # the terminal's own line buffer (4095 bytes) would cut it.
        deadline = time.time() + 10
        while termios.tcgetattr(fd)[3] & termios.ICANON and time.time() < deadline:
            time.sleep(0.02)
        line = b"+".join([b"1"] * 5000) + b"\n"
        for i in range(0, len(line), 512):
            os.write(fd, line[i:i + 512])
        self.read_until(fd, b"5000\r\n")
        os.write(fd, b"quit\n")
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.WEXITSTATUS(status), 0)


if __name__ == "__main__":
    unittest.main()
