"""quib -c: the exact intermediate code of programs, and the compile-time
messages with and without -s and -w."""

import unittest

from harness import QUIB, run


def compile_only(program, *flags):
    r = run([QUIB, "-c", *flags], stdin=program.encode())
    return r.returncode, r.stdout.decode(), r.stderr.decode()


# Program, code between the first "@i" and the final "@i\n" (one unit per
# line, each closed by "@r"). Names are numbered in order of first use:
# variables from 5, arrays and functions from 1.
CODE = [
    ("1+2\n", "1K2:+W@r\n"),
    ("a=b+1\n", "l6:1+s5:p@r\n"),
    ("x[2]+=3\n", "K2:DL1:K3:+S1:p@r\n"),
    ("a=5\n(a=5)\na\n", "K5:s5:p@r\n@iK5:s5:W@r\n@il5:W@r\n"),
    ("a=-1;a-=1\n", "1ns5:pl5:1-s5:p@r\n"),
    ('print 1, "x", 2\n', '1PO"x"K2:P@r\n'),
    ('"hi"\n', 'w"hi"@r\n'),
    ("if (1) 2 else 3\n", "1Z1:K2:WJ2:N1:K3:WN2:@r\n"),
    ("if (a) if (b) 1 else 2\n", "l5:Z1:l6:Z2:1WJ3:N2:K2:WN3:N1:@r\n"),
    ("while (i < 3) i = i + 1\n", "N1:l5:K3:<Z2:l5:1+s5:pJ1:N2:@r\n"),
    ("for (;;) { if (i++ > 3) break }\n",
     "N2:1B3:J1:N4:J2:N3:l5:i5:K3:>Z5:J1:N5:J4:N1:@r\n"),
    # Pieces are printed whole; a line ends once it passes 60 columns.
    ("for (i = 0; i < 10; i++) { if (i == 5) break; continue }\n",
     "0s5:pN2:l5:K10:<B3:J1:N4:l5:i5:pJ2:N3:l5:K5:=Z5:J1:N5:J4:J4:N1:\n@r\n"),
    ("while (1) { while (2) break; continue }\n", "N1:1Z2:N3:K2:Z4:J4:J3:N4:J1:J1:N2:@r\n"),
    ("++a[1]; a[2]--; ++b; b--\n", "1DA1:L1:WK2:DL1:xM1:Wi5:l5:Wl5:d5:W@r\n"),
    ("a && b || !c\n", "l5:DZ1:pl6:DZ1:p1N1:B2:l7:!B2:0J3:N2:1N3:W@r\n"),
    ("a<=b; a!=b; a>=b; a==b; a<b; a>b\n",
     "l5:l6:{Wl5:l6:#Wl5:l6:}Wl5:l6:=Wl5:l6:<Wl5:l6:>W@r\n"),
    ("ibase=16; obase; scale=scale+1; history; last; .\n",
     "K16:s0:pl1:Wl2:1+s2:pl3:Wl4:Wl4:W@r\n"),
    ("length(x)+sqrt(2)+scale(x)+read()+random()\n", "l5:cLK2:cR+l5:cS+cI+cX+W@r\n"),
    ("-a^b; a^b^c; x = a < b; -(a)\n", "l5:nl6:^Wl5:l6:l7:^^Wl5:s8:l6:<Wl5:nW@r\n"),
    ("a*b/c%d-e\n", "l5:l6:*l7:/l8:%l9:-W@r\n"),
    ("!a<b; !a&&b; a<b<c; a=b=c; -a++\n",
     "l5:l6:<!Wl5:!DZ1:pl6:DZ1:p1N1:Wl5:l6:<l7:<Wl7:s6:s5:pl5:i5:\nnW@r\n"),
    ("halt\n", "h@r\n"),
    ("{ 1; 2 }\n", "1WK2:W@r\n"),
    ("0;1;10;.5;A\n", "0W1WK10:WK.5:WKA:W@r\n"),
    ("define f(x, y[], *z[]) { auto a, b[]; return (x + a) }\n",
     "F1,5,-1,*-2.6,-3[l5:l6:+R0R]@r\n"),
    ("define f() { return }\nf()\n", "F1,.[0R0R]@r\n@iC1:W@r\n"),
    ("define f(x) {\n  x\n}\nf(1, y[])\n", "F1,5.[l5:W0R]@r\n@i1K1:C1,10:W@r\n"),
    ("define void g() {\n}\ng()\n", "F1,.[0R]@r\n@iC1:p@r\n"),
    ("define f(a) {\n  auto b\n  return (a)\n}\n", "F1,5.6[l5:R0R]@r\n"),
    # Labels restart in a function body and in every unit.
    ("define f() {\n  while (1) 1\n}\nwhile (2) 2\n",
     "F1,.[N1:1Z2:1WJ1:N2:0R]@r\n@iN1:K2:Z2:K2:WJ1:N2:@r\n"),
    # A syntax error drops the line's code (what was printed stays).
    ("1+;2\n3\n", "1K2:W@iK3:W@r\n"),
    ("\n;\n\n", ""),
]


