"""Whole programs through quib: standard input to exact standard output,
standard error and exit status."""

import os
import subprocess
import tempfile
import unittest

from harness import QUIB, run


def rt_error(adr, message, func="(main)"):
    return f"Runtime error (func={func}, adr={adr}): {message}\n"


def rt_warning(adr, message, func="(main)"):
    return f"Runtime warning (func={func}, adr={adr}): {message}\n"


# (name, options, program, stdout, stderr); exit status 0 unless listed in EXIT.
CASES = [
    ("scale division", [], "scale=5; 1/3\n", ".33333\n", ""),
    ("assignment prints nothing", [], "x=5\nx\n(x=6)\n", "5\n6\n", ""),
    ("last and dot", [], "x=5\n5\nlast\n.\nx=7\nlast\n", "5\n5\n5\n5\n", ""),
    ("divide by zero then next line", [], "1/0\n2+2\n", "4\n", rt_error(3, "Divide by zero")),
    ("modulo by zero", [], "5%0\n", "", rt_error(5, "Modulo by zero")),
    ("zero to negative power", [], "0^-1\n", "", rt_error(4, "divide by zero")),
    ("negative square root", [], "sqrt(-4)\n", "", rt_error(6, "Square root of a negative number")),
    ("exponent too large", [], "2^99999999999\n", "", rt_error(17, "exponent too large in raise")),
    ("fractional exponent", [], "2^0.5\n", "1\n", rt_warning(8, "non-zero scale in exponent")),
    ("obase too small", [], "obase=1\nobase\n", "10\n", rt_warning(3, "obase too small, set to 2")),
    ("ibase 40", [], "ibase=40\nibase=A\nibase\n", "10\n",
     rt_warning(6, "ibase too large, set to 36")),
    ("ibase 40 standard", ["-s"], "ibase=40\nibase=A\nibase\n", "10\n",
     rt_warning(6, "ibase too large, set to 16")),
    ("ibase 20 warn", ["-w"], "ibase=20\nibase\n", "20\n",
     rt_warning(6, "ibase larger than 16 is non-standard")),
    ("negative scale", [], "scale=-1\nscale\n", "0\n", rt_warning(4, "negative scale, set to 0")),
    ("fractional scale", [], "scale=0.5\nscale\n", "0\n", ""),
    ("ibase increment", [], "ibase=16\nibase++\n", "16\n",
     rt_warning(4, "ibase too big in ++")),
    ("scale decrement", [], "scale=0; scale--\n", "0\n",
     rt_warning(8, "scale can not be negative in -- ")),
    ("history variable", [], "history=5; history\nhistory=-3; history\n", "5\n-1\n", ""),
    ("largest subscript", [], "a[16777215]=1; a[16777215]\n", "1\n", ""),
    ("subscript too large", [], "a[16777216]=1\n", "",
     rt_error(13, "Array a subscript out of bounds.")),
    ("negative subscript", [], "a[-1]=1\n", "", rt_error(5, "Array a subscript out of bounds.")),
    ("fractional subscript", [], "a[2.7]=5; a[2]; a[.5]\n", "5\n0\n", ""),
    ("undefined function", [], "f(1)\n", "", rt_error(3, "Function f not defined.")),
    ("too many arguments", [], "define f(x) { return (x) }\nf(1,2)\n", "",
     rt_error(8, "Parameter number mismatch")),
    ("too few arguments", [], "define f(x,y) { return (x) }\nf(1)\n", "",
     rt_error(5, "Parameter number mismatch")),
    ("array for simple parameter", [], "define f(x) { return (x) }\nf(a[])\n", "",
     rt_error(6, "Parameter type mismatch, parameter x.")),
    ("value for array parameter", [], "define f(x[]) { return (1) }\nf(2)\n", "",
     rt_error(6, "Parameter type mismatch parameter x.")),
    ("error inside function unwinds", [],
     "define h(x) { auto y; y = 7; return (1/0) }\ny=3; x=4\nh(1)\ny; x\n", "3\n4\n",
     rt_error(9, "Divide by zero", "h")),
    ("recursion", [], "define f(n) { if (n < 2) return (1); return (n * f(n-1)) }\nf(25)\n",
     "15511210043330985984000000\n", ""),
    ("mutual recursion and globals", [],
     "define e(n) { if (n == 0) return (1); return (o(n-1)) }\n"
     "define o(n) { if (n == 0) return (0); return (e(n-1)) }\nn=9\ne(10); o(10); n\n",
     "1\n0\n9\n", ""),
    ("array by value", [], "define f(x[]) { x[0]=9; return (x[0]) }\na[0]=4; f(a[]); a[0]\n",
     "9\n4\n", ""),
    ("array by reference", [], "define g(*x[]) { x[0]=9; x[70]=2; return (0) }\n"
     "a[0]=4; z=g(a[]); a[0]; a[70]\n", "9\n2\n", ""),
    ("arrays passed crosswise", [],
     "define f(a[], b[]) { return (a[0]*10 + b[0]) }\n"
     "define g(*a[], *b[]) { a[0] = 5; b[0] = 6; return (0) }\n"
     "a[0]=1; b[0]=2; f(b[], a[]); f(a[], b[])\nz = g(b[], a[]); a[0]; b[0]\n",
     "21\n12\n6\n5\n", ""),
    ("array argument in another base", [],
     "define f(x[]) { return (x[1]) }\n" + "".join(f"v{i}[1]={i}\n" for i in range(1, 13))
     + "ibase=16\nf(v12[])\nf(v9[])\nf(v1[])\n", "12\n9\n1\n", ""),
    ("auto array is fresh per call", [],
     "define f(n) { auto t[]; t[n] = n; if (n > 0) z = f(n-1); return (t[n] + t[0]) }\n"
     "f(3)\n", "3\n", ""),
    ("constants read in caller's base", [],
     "define f() { ibase=16; return (10) }\nf()\nf()\n", "10\n16\n", ""),
    ("print escapes", [], 'print "a\\tb\\qc\\n\\z|\\\\"\n', 'a\tb"c\n|\\', ""),
    ("string statement", [], '"a\\tb"\n', "a\\tb", ""),
    ("length and scale", [], "length(0.05); length(100); length(0); length(123.45); scale(1.250)\n",
     "2\n3\n1\n5\n3\n", ""),
    ("random range", [], "r=random(); r >= 0 && r <= 2147483647; scale(r)\n", "1\n0\n", ""),
    ("limits", [], "limits\n",
     "QUIB_BASE_MAX     = 2147483647\nQUIB_DIM_MAX      = 16777215\n"
     "QUIB_SCALE_MAX    = 2147483647\nQUIB_STRING_MAX   = 2147483647\n"
     "MAX Exponent    = 2147483647\nNumber of vars  = 32767\n", ""),
    ("halt stops", [], "1\nhalt\n2\n", "1\n", ""),
    ("halt only when run", [], "if (0) halt\n3\n", "3\n", ""),
    ("for loop and increments", [],
     "s=0; for (i=0; i<100; i++) s += i; s; i\nj=5; j--; --j; j\n", "4950\n100\n5\n3\n3\n", ""),
    ("while with break", [], "i=0; while (1) { if (++i > 3) break }; i\n", "4\n", ""),
    ("element increments", [], "a[3]=1; a[3]++; ++a[3]; a[3]--; a[3]\n", "1\n3\n3\n2\n", ""),
    ("high digit accepted", [], "1G\n", "19\n", ""),
    ("high digit warned", ["-w"], "1G\n", "19\n",
     "(standard_in) 1: (Warning) Non-standard base in numeric constant\n"),
    ("high digit refused", ["-s"], "1G\n2\n", "2\n",
     "(standard_in) 1: Error in numeric constant\n"),
    ("long name warned", ["-w"], "ab=1\n", "",
     "(standard_in) 1: (Warning) multiple letter name - ab\n"),
    ("obase 16 output", [], "obase=16; 255; -255\n", "FF\n-FF\n", ""),
]


