"""An SMTP server for the tests, on aiosmtpd (run with Debian's Python):
  smtp_server.py PORT FOLDER USER PASSWORD [auth] [auth-required] [starttls] [refuse]
Stores each accepted message as FOLDER/<n>.eml (its data as received, after
the server's dot-unstuffing) and FOLDER/<n>.env (the EHLO name, the sender,
the MAIL parameters, then one recipient a line). TLS uses FOLDER/server.pem and server.key."""

import asyncio
import os
import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

port, folder, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
options = set(sys.argv[5:])


class Store:
    def __init__(self):
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "refuse" in options and address.startswith("refused"):
            return "550 5.1.1 no such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(folder, str(self.count))
        with open(base + ".env", "w") as f:
            f.write("\n".join([session.host_name or "", envelope.mail_from,
                               " ".join(envelope.mail_options)] + envelope.rcpt_tos) + "\n")
        # Written last: the test waits for it.
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 2.0.0 stored"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user and \
        auth_data.password.decode() == password
    return AuthResult(success=ok)


context = None
if "starttls" in options:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))


class Server(Controller):
    def factory(self):
        return SMTP(self.handler, hostname="mail.test", tls_context=context,
                    require_starttls=False, authenticator=authenticator if "auth" in options else None,
                    auth_required="auth-required" in options, auth_require_tls=False,
                    decode_data=False, enable_SMTPUTF8=True)


controller = Server(Store(), hostname="127.0.0.1", port=port)
controller.start()
loop = asyncio.new_event_loop()
stop = asyncio.Event()
signal.signal(signal.SIGTERM, lambda *a: loop.call_soon_threadsafe(stop.set))
loop.run_until_complete(stop.wait())
controller.stop()
