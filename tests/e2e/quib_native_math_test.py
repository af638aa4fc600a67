"""The math library's natively computed functions at a terminal: a long
computation stops at an interrupt and leaves the calculator as it was."""

import time
import unittest

import terminal
from harness import QUIB


class NativeMathInterrupt(unittest.TestCase):
    def test_interrupt_abandons_a_long_exp(self):
        t = terminal.Terminal(QUIB, ["-lq"], {"TERM": "dumb"})
        self.addCleanup(t.close)
        # In base 16, which the library's own code would change inside.
        t.type("ibase=16; scale=1E8480\n")
        t.type("x = e(1)\n")
        t.expect("x = e(1)\r\n")
        time.sleep(0.3)
        started = time.time()
        t.type("\x03")
        t.expect("\r\ninterrupted execution.\r\n")
        self.assertLess(time.time() - started, 5)
        # Nothing the call would have changed has changed, and the next
        # call computes normally.
        t.type("scale; ibase; x\n")
        t.expect("2000000\r\n")
        t.expect("16\r\n")
        t.expect("0\r\n")
        t.type("ibase=A; scale=20; e(1)\n")
        t.expect("2.71828182845904523536\r\n")


if __name__ == "__main__":
    unittest.main()