class QuibRun(unittest.TestCase):
    def test_programs(self):
        for name, options, program, out, err in CASES:
            with self.subTest(name):
                r = run([QUIB, "-q", *options], stdin=program.encode())
                self.assertEqual(r.stderr.decode(), err)
                self.assertEqual(r.stdout.decode(), out)
                self.assertEqual(r.returncode, 0)

    def test_read_takes_standard_input(self):
        with tempfile.TemporaryDirectory() as d:
            prog = os.path.join(d, "p.q")
            with open(prog, "w") as f:
                f.write("x = read(); x\ny = read(); y\nibase=16; z = read(); z\n")
            r = run([QUIB, "-q", prog], stdin=b"  -12.5\n1.x\nff\n")
            self.assertEqual(r.stdout.decode(), "-12.5\n1.9\n255\n")
            # At the end of input read() gives zero instead of waiting forever.
            r = run([QUIB, "-q", prog], stdin=b"")
            self.assertEqual(r.returncode, 0)
            self.assertEqual(r.stdout.decode(), "0\n0\n0\n")

    def test_fatal_limits(self):
        cases = [
            ("if(1)1;" * 65540 + "\n", "Program too big.\n"),
            (";".join(f"v{i}=1" for i in range(32800)) + "\n",
             "(standard_in) 1: Too many variables\n"),
            (";".join(f"v{i}[0]=1" for i in range(32800)) + "\n",
             "(standard_in) 1: Too many array variables\n"),
            ("".join(f"define f{i}() {{ }}\n" for i in range(32800)),
             "(standard_in) 32767: Too many functions\n"),
        ]
        for program, err in cases:
            with self.subTest(err.strip()):
                r = run([QUIB, "-q"], stdin=program.encode())
                self.assertEqual(r.stderr.decode(), err)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.returncode, 1)

    def test_runaway_recursion_is_a_runtime_error(self):
        # Deep but finite recursion runs; endless recursion stops at the bound,
        # and the next line runs with the globals as they were.
        program = (b"define g(x) { if (x == 0) return 0; return g(x - 1) + 1 }\ng(1000000)\n"
                   b"define f(x) { return f(x + 1) }\nx = 7; f(1)\nx\n")
        r = run([QUIB, "-q"], stdin=program, timeout=120)
        self.assertEqual(r.stdout.decode(), "1000000\n7\n")
        self.assertEqual(r.stderr.decode(), "Runtime error (func=f, adr=6): "
                         "Function calls nested too deep (more than 2097152).\n")
        self.assertEqual(r.returncode, 0)

    def test_long_results_split_lines(self):
        r = run([QUIB, "-q"], stdin=b"2^300\n")
        lines = r.stdout.decode().split("\n")
        self.assertEqual([len(l) for l in lines], [69, 23, 0])
        self.assertEqual("".join(l.rstrip("\\") for l in lines), str(2 ** 300))

    def test_lines_with_constants_of_a_million_digits(self):
        # Such a line's body is indexed by its op starts only, and its room
        # is given back before the next line: loops, calls and a jump past
        # the constant still land where they should, line after line.
        digits = "7" + "3" * 1199999
        program = ("define f(x) { return x % 1000 }\n"
                   f"for (i = 0; i < 3; i++) {{ if (i == 1) continue; x = {digits} + i; f(x) }}\n"
                   "y = 2; y\n"
                   f"if (0) {{ {digits} }} else {{ length({digits}) }}\n")
        r = run([QUIB, "-q"], stdin=program.encode(), timeout=120)
        self.assertEqual(r.stderr.decode(), "")
        self.assertEqual(r.stdout.decode(), "333\n335\n2\n1200000\n")

    def test_products_by_short_factors_in_loops(self):
        # Loops of long-times-short products, their numbers read in
        # between (a test, length, a shared copy, a sign) or only at the end.
        import math
        program = ("f=1; for (i=1; i<=400; i++) f *= i; f\n"
                   "g=1; for (i=1; i<=300; i++) { g = -7 * g; if (i == 250) h = g }; g; h\n"
                   "k=1; for (i=1; i<=200; i++) { k *= 99999; if (length(k) > 900) break }; k; i\n"
                   "m=1; for (i=1; i<=250; i++) { m *= i; if (m % 1000003 == 0) break }; i\n")
        r = run([QUIB, "-q"], stdin=program.encode())
        self.assertEqual(r.stderr.decode(), "")
        out = r.stdout.decode().replace("\\\n", "").split("\n")
        k_steps = next(n for n in range(1, 201) if len(str(99999 ** n)) > 900)
        m_steps = next((n for n in range(1, 251) if math.factorial(n) % 1000003 == 0), 251)
        self.assertEqual(out, [str(math.factorial(400)), str((-7) ** 300), str((-7) ** 250),
                               str(99999 ** k_steps), str(k_steps), str(m_steps), ""])


if __name__ == "__main__":
    unittest.main()