class CompileOnly(unittest.TestCase):
    def test_code_table(self):
        for program, code in CODE:
            with self.subTest(program=program):
                rc, out, _ = compile_only(program)
                self.assertEqual(rc, 0)
                self.assertEqual(out, "@i" + code + ("@i\n" if code else "\n"))

    def test_end_of_input_ends_the_last_line(self):
        for program, code in [("1+2", "@i1K2:+W@r\n@i\n"), ("x=1 # note", "@i1s5:p@r\n@i\n"),
                              ("define f() { }", "@iF1,.[0R]@r\n@i\n")]:
            with self.subTest(program):
                self.assertEqual(compile_only(program), (0, code, ""))

    def test_error_at_the_end_of_input_keeps_its_line(self):
        rc, out, err = compile_only("1\n2\n3+")
        self.assertEqual(err, "(standard_in) 3: syntax error\n")

    def test_errors_inside_a_definition(self):
        # The definition still closes; its unit is dropped, the next one runs.
        rc, out, err = compile_only("define f() {\n1 2\n}\n3\n")
        self.assertEqual((rc, out), (0, "@iF1,.[1WK2:W0R]@iK3:W@r\n@i\n"))
        self.assertEqual(err, "(standard_in) 2: syntax error\n")
        # Recovery that unwinds past a definition's header releases it once.
        rc, _, err = compile_only("define void g() {oid g() {\n\n}\ng()+1\n")
        self.assertEqual(rc, 0)
        self.assertIn("syntax error", err)

    def test_quit_acts_when_read(self):
        # The final newline of -c still ends the output.
        rc, out, _ = compile_only("1\nif (0) quit\n2\n")
        self.assertEqual((rc, out), (0, "@i1W@r\n@i0Z1:\n"))

    def test_limits_and_warranty_print_while_compiling(self):
        rc, out, _ = compile_only("define f() {\n  limits\n}\n")
        self.assertEqual(rc, 0)
        self.assertTrue(out.startswith("@iF1,.[QUIB_BASE_MAX     = 2147483647\n"), out)
        self.assertIn("Number of vars  = 32767\n0R]@r\n@i\n", out)
        rc, out, _ = compile_only("warranty\n")
        self.assertTrue(out.startswith("@i\nquib "), out)

    def test_deep_nesting_exhausts_the_parser_stack(self):
        deep = "(" * 12000 + "1" + ")" * 12000 + "\n7\n"
        rc, out, err = compile_only(deep)
        self.assertEqual(rc, 0)
        self.assertEqual(err, "(standard_in) 1: memory exhausted\n")
        self.assertEqual(out, "@i\n")
        # Nesting well inside the limit compiles.
        rc, out, err = compile_only("(" * 3000 + "1" + ")" * 3000 + "\n")
        self.assertEqual((out, err), ("@i1W@r\n@i\n", ""))


W = "(standard_in) {}: (Warning) {}\n"
E = "(standard_in) {}: Error: {}\n"
P = "(standard_in) {}: {}\n"

# Program and its non-standard reports as (line, message); these are silent
# without options, warnings under -w and errors under -s (and -s -w).
NONSTANDARD = [
    ("a<b\n", [(2, "comparison in expression")]),  # seen with the newline read
    ("print 1\n", [(1, "print statement")]),
    ("while (1) continue\n", [(1, "Continue statement")]),
    ("if (1)\n2\n", [(2, "newline not allowed")]),
    ("if (1) 2 else 3\n", [(1, "else clause in if statement")]),
    ("a && b\n", [(1, "&& operator")]),
    ("a || b\n", [(1, "|| operator")]),
    ("!a\n", [(2, "! operator")]),
    ("read()+random()\n", [(1, "read function"), (1, "random function")]),
    ("history\n", [(1, "History variable")]),
    ("last+.\n", [(1, "Last variable"), (1, "Last variable")]),
    ("ab\n", [(2, "multiple letter name - ab")]),
    ("x[a<b]\n", [(1, "comparison in subscript")]),
    ("f(a<b)\n", [(1, "comparison in argument")]),
    ("for (;;) 1\n", [(1, "Missing expression in for statement")] * 3),
    ("for (i<1; 1; i<2) 1\n",
     [(1, "Comparison in first for expression"), (1, "Comparison in third for expression")]),
    ("define f() { return (1) }\n", [(1, "End of line required")]),
    ("define f() {\n\n\n}\n", [(3, "Too many end of lines"), (4, "Too many end of lines")]),
    ("define f(x) {\nreturn x\n}\n", [(3, "return expression requires parenthesis")]),
    ("define f(x) {\nreturn (x<1)\n}\n", [(3, "comparison in return expression")]),
    ("define f(*a[]) {\n}\n", [(1, "Call by variable arrays"), (2, "Variable array parameter")]),
    ("define void f() {\n}\n", [(2, "void functions")]),
]

