"""vorp's shell completions as built: what the bash function offers after
each kind of option, a real bash on a pseudo-terminal completing, and the
zsh and fish files loading in their shells."""

import os
import shutil
import subprocess
import tempfile
import unittest

import terminal
from harness import ROOT, VORP, run

DOCS = os.path.join(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")), "docs")
BASH = os.path.join(DOCS, "completion.bash")


def protocols():
    out = run([VORP, "--version"]).stdout.decode()
    line = next(l for l in out.splitlines() if l.startswith("Protocols:"))
    return line.split()[1:]


@unittest.skipUnless(os.path.exists(BASH), "this build writes no completions")
class BashCompletionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="compl-")
        os.mkdir(os.path.join(cls.dir, "zdir"))
        open(os.path.join(cls.dir, "zfile"), "w").close()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def offered(self, *words):
        """What _vorp puts in COMPREPLY for the command line `words`, the
        last word being the one under the cursor."""
        script = ('source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '
                  '_vorp; printf "%s\\n" "${COMPREPLY[@]}"')
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, BASH, "vorp", *words],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.dir,
                           check=True)
        return sorted(w for w in r.stdout.decode().split("\n") if w)

    def test_argument_kinds(self):
        protos = protocols()
        cases = [
            (["--ftp-me"], ["--ftp-method"]),
            (["--no-cl"], ["--no-clobber"]),
            (["http://x/", "--compr"], ["--compressed", "--compressed-ssh"]),
            (["--ftp-method", ""], ["multicwd", "nocwd", "singlecwd"]),
            (["--ftp-ssl-ccc-mode", ""], ["active", "passive"]),
            (["--tls-max", "1."], ["1.0", "1.1", "1.2", "1.3"]),
            (["--delegation", "p"], ["policy"]),
            (["--help", "t"], ["telnet", "tftp", "timeout", "tls"]),
            (["-h", "al"], ["all"]),
            (["-sSh", "ft"], ["ftp"]),  # the letter at the end of a cluster takes the argument
            (["--proto-default", "ht"], sorted(p for p in protos if p.startswith("ht"))),
            (["--proto", "-all,=ht"], sorted("-all,=" + p for p in protos if p.startswith("ht"))),
            (["-o", "z"], ["zdir", "zfile"]),
            (["--capath", "z"], ["zdir"]),
            (["--data", ""], []),
            (["-d", "z"], []),
            (["-vd", "z"], []),
            (["--user-agent", ""], []),
        ]
        for words, want in cases:
            with self.subTest(words=words):
                self.assertEqual(self.offered(*words), want)

    def test_in_a_real_bash(self):
        term = terminal.Terminal("/bin/bash", ["--norc", "--noprofile", "-i"],
                                 {"PS1": "$ ", "INPUTRC": "/dev/null", "TERM": "dumb",
                                  "HOME": self.dir})
        try:
            term.type(f"source {BASH}; echo loaded\n")
            term.expect("loaded\r\n")
            term.type("vorp --ftp-me\t")
            term.expect("vorp --ftp-method ")
            term.type("\t\t")
            listed = term.expect("$ vorp --ftp-method ")
            self.assertEqual(listed.replace("\a", "").split(), ["multicwd", "nocwd", "singlecwd"])
            term.type("\x15exit\n")
            self.assertEqual(term.wait(), 0)
        finally:
            term.close()


@unittest.skipUnless(os.path.exists(BASH), "this build writes no completions")
class OtherShellsTest(unittest.TestCase):
    def test_zsh_file_loads(self):
        if not shutil.which("zsh"):
            self.skipTest("no zsh")
        path = os.path.join(DOCS, "completion.zsh")
        r = subprocess.run(["zsh", "-n", path], stderr=subprocess.PIPE)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        # A real zsh with the file on its function path completes the option
        # and lists the values.
        fdir = tempfile.mkdtemp(prefix="zsh-")
        shutil.copy(path, os.path.join(fdir, "_vorp"))
        term = terminal.Terminal(shutil.which("zsh"), ["-f", "-i"],
                                 {"PS1": "%% ", "TERM": "dumb", "HOME": fdir})
        try:
            term.type(f"fpath=({fdir} $fpath); autoload -Uz compinit; compinit -u -D; echo lo''ad\n")
            term.expect("load\r\n")
            term.type("vorp --ftp-me\t")
            term.expect("vorp --ftp-method ")
            term.type("\t")
            listed = term.expect("% vorp --ftp-method ")
            self.assertEqual(listed.split()[-3:], ["multicwd", "nocwd", "singlecwd"])
            term.type("\x15exit\n")
            self.assertEqual(term.wait(), 0)
        finally:
            term.close()
            shutil.rmtree(fdir, ignore_errors=True)

    def test_fish_completes(self):
        if not shutil.which("fish"):
            self.skipTest("no fish")
        path = os.path.join(DOCS, "completion.fish")
        home = tempfile.mkdtemp(prefix="fish-")
        try:
            def complete(line):
                r = subprocess.run(["fish", "--no-config", "-c", f"source {path}; complete -C'{line}'"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                                   env={**os.environ, "HOME": home, "XDG_CONFIG_HOME": home,
                                        "XDG_DATA_HOME": home})
                self.assertEqual(r.stderr, b"")
                return sorted(l.split("\t")[0] for l in r.stdout.decode().splitlines())

            self.assertEqual(complete("vorp --ftp-method "), ["multicwd", "nocwd", "singlecwd"])
            self.assertEqual(complete("vorp --ftp-me"), ["--ftp-method"])
            self.assertIn("tls", complete("vorp --help "))
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
