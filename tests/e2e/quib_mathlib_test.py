"""The math library (-l): exact values, computed independently here with
Python's decimal module at high precision and truncated to the scale."""

import unittest
from decimal import Decimal, ROUND_DOWN, getcontext

from harness import QUIB, run

getcontext().prec = 120
ONE = Decimal(1)


def sin(x):
    term, total, k = x, x, 1
    while abs(term) > Decimal("1e-110"):
        term = -term * x * x / ((2 * k) * (2 * k + 1))
        total += term
        k += 1
    return total


def cos(x):
    term, total, k = ONE, ONE, 1
    while abs(term) > Decimal("1e-110"):
        term = -term * x * x / ((2 * k - 1) * (2 * k))
        total += term
        k += 1
    return total


def atan(x):
    # Halve the argument until the series converges quickly.
    halvings = 0
    while abs(x) > Decimal("0.1"):
        x = x / (1 + (1 + x * x).sqrt())
        halvings += 1
    term, total, k = x, x, 1
    while abs(term) > Decimal("1e-110"):
        term = -term * x * x
        total += term / (2 * k + 1)
        k += 1
    return total * (2 ** halvings)


def bessel(n, x):
    sign = 1
    if n < 0:
        n = -n
        sign = -1 if n % 2 else 1
    fact_k, fact_nk, total, k = ONE, ONE, Decimal(0), 0
    for i in range(1, n + 1):
        fact_nk *= i
    half = x / 2
    while True:
        term = (-1) ** k * half ** (2 * k + n) / (fact_k * fact_nk)
        total += term
        if k > 5 and abs(term) < Decimal("1e-110"):
            break
        k += 1
        fact_k *= k
        fact_nk *= n + k
    return sign * total


def shown(value, scale):
    """The value truncated to `scale` digits and written as quib prints it."""
    v = value.quantize(Decimal(1).scaleb(-scale), rounding=ROUND_DOWN)
    if v == 0:
        return "0"
    text = f"{abs(v):f}"
    if text.startswith("0."):
        text = text[1:]
    return ("-" if v < 0 else "") + text


def quib(program, options=("-l",)):
    r = run([QUIB, "-q", *options], stdin=program.encode())
    return r.stdout.decode(), r.stderr.decode(), r.returncode


class MathLibrary(unittest.TestCase):
    def check(self, scale, calls):
        program = f"scale={scale}\n" + "".join(call + "\n" for call, _ in calls)
        out, err, status = quib(program)
        self.assertEqual(err, "")
        self.assertEqual(status, 0)
        got = out.replace("\\\n", "").split("\n")
        self.assertEqual(len(got), len(calls) + 1)
        for (call, value), line in zip(calls, got):
            with self.subTest(call=call, scale=scale):
                self.assertEqual(line, shown(value, scale))

    def test_values_at_scale_20(self):
        d = Decimal
        self.check(20, [
            ("s(1)", sin(d(1))), ("s(-2.5)", sin(d("-2.5"))), ("s(10)", sin(d(10))),
            ("c(1)", cos(d(1))), ("c(-3)", cos(d(-3))),
            ("a(.5)", atan(d("0.5"))), ("a(-3)", atan(d(-3))), ("a(.2)", atan(d("0.2"))),
            ("e(1)", d(1).exp()), ("e(-1)", d(-1).exp()), ("e(10)", d(10).exp()),
            ("e(.5)", d("0.5").exp()),
            ("l(2)", d(2).ln()), ("l(10)", d(10).ln()), ("l(.3)", d("0.3").ln()),
            ("j(0,1)", bessel(0, d(1))), ("j(1,2)", bessel(1, d(2))),
            ("j(2,1.5)", bessel(2, d("1.5"))), ("j(3,-4)", bessel(3, d(-4))),
        ])

    def test_values_at_other_scales(self):
        d = Decimal
        self.check(50, [("a(1)", atan(d(1))), ("e(1)", d(1).exp()), ("s(1)", sin(d(1))),
                        ("l(2)", d(2).ln()), ("c(.5)", cos(d("0.5")))])
        self.check(5, [("e(1)", d(1).exp()), ("l(3)", d(3).ln()), ("a(7)", atan(d(7)))])

    def test_quarter_pi_at_scale_1000(self):
        def atan_inverse(n):  # arctangent of 1/n
            x = ONE / n
            term, total, k = x, x, 1
            while abs(term) > Decimal("1e-1100"):
                term = -term * x * x
                total += term / (2 * k + 1)
                k += 1
            return total

        old = getcontext().prec
        getcontext().prec = 1100
        try:
            quarter = 4 * atan_inverse(5) - atan_inverse(239)
            want = [shown(quarter, 1000), shown(4 * Decimal(shown(quarter, 1000)), 1000)]
        finally:
            getcontext().prec = old
        out, err, _ = quib("scale=1000; a(1)\n4*a(1)\n")
        self.assertEqual(err, "")
        self.assertEqual(out.replace("\\\n", "").split("\n")[:2], want)

    def test_fixed_points(self):
        out, err, _ = quib("scale\ns(0)\ne(0)\nl(1)\na(1)\n4*a(1)\nl(0)\nl(-1)\nj(0,0)\n"
                           "j(-1,2) == -j(1,2)\n")
        self.assertEqual(err, "")
        self.assertEqual(out.split("\n"), [
            "20", "0", "1.00000000000000000000", "0", ".78539816339744830961",
            "3.14159265358979323844", "-99999999999999999999.00000000000000000000",
            "-99999999999999999999.00000000000000000000", "1.00000000000000000000", "1", ""])

    def test_input_base_guard(self):
        out, _, _ = quib("x = s(1)\nibase=16\ns(1) == x\ne(1)\n")
        self.assertEqual(out, "1\n" + shown(Decimal(1).exp(), 20) + "\n")

    def test_user_redefinition_keeps_library_calls(self):
        out, _, _ = quib("define s(x) { return (x) }\ns(1)\nc(0)\n"
                         "define f() { return (7) }\nf()\n")
        self.assertEqual(out, "1\n1.00000000000000000000\n7\n")

    def test_without_library_names_are_free(self):
        out, err, _ = quib("s(1)\n", options=())
        self.assertEqual(out, "")
        self.assertEqual(err, "Runtime error (func=(main), adr=3): Function s not defined.\n")


if __name__ == "__main__":
    unittest.main()
