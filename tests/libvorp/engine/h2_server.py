"""The scripted HTTP/2 server of the e2e tests for the library's own tests:
prints its port, serves until standard input closes. Argument: the mode."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))

from h2server import HAVE_H2, H2Server  # noqa: E402

if not HAVE_H2:
    print(0, flush=True)
    sys.exit(0)
srv = H2Server(sys.argv[1] if len(sys.argv) > 1 else "plain")
print(srv.port, flush=True)
sys.stdin.read()
srv.close()
