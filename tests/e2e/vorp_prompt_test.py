"""Password prompts of -u and -U at a real pseudo-terminal: the prompt forms,
echo switched off, and the transfer going ahead after the answer. (What the
answer becomes is checked by the unit tests of the preparation step.)"""

import os
import pty
import select
import signal
import time
import unittest

from harness import VORP, ScriptedServer, read_request


def ok_server(seen):
    def handler(conn, server):
        seen.append(read_request(conn))
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
    return ScriptedServer(handler)


class Terminal:
    """vorp on a pseudo-terminal that is its controlling terminal."""

    def __init__(self, args):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["COLUMNS"] = "300"
            os.execv(VORP, [VORP, *args])
        self.seen = b""

    def expect(self, wanted, timeout=10):
        wanted = wanted.encode()
        deadline = time.time() + timeout
        while wanted not in self.seen:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError(f"no {wanted!r} in {self.seen!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError(f"end of output before {wanted!r} in {self.seen!r}")
                self.seen += chunk
        head, _, self.seen = self.seen.partition(wanted)
        return head.decode(errors="replace")

    def type(self, text):
        os.write(self.fd, text.encode())

    def finish(self, timeout=10):
        """Everything printed until the end, and the exit code."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                self.seen += chunk
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                try:
                    while True:
                        chunk = os.read(self.fd, 4096)
                        if not chunk:
                            break
                        self.seen += chunk
                except OSError:
                    pass
                os.close(self.fd)
                self.pid = None
                return self.seen.decode(errors="replace"), os.waitstatus_to_exitcode(status)
        raise AssertionError("vorp did not end")

    def close(self):
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
            os.close(self.fd)


class PromptTest(unittest.TestCase):
    def prompt_and_answer(self, args, prompts):
        """Answers each prompt in turn; returns the rest of the output and the code."""
        term = Terminal(args)
        try:
            for wanted, answer in prompts:
                term.expect(wanted)
                term.type(answer + "\n")
            out, code = term.finish()
        finally:
            term.close()
        for _, answer in prompts:
            if answer:
                self.assertNotIn(answer, out)  # echo was off
        return out, code

    def test_single_section_short_prompt_and_password_sent(self):
        seen = []
        with ok_server(seen) as srv:
            url = f"http://127.0.0.1:{srv.port}/a"
            out, code = self.prompt_and_answer(
                ["-s", "-u", "alice", url], [("Enter host password for user 'alice':", "s3cr3t")])
        self.assertEqual(code, 0)
        self.assertEqual(len(seen), 1)

    def test_login_options_hidden_in_prompt_and_kept(self):
        seen = []
        with ok_server(seen) as srv:
            url = f"http://127.0.0.1:{srv.port}/a"
            out, code = self.prompt_and_answer(
                ["-s", "-u", "bob;auth=x", url], [("Enter host password for user 'bob':", "pw")])
        self.assertEqual(code, 0)
        self.assertEqual(len(seen), 1)

    def test_several_sections_long_prompt_with_number(self):
        seen = []
        with ok_server(seen) as srv:
            base = f"http://127.0.0.1:{srv.port}"
            out, code = self.prompt_and_answer(
                ["-s", "-u", "alice", base + "/1", "--next", "-u", "carol", base + "/2"],
                [("Enter host password for user 'alice' on URL #1:", "one"),
                 ("Enter host password for user 'carol' on URL #2:", "")])
        self.assertEqual(code, 0)
        self.assertEqual(len(seen), 2)

    def test_no_prompt_when_password_given_or_bearer(self):
        seen = []
        with ok_server(seen) as srv:
            url = f"http://127.0.0.1:{srv.port}/a"
            for args in (["-u", "alice:", url], ["-u", ";x", url],
                         ["-u", "alice", "--oauth2-bearer", "tok", url]):
                with self.subTest(args=args):
                    term = Terminal(["-s", *args])
                    try:
                        out, code = term.finish()
                    finally:
                        term.close()
                    self.assertNotIn("password", out)
                    self.assertEqual(code, 0)
        self.assertEqual(len(seen), 3)


if __name__ == "__main__":
    unittest.main()
