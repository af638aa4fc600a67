"""make install / uninstall (through the script they run) and the Debian
package: the same files in their places, and the packaged programs run."""

import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import QUIB, ROOT, VORP, run

BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
DOCS = os.path.join(BUILD, "docs")

# Installed path (under the prefix), file in the build, mode.
FILES = [
    ("bin/vorp", "tool/vorp", 0o755),
    ("bin/quib", "calc/quib", 0o755),
    ("share/man/man1/vorp.1", "docs/vorp.1", 0o644),
    ("share/man/man1/quib.1", "docs/quib.1", 0o644),
    ("share/man/man3/vorp_getdate.3", "docs/vorp_getdate.3", 0o644),
    ("share/bash-completion/completions/vorp", "docs/completion.bash", 0o644),
    ("share/zsh/site-functions/_vorp", "docs/completion.zsh", 0o644),
    ("share/fish/vendor_completions.d/vorp.fish", "docs/completion.fish", 0o644),
]


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, names in os.walk(root) for f in names)


@unittest.skipUnless(os.path.exists(os.path.join(DOCS, "vorp.1")), "this build writes no pages")
class InstallTest(unittest.TestCase):
    def setUp(self):
        self.dest = tempfile.mkdtemp(prefix="dest-")
        self.addCleanup(shutil.rmtree, self.dest, True)

    def install_files(self, action, **env):
        return subprocess.run([os.path.join(ROOT, "scripts", "install-files"), action, BUILD],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env={**os.environ, "DESTDIR": self.dest, **env})

    def test_install_then_uninstall(self):
        r = self.install_files("install", PREFIX="/opt/vq")
        self.assertEqual(r.returncode, 0, r.stderr)
        root = os.path.join(self.dest, "opt/vq")
        self.assertEqual(files_under(root), sorted(path for path, _, _ in FILES))
        for path, built, mode in FILES:
            with self.subTest(path=path):
                self.assertEqual(os.stat(os.path.join(root, path)).st_mode & 0o777, mode)
                with open(os.path.join(root, path), "rb") as a, \
                        open(os.path.join(BUILD, built), "rb") as b:
                    self.assertEqual(a.read(), b.read())
        r = self.install_files("uninstall", PREFIX="/opt/vq")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(files_under(self.dest), [])

    def test_prefix_defaults_to_usr_local(self):
        env = {k: v for k, v in os.environ.items() if k != "PREFIX"}
        r = subprocess.run([os.path.join(ROOT, "scripts", "install-files"), "install", BUILD],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env={**env, "DESTDIR": self.dest})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.dest, "usr/local/bin/vorp")))

    def test_nothing_installed_from_an_incomplete_build(self):
        empty = tempfile.mkdtemp(prefix="build-")
        self.addCleanup(shutil.rmtree, empty, True)
        r = subprocess.run([os.path.join(ROOT, "scripts", "install-files"), "install", empty],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env={**os.environ, "DESTDIR": self.dest})
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"is missing", r.stderr)
        self.assertEqual(files_under(self.dest), [])


@unittest.skipUnless(os.path.exists(os.path.join(DOCS, "vorp.1")), "this build writes no pages")
@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps"), "no dpkg-dev")
class DebianPackageTest(unittest.TestCase):
    def test_package_installs_the_files_and_runs(self):
        work = tempfile.mkdtemp(prefix="deb-")
        self.addCleanup(shutil.rmtree, work, True)
        r = subprocess.run([os.path.join(ROOT, "scripts", "make-deb"), BUILD, work],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(r.returncode, 0, r.stderr)
        deb = r.stdout.decode().strip()
        self.assertTrue(deb.endswith(".deb") and os.path.isfile(deb), deb)

        depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], stdout=subprocess.PIPE,
                                 check=True).stdout.decode()
        self.assertIn("libc6", depends)
        name = subprocess.run(["dpkg-deb", "-f", deb, "Package"], stdout=subprocess.PIPE,
                              check=True).stdout.decode().strip()
        self.assertEqual(name, "vorp-quib")

        root = os.path.join(work, "root")
        subprocess.run(["dpkg", "-x", deb, root], check=True)
        want = [("usr/" + p.replace("zsh/site-functions", "zsh/vendor-completions")
                 + (".gz" if "/man/" in p else ""), built) for p, built, _ in FILES]
        self.assertEqual(files_under(root), sorted(p for p, _ in want))
        for path, built in want:
            if path.endswith(".gz"):
                with gzip.open(os.path.join(root, path)) as a, \
                        open(os.path.join(BUILD, built), "rb") as b:
                    self.assertEqual(a.read(), b.read(), path)

        mine = run([VORP, "--version"]).stdout.decode().splitlines()[0]
        packaged = run([os.path.join(root, "usr/bin/vorp"), "--version"])
        self.assertEqual(packaged.returncode, 0)
        self.assertEqual(packaged.stdout.decode().splitlines()[0], mine)
        self.assertTrue(mine.startswith("vorp "))
        calc = run([os.path.join(root, "usr/bin/quib")], stdin=b"2^64\n")
        self.assertEqual(calc.stdout, run([QUIB], stdin=b"2^64\n").stdout)
        self.assertEqual(calc.stdout, b"18446744073709551616\n")


if __name__ == "__main__":
    unittest.main()
