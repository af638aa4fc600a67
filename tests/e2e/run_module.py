"""Runs one e2e test module with its own temporary directory.

Fixtures make files with tempfile (copies of 100 MB uploads among them) and
servers they start inherit TMPDIR; removing one directory per module at the
end keeps repeated runs from filling the disk, whatever a test forgot.
"""
import os
import shutil
import sys
import tempfile
import unittest


def main():
    name = sys.argv[1]
    top = tempfile.mkdtemp(prefix="e2e-")
    # Servers running as other users (tftpd, sshd's test user) read below it.
    os.chmod(top, 0o755)
    os.environ["TMPDIR"] = top
    tempfile.tempdir = top
    try:
        program = unittest.main(module=name, argv=[sys.argv[0], "-v"], exit=False)
        ok = program.result.wasSuccessful()
    finally:
        shutil.rmtree(top, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
