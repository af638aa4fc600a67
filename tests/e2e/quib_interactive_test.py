"""quib at a terminal: a real pseudo-terminal types lines and reads answers."""

import os
import tempfile
import time
import unittest

import terminal
from harness import QUIB, quib_has_readline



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

class Terminal(terminal.Terminal):
    def __init__(self, *options):
        super().__init__(QUIB, options, {"TERM": "dumb"})


class Interactive(unittest.TestCase):
    def terminal(self, *options):
        t = Terminal(*options)
        self.addCleanup(t.close)
        return t

    def test_banner_answers_and_quit(self):
        t = self.terminal("-l")
        t.expect("warranty")
        t.type("scale\n4*a(1)\n")
        t.expect("20\r\n")
        t.expect("3.14159265358979323844\r\n")
        t.type("quit\n")
        self.assertEqual(t.wait(), 0)

    def test_quiet_has_no_banner(self):
        t = self.terminal("-q")
        t.type("1+2\n")
        self.assertNotIn("warranty", t.expect("3\r\n"))
        t.type("quit\n")
        self.assertEqual(t.wait(), 0)

    def test_interrupt_stops_execution_then_exits_when_idle(self):
        t = self.terminal("-q")
        t.type("x = 0; while (1) { x = x + 1 }\n")
        t.expect("x + 1 }\r\n")  # the line is read: the loop is running
        time.sleep(0.2)
        t.type("\x03")
        t.expect("\r\ninterrupted execution.\r\n")
        # The machine is usable again and variables kept what the loop did.
        t.type("x > 0\n2+2\n")
        t.expect("1\r\n")
        t.expect("4\r\n")
        wait_idle(t.pid)
        t.type("\x03")
        t.expect("(interrupt) Exiting quib.\r\n")
        out, rc = t.finish()
        self.assertEqual((out, rc), ("", 0))

    def test_interrupt_inside_function_unwinds(self):
        t = self.terminal("-q")
        t.type("define f(n) { auto i; while (1) i = i + 1 }\nn = 5\n")
        t.type("f(1)\n")
        t.expect("f(1)\r\n")
        time.sleep(0.2)
        t.type("\x03")
        t.expect("interrupted execution.\r\n")
        t.type("n\n")
        t.expect("5\r\n")

    def test_interrupt_stops_a_long_operation(self):
        # One instruction that would run for minutes (a root, a conversion to
        # base 17 while printing) stops within moments; its result is dropped.
        t = self.terminal("-q")
        t.type("y = 5; scale = 5000000; z = 1/3; scale = 0\n")
        t.expect("scale = 0\r\n")
        for line, left in [("scale = 100000000; y = sqrt(2)", "scale = 0; y"),
                           ("obase = 17; z", "obase = 10; y")]:
            with self.subTest(line):
                wait_idle(t.pid, timeout=60)
                t.type(line + "\n")
                t.expect(line + "\r\n")
                time.sleep(0.3)
                t.type("\x03")
                t.expect("interrupted execution.\r\n", timeout=5)
                t.type(left + "\n")
                t.expect("\r\n5\r\n")

    def test_interrupt_in_a_library_function_gives_back_the_specials(self):
        t = self.terminal("-q", "-l")
        t.type("ibase=16; scale=4E2000; a(1)\n")
        t.expect("a(1)\r\n")
        time.sleep(0.5)
        t.type("\x03")
        t.expect("interrupted execution.\r\n", timeout=5)
        t.type("scale; ibase; obase; 10\n")
        t.expect("5120000\r\n16\r\n10\r\n16\r\n")

    def test_read_takes_a_typed_line(self):
        t = self.terminal("-q")
        t.type("x = read(); x * 2\n")
        t.expect("x * 2\r\n")
        time.sleep(0.2)
        t.type("21\n")
        t.expect("42\r\n")
        t.type("x\n")
        t.expect("21\r\n")

    @unittest.skipUnless(quib_has_readline(), "built without readline")
    def test_tab_completes_words_of_the_language(self):
        # Keywords, library and user functions, variables with values; a file
        # name in the working folder is never offered.
        with tempfile.TemporaryDirectory() as d:
            open(os.path.join(d, "x+1"), "w").close()
            here = os.getcwd()
            os.chdir(d)
            try:
                t = self.terminal("-q", "-l")
            finally:
                os.chdir(here)
            t.type("define triple(n) { return 3 * n }\nvalue = 16; total[2] = 7\n")
            wait_idle(t.pid)
            for typed, answer in [("sq\t(val\t)", "4"), ("tri\t(2)", "6"), ("tot\t[2]", "7"),
                                  ("e(0) * le\t(ab)", "1.00000000000000000000"),
                                  ("x\t", "0"), ("lim\t", "QUIB_BASE_MAX")]:
                with self.subTest(typed):
                    t.type(typed + "\n")
                    t.expect("\r\n" + answer)
                    wait_idle(t.pid)

    @unittest.skipUnless(quib_has_readline(), "built without readline")
    def test_history_variable_bounds_recall(self):
        t = self.terminal("-q")
        # With one entry kept, two steps back still reach only the last line.
        t.type("7\nhistory=1\n9\n")
        t.expect("9\r\n")
        t.type("\x1b[A\x1b[A\n")
        t.expect("9\r\n")
        t.type("history\n")
        t.expect("1\r\n")


if __name__ == "__main__":
    unittest.main()
