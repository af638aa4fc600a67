"""ldap:// and ldaps:// end to end against Debian's slapd with a temporary
configuration and a small directory loaded by slapadd: searches from the
URL, the entry text, binds, failures, StartTLS, and a URL refused before
connecting; scripted servers for what slapd will not do (refuse StartTLS,
send clear text after agreeing to it)."""

import base64
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from ftpservers import make_certificate
from harness import VORP, ScriptedServer, free_port, quiet_env, run, wait_port

SLAPD = "/usr/sbin/slapd"
PHOTO = b"\x00\x01\xffbinary\n"

DATA = f"""dn: dc=example,dc=com
objectClass: dcObject
objectClass: organization
o: Example
dc: example

dn: ou=people,dc=example,dc=com
objectClass: organizationalUnit
ou: people

dn: cn=ann,ou=people,dc=example,dc=com
objectClass: inetOrgPerson
cn: ann
sn: Smith
mail: ann@example.com
telephoneNumber: +1 555 0100
jpegPhoto:: {base64.b64encode(PHOTO).decode()}

dn: cn=bob,ou=people,dc=example,dc=com
objectClass: inetOrgPerson
cn: bob
sn: Jones
description: Zo\u00eb's friend
"""


class Slapd:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vorp-slapd-")

    def __enter__(self):
        d = self.dir
        self.ca, cert, key = make_certificate(d)
        os.mkdir(os.path.join(d, "db"))
        conf = os.path.join(d, "slapd.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "include /etc/ldap/schema/core.schema",
                "include /etc/ldap/schema/cosine.schema",
                "include /etc/ldap/schema/inetorgperson.schema",
                f"pidfile {d}/slapd.pid",
                f"TLSCertificateFile {cert}",
                f"TLSCertificateKeyFile {key}",
                "modulepath /usr/lib/ldap",
                "moduleload back_mdb",
                "database mdb",
                'suffix "dc=example,dc=com"',
                'rootdn "cn=admin,dc=example,dc=com"',
                "rootpw s3cret",
                f"directory {d}/db",
                # Shown only over TLS: proves StartTLS really took place.
                "access to attrs=telephoneNumber by ssf=128 read by * none",
                "access to * by * read",
                "",
            ]))
        ldif = os.path.join(d, "data.ldif")
        with open(ldif, "w", encoding="utf-8") as f:
            f.write(DATA)
        subprocess.run(["slapadd", "-f", conf, "-l", ldif], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.port, self.tls_port = free_port(), free_port()
        self.proc = subprocess.Popen(
            [SLAPD, "-f", conf, "-d", "0",
             "-h", f"ldap://127.0.0.1:{self.port}/ ldaps://127.0.0.1:{self.tls_port}/"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(self.port, self.proc, "slapd")
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)

    def url(self, rest, tls=False):
        if tls:
            return f"ldaps://localhost:{self.tls_port}/{rest}"
        return f"ldap://127.0.0.1:{self.port}/{rest}"


def vorp(args):
    return run([VORP, "-sS"] + args, env=quiet_env(), timeout=30)


ANN = (b"DN: cn=ann,ou=people,dc=example,dc=com\n\tcn: ann\n\tmail: ann@example.com\n\n")


@unittest.skipUnless(os.path.exists(SLAPD) and os.geteuid() == 0,
                     "needs slapd (and root, for its temporary folder and ports)")
class SlapdTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Slapd().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.srv.__exit__(None, None, None)

    def test_searches_from_the_url(self):
        photo = base64.b64encode(PHOTO)
        cases = [
            ("cn=ann,ou=people,dc=example,dc=com?cn,mail", ANN),
            ("dc=example,dc=com?cn,mail?sub?(cn=ann)", ANN),
            ("dc=example,dc=com?cn,mail?sub?(&(sn=Sm*)(mail=*))", ANN),
            ("ou=people,dc=example,dc=com?cn?one?(|(cn=bob)(cn=ann))",
             None),  # order is the server's: checked as a set below
            ("dc=example,dc=com?sn?one?(cn=ann)", b""),  # not one level down
            ("cn=ann,ou=people,dc=example,dc=com?jpegPhoto",
             b"DN: cn=ann,ou=people,dc=example,dc=com\n\tjpegPhoto:: " + photo + b"\n\n"),
            ("cn=bob,ou=people,dc=example,dc=com?description",
             "DN: cn=bob,ou=people,dc=example,dc=com\n\tdescription: Zo\u00eb's friend\n\n".encode()),
        ]
        for rest, expected in cases:
            with self.subTest(rest=rest):
                r = vorp([self.srv.url(rest)])
                self.assertEqual(r.returncode, 0, r.stderr)
                if expected is None:
                    entries = set(r.stdout.split(b"\n\n"))
                    self.assertEqual(entries, {b"", b"DN: cn=ann,ou=people,dc=example,dc=com\n\tcn: ann",
                                               b"DN: cn=bob,ou=people,dc=example,dc=com\n\tcn: bob"})
                else:
                    self.assertEqual(r.stdout, expected)

    def test_binds(self):
        rest = "cn=ann,ou=people,dc=example,dc=com?cn,mail"
        cases = [
            (["-u", "cn=admin,dc=example,dc=com:s3cret"], 0),
            (["-u", "cn=admin,dc=example,dc=com:wrong"], 38),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                r = vorp(args + [self.srv.url(rest)])
                self.assertEqual(r.returncode, code, r.stderr)
                if code == 0:
                    self.assertEqual(r.stdout, ANN)
                else:
                    self.assertIn(b"invalid credentials", r.stderr)

    def test_search_failure(self):
        r = vorp([self.srv.url("cn=nobody,dc=example,dc=com")])
        self.assertEqual(r.returncode, 39)
        self.assertIn(b"no such object", r.stderr)

    def test_ldaps_through_a_throwaway_ca(self):
        rest = "cn=ann,ou=people,dc=example,dc=com?cn,mail"
        r = vorp(["--cacert", self.srv.ca, self.srv.url(rest, tls=True)])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, ANN)
        r = vorp([self.srv.url(rest, tls=True)])
        self.assertEqual(r.returncode, 60, r.stderr)


    def test_starttls(self):
        rest = "cn=ann,ou=people,dc=example,dc=com?cn,telephoneNumber"
        url = f"ldap://localhost:{self.srv.port}/{rest}"
        clear = b"DN: cn=ann,ou=people,dc=example,dc=com\n\tcn: ann\n\n"
        secret = b"DN: cn=ann,ou=people,dc=example,dc=com\n\tcn: ann\n\ttelephoneNumber: +1 555 0100\n\n"
        cases = [
            ([], 0, clear),
            (["--ssl-reqd", "--cacert", self.srv.ca], 0, secret),
            (["--ssl", "--cacert", self.srv.ca], 0, secret),
            (["--ssl-reqd", "--cacert", self.srv.ca, "-u", "cn=admin,dc=example,dc=com:s3cret"], 0, secret),
            (["--ssl-reqd"], 60, b""),  # the throwaway CA is not trusted by default
        ]
        for args, code, out in cases:
            with self.subTest(args=args):
                r = vorp(args + [url])
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertEqual(r.stdout, out)

    def test_raw_values_with_use_ascii(self):
        rest = "cn=ann,ou=people,dc=example,dc=com?jpegPhoto"
        for flag in ["-B", "--use-ascii"]:
            with self.subTest(flag=flag):
                r = vorp([flag, self.srv.url(rest)])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, b"DN: cn=ann,ou=people,dc=example,dc=com\n\tjpegPhoto: " + PHOTO + b"\n\n")


def ber_message(conn):
    """One whole LDAPMessage from the socket, or None at the end."""
    def exact(n):
        data = b""
        while len(data) < n:
            more = conn.recv(n - len(data))
            if not more:
                return None
            data += more
        return data
    head = exact(2)
    if head is None:
        return None
    length, extra = head[1], b""
    if length & 0x80:
        extra = exact(length & 0x7F)
        length = int.from_bytes(extra, "big")
    return head + extra + exact(length)


def ldap_result(msg_id, tag, code):
    op = bytes([tag, 7, 0x0A, 1, code, 0x04, 0, 0x04, 0])
    return bytes([0x30, 3 + len(op), 0x02, 1, msg_id]) + op


STARTTLS = b"\x30\x1d\x02\x01\x01\x77\x18\x80\x16" b"1.3.6.1.4.1.1466.20037"


class ScriptedStartTlsTest(unittest.TestCase):
    def serve(self, first_answer, seen):
        """Answers StartTLS with `first_answer`, then any search with an
        empty success; records each message received."""
        def handler(conn, _srv):
            while True:
                m = ber_message(conn)
                if m is None:
                    return
                seen.append(m)
                if m == STARTTLS:
                    conn.sendall(first_answer)
                elif m[5] == 0x60:
                    conn.sendall(ldap_result(m[4], 0x61, 0))
                elif m[5] == 0x63:
                    conn.sendall(ldap_result(m[4], 0x65, 0))
        return ScriptedServer(handler)

    def test_refused_or_hostile_starttls(self):
        refused = ldap_result(1, 0x78, 2)
        injected = ldap_result(1, 0x78, 0) + ldap_result(2, 0x61, 0)
        cases = [
            # A refusal: --ssl goes on in clear text, --ssl-reqd fails before the login.
            (["--ssl"], refused, 0, 4),  # StartTLS, bind, search, unbind
            (["--ssl-reqd"], refused, 64, 1),
            # Clear-text bytes after the agreement are not taken as if from TLS.
            (["--ssl-reqd"], injected, 8, 1),
        ]
        for args, answer, code, messages in cases:
            with self.subTest(args=args, code=code):
                seen = []
                with self.serve(answer, seen) as srv:
                    r = vorp(args + ["-u", "cn=admin:pw", f"ldap://127.0.0.1:{srv.port}/dc=x"])
                    self.assertEqual(r.returncode, code, r.stderr)
                    if code == 64:
                        self.assertIn(b"StartTLS", r.stderr)
                    deadline = time.monotonic() + 5
                    while len(seen) < messages and time.monotonic() < deadline:
                        time.sleep(0.02)
                    time.sleep(0.05)
                self.assertEqual(seen[0], STARTTLS)
                self.assertEqual(len(seen), messages, seen)
                if code != 0:  # the password never went out
                    self.assertFalse(any(b"\x80\x02pw" in m for m in seen))


class RefusedTest(unittest.TestCase):
    def test_a_bad_url_is_refused_unsent(self):
        with ScriptedServer(lambda conn, _s: None) as srv:
            for rest in ["dc=x??deep", "dc=x??sub?(cn=a", "dc=x???!critical"]:
                with self.subTest(rest=rest):
                    r = vorp([f"ldap://127.0.0.1:{srv.port}/{rest}"])
                    self.assertEqual(r.returncode, 3, r.stderr)
            self.assertEqual(srv.connections, 0)


if __name__ == "__main__":
    unittest.main()
