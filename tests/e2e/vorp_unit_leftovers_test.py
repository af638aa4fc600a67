"""The tool's unit test programs leave nothing in the temporary folder: run
each one in a fresh folder of its own and look at what is left."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import ROOT

TESTS = os.path.join(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")), "tests")

PROGRAMS = ["tool_cmdline_formparse_test", "tool_cmdline_vars_test",
            "tool_cmdline_parsecfg_test", "tool_cmdline_paramhlp_test"]


class UnitTestLeftoversTest(unittest.TestCase):
    def test_temp_folder_stays_empty(self):
        for name in PROGRAMS:
            path = os.path.join(TESTS, name)
            if not os.path.exists(path):
                continue
            with self.subTest(program=name):
                tmp = tempfile.mkdtemp(prefix="vorp-unit-tmp-")
                self.addCleanup(shutil.rmtree, tmp, True)
                env = dict(os.environ, TMPDIR=tmp, TEST_TMPDIR=tmp)
                try:
                    r = subprocess.run([path], env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, timeout=300)
                except OSError as e:  # a cross build's programs do not start here
                    self.skipTest(f"{name}: {e}")
                self.assertEqual(r.returncode, 0, r.stdout[-2000:])
                self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    unittest.main()
