"""The manual pages as built: they render without a warning, and what they
say holds for the programs under test (options, write-out variables,
protocols, examples, the date forms)."""

import email.utils
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import QUIB, ROOT, VORP, ScriptedServer, read_request, run

DOCS = os.path.join(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")), "docs")
PAGES = ["vorp.1", "quib.1", "vorp_getdate.3"]


def page(name):
    return os.path.join(DOCS, name)


def rendered(name):
    """The page as plain text, without hyphenation or bold overstrikes."""
    r = subprocess.run(["mandoc", "-T", "ascii", "-O", "width=200", page(name)],
                       stdout=subprocess.PIPE, check=True)
    return re.sub(r".\x08", "", r.stdout.decode())


def section(text, title):
    """The body of one top-level section of a rendered page."""
    m = re.search(r"^" + re.escape(title) + r"\n(.*?)(?=^[A-Z][A-Z -]+\n)", text, re.S | re.M)
    if not m:
        raise AssertionError(f"no section {title}")
    return m.group(1)


@unittest.skipUnless(os.path.exists(page("vorp.1")), "this build writes no manual pages")
class PagesTest(unittest.TestCase):
    def test_pages_render_without_warnings(self):
        for name in PAGES:
            with self.subTest(page=name):
                lint = subprocess.run(["mandoc", "-T", "lint", page(name)],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(lint.stdout.decode(), "")
                self.assertEqual(lint.returncode, 0)
                man = subprocess.run(["man", "--warnings", "-l", page(name)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env={**os.environ, "MANWIDTH": "80", "MANPAGER": "cat",
                                          "LC_ALL": "C.UTF-8"})
                self.assertEqual(man.stderr.decode(), "")
                self.assertEqual(man.returncode, 0)
                self.assertIn("SYNOPSIS", man.stdout.decode())

    def test_every_option_of_help_all_has_an_entry(self):
        help_all = run([VORP, "--help", "all"], env={"COLUMNS": "200"}).stdout.decode()
        names = re.findall(r"^ +(?:-., )?--(\S+)", help_all, re.M)
        self.assertGreater(len(names), 250)
        options = section(rendered("vorp.1"), "OPTIONS")
        tags = set(re.findall(r"^ {7}(?:-., )?--(\S+)", options, re.M))
        self.assertEqual(sorted(set(names) - tags), [])
        # A value word in the page is one the option takes without complaint.
        self.assertIn("The value is one of: multicwd, nocwd, singlecwd.", options)
        r = run([VORP, "--ftp-method", "nocwd", "--ftp-method", "bogus", "-V"])
        self.assertEqual(r.stderr.decode().count("unrecognized ftp file method"), 1)

    def test_write_out_variables(self):
        with open(page("vorp.1")) as f:
            source = f.read()
        body = source[source.index(".SH WRITE-OUT"):source.index(".SH", source.index(".SH WRITE-OUT") + 1)]
        # The tags of the section's entries: ".B name" or ".BR a , b ..." after ".TP".
        documented = set()
        for tag in re.findall(r"^\.TP\n\.BR? (.*)$", body, re.M):
            documented |= {w for w in re.findall(r"[a-z_.]+", tag.replace("%{", " ")) if w != "."}
        with tempfile.NamedTemporaryFile() as f:
            # Every variable the tool prints in JSON has an entry ...
            r = run([VORP, "-s", "-o", os.devnull, "-w", "%{json}", "file://" + f.name])
            keys = set(json.loads(r.stdout)) - {"vorp_version"}
            self.assertGreater(len(keys), 60)
            self.assertEqual(sorted(keys - documented), [])
            # ... and every entry is a name the tool knows.
            fmt = "".join("%{" + name + "}" for name in sorted(documented))
            r = run([VORP, "-s", "-o", os.devnull, "-w", fmt, "file://" + f.name])
            self.assertNotIn(b"unknown --write-out variable", r.stderr)

    def test_protocol_list_is_the_builds(self):
        version = run([VORP, "--version"]).stdout.decode()
        protocols = re.search(r"^Protocols: (.*)$", version, re.M).group(1).split()
        urls = section(rendered("vorp.1"), "URLS")
        self.assertIn(", ".join(protocols), " ".join(urls.split()))

    def test_math_library_functions_are_described(self):
        text = section(rendered("quib.1"), "MATH LIBRARY")
        for call in ["s(x)", "c(x)", "a(x)", "l(x)", "e(x)", "j(n,x)"]:
            self.assertRegex(text, r"(?m)^ {7}" + re.escape(call) + r"\s")

    def test_quib_examples_print_what_the_page_shows(self):
        text = section(rendered("quib.1"), "EXAMPLES")
        work = tempfile.mkdtemp(prefix="quib-doc-")
        try:
            # Files the examples show with cat.
            for name, body in re.findall(r"\$ cat (\S+)\n((?:(?!\s*\$ ).*\n)*)", text):
                with open(os.path.join(work, name), "w") as f:
                    f.write("".join(line[7:] + "\n" for line in body.splitlines()))
            examples = re.findall(r"\$ echo '([^']*)' \| quib ?(.*)\n {7}(\S+)\n", text)
            self.assertGreaterEqual(len(examples), 5)
            for program, args, want in examples:
                with self.subTest(program=program):
                    r = run([QUIB, *args.split()], stdin=program.encode() + b"\n", cwd=work)
                    self.assertEqual(r.stdout.decode(), want + "\n")
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_date_examples_of_vorp_getdate(self):
        text = section(rendered("vorp_getdate.3"), "EXAMPLES")
        # Each list of forms follows the text that names its instant.
        cases = []
        for stamp, lines in re.findall(r"(\d+):\n\n((?: {14}\S.*\n)+)", text):
            cases += [(line.strip(), int(stamp)) for line in lines.splitlines()]
        self.assertGreaterEqual(len(cases), 8)
        seen = []

        def handler(conn, server):
            seen.append(read_request(conn))
            conn.sendall(b"HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n")

        with ScriptedServer(handler) as srv:
            for date, stamp in cases:
                with self.subTest(date=date):
                    seen.clear()
                    r = run([VORP, "-s", "-z", date, f"http://127.0.0.1:{srv.port}/"])
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr, b"")
                    sent = re.search(rb"If-Modified-Since: ([^\r]*)", seen[0]).group(1).decode()
                    self.assertEqual(email.utils.parsedate_to_datetime(sent).timestamp(), stamp)


if __name__ == "__main__":
    unittest.main()
