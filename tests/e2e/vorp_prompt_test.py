"""Password prompts of -u and -U at a real pseudo-terminal: the prompt forms,
echo switched off, and the transfer going ahead after the answer. (What the
answer becomes is checked by the unit tests of the preparation step.)"""

import unittest

import terminal
from harness import VORP
from httpserver import HttpServer


def ok_server(seen):
    def answer(req):
        seen.append(req.head)
        return b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
    return HttpServer(answer)


class Terminal(terminal.Terminal):
    """vorp on a pseudo-terminal that is its controlling terminal."""

    def __init__(self, args):
        super().__init__(VORP, args, {"COLUMNS": "300"})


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
