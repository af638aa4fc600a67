"""A program on a real pseudo-terminal that is its controlling terminal: type
to it, read what it prints, collect its exit code."""

import os
import pty
import select
import signal
import time


class Terminal:
    def __init__(self, program, args, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ.update(env or {})
            os.execv(program, [program, *args])
        self.seen = b""

    def type(self, text):
        os.write(self.fd, text.encode())

    def _read(self, timeout):
        """One read of what is there within `timeout`; b"" at the end."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return None
        try:
            return os.read(self.fd, 4096)
        except OSError:
            return b""

    def expect(self, wanted, timeout=10):
        """Reads until `wanted` appears; returns everything read up to it."""
        wanted = wanted.encode()
        deadline = time.time() + timeout
        while wanted not in self.seen:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError(f"no {wanted!r} in {self.seen!r}")
            chunk = self._read(left)
            if chunk == b"":
                raise AssertionError(f"end of output before {wanted!r} in {self.seen!r}")
            self.seen += chunk or b""
        head, _, self.seen = self.seen.partition(wanted)
        return head.decode(errors="replace")

    def wait(self, timeout=10):
        """The exit code, once the program has ended."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                self.pid = None
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.02)
        raise AssertionError("the program did not end")

    def finish(self, timeout=10):
        """Everything printed until the end, and the exit code."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.seen += self._read(0.05) or b""
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                while chunk := self._read(0):
                    self.seen += chunk
                os.close(self.fd)
                self.pid = None
                return self.seen.decode(errors="replace"), os.waitstatus_to_exitcode(status)
        raise AssertionError("the program did not end")

    def close(self):
        if self.pid is None:
            return
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        try:
            os.close(self.fd)
        except OSError:
            pass
        self.pid = None


def drain(master, proc, timeout=10):
    """Everything a program started on the slave side of `master` prints
    until it closes the terminal (or is silent for `timeout` seconds); then
    waits for it and closes `master`."""
    out = b""
    while True:
        ready, _, _ = select.select([master], [], [], timeout)
        if not ready:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    proc.wait(timeout=timeout)
    os.close(master)
    return out