# Program and its errors as (line, message), the same under every option.
ERRORS = [
    ("break\n", [(1, "Break outside a for/while")]),
    ("return\n", [(2, "Return outside of a function.")]),
    ("return (1)\n", [(2, "Return outside of a function.")]),
    ("define f(a, a) {\n}\n", [(2, "duplicate parameter names")]),
    ("define f() {\nauto a, a\n}\n", [(3, "duplicate auto variable names")]),
    ("define f(a) {\nauto a;}\n", [(2, "variable in both parameter and auto lists")]),
    ("define f(a[]) {\nauto a;}\n", []),  # a and a[] are different names
    ("1 2 3 4\n5 6\n", [(1, "syntax error"), (2, "syntax error")]),
    ("1+\n", [(2, "syntax error")]),
    ("define void f() {\n}\nx = f()\n", [(4, "Assignment of a void expression")]),
    ("define void f() {\n}\nprint f()\n", [(4, "void expression in print")]),
    ("define void f() {\n}\nf()+1; -f(); (f()); !f(); f()<1\n",
     [(3, "void expression with +"), (3, "void expression with unary -"),
      (3, "void expression in parenthesis"), (3, "void expression with !"),
      (4, "void expression with comparison")]),
    ("define void f() {\n}\nif (f()) 1\nwhile (f()) 1\nx[f()]\ng(f())\n",
     [(3, "void expression"), (4, "void expression"), (5, "void expression as subscript"),
      (6, "void argument")]),
    ("define void f() {\n}\nsqrt(f())+length(f())+scale(f())\n",
     [(3, "void expression in sqrt()"), (3, "void expression in length()"),
      (3, "void expression in scale()")]),
    ("define void f() {\n}\nf()&&1; 1||f()\n",
     [(3, "void expression with &&"), (4, "void expression with ||")]),
    ("define void f() {\n}\nfor (f(); f(); f()) 1\n",
     [(3, "first expression is void"), (3, "second expression is void"),
      (3, "third expression is void")]),
    ("define void f() {\nreturn (1)\n}\n", [(3, "Return expression in a void function.")]),
    ("define g() {\n}\ndefine void f() {\nreturn (g())\n}\n", [(5, "Return expression in a void function.")]),
    ("define void f() {\n}\ndefine g() {\nreturn (f())\n}\n", [(4, "void expression in parenthesis"), (5, "return requires non-void expression")]),
]


class Messages(unittest.TestCase):
    def test_nonstandard_constructs(self):
        for program, reports in NONSTANDARD:
            with self.subTest(program=program):
                self.assertEqual(compile_only(program)[2], "")
                self.assertEqual(compile_only(program, "-w")[2],
                                 "".join(W.format(*r) for r in reports))
                errors = "".join(E.format(*r) for r in reports)
                self.assertEqual(compile_only(program, "-s")[2], errors)
                self.assertEqual(compile_only(program, "-s", "-w")[2], errors)

    def test_errors(self):
        for program, reports in ERRORS:
            with self.subTest(program=program):
                self.assertEqual(compile_only(program)[2],
                                 "".join(P.format(*r) for r in reports))

    def test_nonstandard_error_drops_the_unit(self):
        rc, out, err = compile_only("1; print 2\n3\n", "-s")
        self.assertEqual(out, "@i1WK2:P@iK3:W@r\n@i\n")
        self.assertEqual(err, E.format(1, "print statement"))
        # The same line only warned about runs.
        self.assertEqual(compile_only("1; print 2\n", "-w")[1], "@i1WK2:P@r\n@i\n")

    def test_mixed_report_order(self):
        # Reports come in the order their constructs complete.
        program = "define f(a,*b[],a) {\nauto c, *d[], c, a\n}\n"
        self.assertEqual(compile_only(program, "-w")[2], "".join([
            W.format(1, "Call by variable arrays"),
            W.format(2, "Call by variable arrays"),
            P.format(3, "duplicate parameter names"),
            W.format(3, "Variable array parameter"),
            P.format(3, "duplicate auto variable names"),
            P.format(3, "* not allowed here"),
            P.format(3, "variable in both parameter and auto lists"),
        ]))


if __name__ == "__main__":
    unittest.main()
