#!/usr/bin/env python3
"""Fetching 500 messages from dovecot over one IMAP session: one vorp run
(a URL pattern, the session kept between transfers) against Python's
imaplib doing the same, in one run.
  bench/mail_imap_fetch.py [BUILD]     (default build/)"""

import imaplib
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from mailservers import PASSWORD, USER, Dovecot, message  # noqa: E402

COUNT = 500
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
vorp = os.path.join(build, "tool", "vorp")
msgs = [message(n, 4000) for n in range(1, COUNT + 1)]

with Dovecot(msgs) as d:
    # Once each beforehand, so that neither pays for dovecot's first index.
    subprocess.run([vorp, "-s", "-u", f"{USER}:{PASSWORD}", d.url("imap", "/INBOX;UID=1")],
                   stdout=subprocess.DEVNULL, check=True)
    # Into a file, as imaplib keeps them in memory: no pipe to wait on.
    out = tempfile.NamedTemporaryFile(prefix="vorp-bench-")
    t = time.perf_counter()
    subprocess.run([vorp, "-s", "-u", f"{USER}:{PASSWORD}", d.url("imap", f"/INBOX;UID=[1-{COUNT}]")],
                   stdout=out, check=True)
    vorp_s = time.perf_counter() - t
    with open(out.name, "rb") as f:
        assert f.read() == b"".join(msgs), "vorp fetched something else"
    logins = d.log().count("Login: user=<joe>")

    t = time.perf_counter()
    m = imaplib.IMAP4("127.0.0.1", d.ports["imap"])
    m.login(USER, PASSWORD)
    m.select("INBOX")
    got = []
    for uid in range(1, COUNT + 1):
        _, data = m.uid("FETCH", str(uid), "(BODY.PEEK[])")
        got.append(data[0][1])
    m.logout()
    py_s = time.perf_counter() - t
    assert b"".join(got) == b"".join(msgs), "imaplib fetched something else"

print(f"{COUNT} messages of about 4 kB, one session each way (vorp logins: {logins - 1})")
print(f"vorp     {vorp_s:7.3f} s")
print(f"imaplib  {py_s:7.3f} s")
print(f"ratio    {vorp_s / py_s:7.2f} (vorp / imaplib)")
