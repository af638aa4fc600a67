"""sftp:// and scp:// end to end against Debian's OpenSSH server started on
loopback for the run (sshserver.py): logins, host key checks, downloads
and uploads byte for byte, listings, quote commands, a kept session, a
SOCKS5 proxy, and servers that misbehave."""

import hashlib
import os
import pwd
import shutil
import stat
import subprocess
import tempfile
import threading
import unittest

import sshserver
from harness import ROOT, VORP, ScriptedServer, quiet_env, run, vorp_capabilities
from tunnelproxy import TunnelProxy

REASON = sshserver.available()
if not REASON and "sftp" not in vorp_capabilities()[0]:
    REASON = "vorp is built without SSH"


def sanitized_build():
    """A build with the address sanitizer moves bulk data far slower."""
    cache = os.path.join(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")), "CMakeCache.txt")
    try:
        with open(cache, encoding="utf-8", errors="replace") as f:
            return any(l.startswith("SANITIZE:BOOL=ON") for l in f)
    except OSError:
        return False


def sha(data):
    return hashlib.sha256(data).hexdigest()


class SshCase(unittest.TestCase):
    """One server for the class; each test gets a fresh home whose
    .ssh/known_hosts names the server, and a scratch directory the server's
    user can write."""

    server_args = {}

    @classmethod
    def setUpClass(cls):
        if REASON:
            raise unittest.SkipTest(REASON)
        cls.sshd = sshserver.Sshd(**cls.server_args)

    @classmethod
    def tearDownClass(cls):
        cls.sshd.close()

    def setUp(self):
        self.env = quiet_env()
        self.home = self.env["HOME"]
        os.makedirs(os.path.join(self.home, ".ssh"))
        self.known = self.sshd.known_hosts(path=os.path.join(self.home, ".ssh", "known_hosts"))
        self.work = tempfile.mkdtemp(prefix="vorp-sftp-")
        os.chmod(self.work, 0o777)
        self.addCleanup(shutil.rmtree, self.work, True)
        self.addCleanup(shutil.rmtree, self.home, True)

    def url(self, path, scheme="sftp", user=""):
        return f"{scheme}://{user}127.0.0.1:{self.sshd.port}{path}"

    def vorp(self, args, key=True, timeout=60, stdin=b""):
        argv = [VORP, "-s", "-S"] + (["--key", self.sshd.client_key] if key else []) + args
        return run(argv, env=self.env, timeout=timeout, stdin=stdin)

    def put(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, name):
        with open(os.path.join(self.work, name), "rb") as f:
            return f.read()

    def connections(self):
        return self.sshd.log_text().count("Connection from ")


class Transfers(SshCase):
    def test_download_byte_for_byte_both_protocols(self):
        data = os.urandom(3 * 1024 * 1024 + 17)
        src = self.put("big.bin", data)
        for scheme in ("sftp", "scp"):
            with self.subTest(scheme=scheme):
                r = self.vorp([self.url(src, scheme)])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(sha(r.stdout), sha(data))
        empty = self.put("empty", b"")
        for scheme in ("sftp", "scp"):
            r = self.vorp([self.url(empty, scheme)])
            self.assertEqual((r.returncode, r.stdout), (0, b""), r.stderr)

    def test_hundred_megabytes_down_and_up_with_resume(self):
        mb = 8 if sanitized_build() else 100
        data = os.urandom(mb * 1024 * 1024)
        src = self.put("huge.bin", data)
        out = os.path.join(self.work, "got.bin")
        r = self.vorp(["-o", out, self.url(src)], timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(sha(f.read()), sha(data))
        # Resume a cut download from where the local file ends.
        with open(out, "r+b") as f:
            f.truncate(len(data) * 2 // 5 + 3)
        r = self.vorp(["-C", "-", "-o", out, self.url(src)], timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(out, "rb") as f:
            self.assertEqual(sha(f.read()), sha(data))
        dst = os.path.join(self.work, "up.bin")
        r = self.vorp(["-T", src, self.url(dst)], timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sha(self.read("up.bin")), sha(data))
        # An upload resumed: the part the server has is not sent again.
        with open(dst, "r+b") as f:
            f.truncate(len(data) // 10)
        r = self.vorp(["-C", "-", "-T", src, "-w", "%{size_upload}", self.url(dst)], timeout=600)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sha(self.read("up.bin")), sha(data))
        self.assertEqual(int(r.stdout), len(data) - len(data) // 10)

    def test_ranges_and_resume_offsets(self):
        data = bytes(range(256)) * 40
        src = self.put("r.bin", data)
        for args, want in [(["-r", "10-19"], data[10:20]), (["-r", "10000-"], data[10000:]),
                           (["-r", "-5"], data[-5:]), (["-C", "10230"], data[10230:]),
                           (["-C", str(len(data))], b"")]:
            with self.subTest(args=args):
                r = self.vorp(args + [self.url(src)])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, want)
        r = self.vorp(["-C", str(len(data) + 1), self.url(src)])
        self.assertEqual(r.returncode, 36)

    def test_upload_modes_append_and_created_directories(self):
        src = self.put("src.txt", b"first\n")
        dst = os.path.join(self.work, "new.txt")
        r = self.vorp(["-T", src, "--create-file-mode", "0600", self.url(dst)])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(dst).st_mode), 0o600)
        self.put("more.txt", b"second\n")
        r = self.vorp(["-a", "-T", os.path.join(self.work, "more.txt"), self.url(dst)])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("new.txt"), b"first\nsecond\n")
        # Without -a the file is replaced.
        r = self.vorp(["-T", src, self.url(dst)])
        self.assertEqual(self.read("new.txt"), b"first\n")
        deep = os.path.join(self.work, "a", "b", "c.txt")
        r = self.vorp(["-T", src, self.url(deep)])
        self.assertEqual(r.returncode, 78, r.stderr)
        r = self.vorp(["--ftp-create-dirs", "-T", src, self.url(deep)])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("a/b/c.txt"), b"first\n")
        # SCP: the mode given, 0644 otherwise.
        for mode, want in ((None, 0o644), ("0640", 0o640)):
            target = os.path.join(self.work, f"scp-{want:o}.txt")
            extra = ["--create-file-mode", mode] if mode else []
            r = self.vorp(extra + ["-T", src, self.url(target, "scp")])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(self.read(os.path.basename(target)), b"first\n")
            self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), want)

    def test_standard_input_upload(self):
        dst = os.path.join(self.work, "stdin.txt")
        r = self.vorp(["-T", "-", self.url(dst)], stdin=b"from stdin\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.read("stdin.txt"), b"from stdin\n")
        # SCP announces the size before the data: unknown, it cannot start.
        r = self.vorp(["-T", "-", self.url(dst + "2", "scp")], stdin=b"x")
        self.assertEqual(r.returncode, 25, r.stderr)

    def test_missing_files_and_directories(self):
        missing = os.path.join(self.work, "nope")
        for scheme in ("sftp", "scp"):
            r = self.vorp([self.url(missing, scheme)])
            self.assertEqual(r.returncode, 78, (scheme, r.stderr))
        r = self.vorp([self.url(missing + "/")])
        self.assertEqual(r.returncode, 78, r.stderr)
        r = self.vorp([self.url(self.work)])
        self.assertEqual(r.returncode, 79, r.stderr)

    def test_listing_long_and_names_only(self):
        self.put("one.txt", b"1")
        os.mkdir(os.path.join(self.work, "sub"))
        r = self.vorp(["-l", self.url(self.work + "/")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(r.stdout.decode().split("\n")), ["", ".", "..", "one.txt", "sub"])
        r = self.vorp([self.url(self.work + "/")])
        lines = {l.split()[-1]: l for l in r.stdout.decode().splitlines()}
        self.assertTrue(lines["sub"].startswith("d"), lines)
        self.assertTrue(lines["one.txt"].startswith("-"), lines)
        self.assertIn(" 1 ", lines["one.txt"])

    def test_home_directory_paths(self):
        home = pwd.getpwuid(os.geteuid()).pw_dir
        name = f"vorp-home-test-{os.getpid()}.txt"
        path = os.path.join(home, name)
        with open(path, "wb") as f:
            f.write(b"at home\n")
        self.addCleanup(os.remove, path)
        for scheme in ("sftp", "scp"):
            r = self.vorp([self.url("/~/" + name, scheme)])
            self.assertEqual((r.returncode, r.stdout), (0, b"at home\n"), r.stderr)
        r = self.vorp(["-l", self.url("/~/")])
        self.assertIn(name.encode() + b"\n", r.stdout)

    def test_head_and_remote_time(self):
        src = self.put("t.txt", b"12345")
        os.utime(src, (1_000_000_000, 1_000_000_000))
        r = self.vorp(["-I", self.url(src)])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Content-Length: 5\r\n", r.stdout)
        self.assertIn(b"Last-Modified: Sun, 09 Sep 2001 01:46:40 GMT\r\n", r.stdout)
        out = os.path.join(self.work, "copy.txt")
        for scheme in ("sftp", "scp"):
            r = self.vorp(["-R", "-o", out, self.url(src, scheme)])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(int(os.stat(out).st_mtime), 1_000_000_000)
            os.remove(out)


class Quotes(SshCase):
    def test_every_command(self):
        w = self.work
        self.put("f.txt", b"data")
        r = self.vorp(["-Q", f"mkdir {w}/d", "-Q", f"rename {w}/f.txt {w}/d/g.txt",
                       "-Q", f"chmod 640 {w}/d/g.txt", "-Q", f"ln {w}/d/g.txt {w}/link",
                       "-Q", f"mtime 2001-09-09T01:46:40Z {w}/d/g.txt",
                       "-Q", f"atime 2001-09-09T01:46:40Z {w}/d/g.txt",
                       "-Q", f"chown {os.geteuid()} {w}/d/g.txt",
                       "-Q", f"chgrp {os.getegid()} {w}/d/g.txt",
                       "-Q", f"statvfs {w}", "-Q", "pwd", "-D", os.path.join(self.home, "heads"),
                       "-I", self.url(w + "/d/g.txt")])
        self.assertEqual(r.returncode, 0, r.stderr)
        st = os.stat(os.path.join(w, "d", "g.txt"))
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
        self.assertEqual(int(st.st_mtime), 1_000_000_000)
        self.assertEqual(int(st.st_atime), 1_000_000_000)
        self.assertEqual(os.readlink(os.path.join(w, "link")), f"{w}/d/g.txt")
        with open(os.path.join(self.home, "heads"), "rb") as f:
            heads = f.read()
        self.assertIn(b"statvfs:f_bsize: ", heads)
        self.assertIn(b"is the current directory\r\n", heads)
        # After the transfer ("-" prefix): rm and rmdir.
        r = self.vorp(["-Q", f"-rm {w}/d/g.txt", "-Q", f"-rm {w}/link", "-Q", f"-rmdir {w}/d",
                       self.url(w + "/d/g.txt")])
        self.assertEqual((r.returncode, r.stdout), (0, b"data"), r.stderr)
        self.assertEqual(os.listdir(w), [])

    def test_failures(self):
        w = self.work
        self.put("f.txt", b"data")
        # ln onto a name that exists fails.
        r = self.vorp(["-Q", f"ln {w}/f.txt {w}/f.txt", self.url(w + "/f.txt")])
        self.assertEqual(r.returncode, 21, r.stderr)
        # A failing command stops with 21 before the transfer.
        r = self.vorp(["-Q", f"rm {w}/none", self.url(w + "/f.txt")])
        self.assertEqual((r.returncode, r.stdout), (21, b""))
        self.assertIn(f"rm {w}/none".encode(), r.stderr)
        # '*' ignores the failure.
        r = self.vorp(["-Q", f"*rm {w}/none", self.url(w + "/f.txt")])
        self.assertEqual((r.returncode, r.stdout), (0, b"data"), r.stderr)
        # A bad command is refused before connecting.
        before = self.connections()
        for bad in ("frob x", "chmod abc " + w + "/f.txt", "rename onlyone"):
            r = self.vorp(["-Q", bad, self.url(w + "/f.txt")])
            self.assertEqual(r.returncode, 21, (bad, r.stderr))
        self.assertEqual(self.connections(), before + 1)  # only the bad mode needed the server


class Sessions(SshCase):
    def test_one_session_for_many_transfers(self):
        names = [f"s{i}.txt" for i in range(20)]
        for n in names:
            self.put(n, n.encode())
        before = self.connections()
        r = self.vorp([self.url(f"{self.work}/s[0-19].txt")])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"".join(n.encode() for n in names))
        self.assertEqual(self.connections(), before + 1)
        before = self.connections()
        r = self.vorp([self.url(f"{self.work}/s1.txt", "scp"), self.url(f"{self.work}/s2.txt", "scp")])
        self.assertEqual((r.returncode, r.stdout), (0, b"s1.txts2.txt"), r.stderr)
        self.assertEqual(self.connections(), before + 1)

    def test_through_a_socks5_proxy(self):
        self.put("p.txt", b"proxied")
        with TunnelProxy("socks5") as proxy:
            for scheme in ("sftp", "scp"):
                r = self.vorp(["--socks5", f"127.0.0.1:{proxy.port}",
                               self.url(self.work + "/p.txt", scheme)])
                self.assertEqual((r.returncode, r.stdout), (0, b"proxied"), r.stderr)
        self.assertEqual(proxy.targets, [("127.0.0.1", self.sshd.port)] * 2)

    def test_through_an_http_connect_proxy(self):
        self.put("c.txt", b"tunnelled")
        # The server's banner comes in the proxy's answer.
        with TunnelProxy("connect", greeting_from=self.sshd.port) as proxy:
            r = self.vorp(["-x", f"http://127.0.0.1:{proxy.port}", self.url(self.work + "/c.txt")])
            self.assertEqual((r.returncode, r.stdout), (0, b"tunnelled"), r.stderr)
        self.assertEqual(proxy.requests, [f"CONNECT 127.0.0.1:{self.sshd.port} HTTP/1.1".encode()])


class ParallelChannels(SshCase):
    """-Z to one host: one SSH session, a channel per transfer (the server's
    debug log shows each channel opened), more transfers than channels
    waiting for a free one."""

    server_args = {"log_level": "DEBUG1"}

    def test_parallel_transfers_share_one_session(self):
        datas = [os.urandom(512 * 1024 + 999 * i) for i in range(12)]
        for i, d in enumerate(datas):
            self.put(f"p{i}", d)
        out = os.path.join(self.work, "out")
        os.mkdir(out)
        for scheme in ("sftp", "scp"):
            with self.subTest(scheme=scheme):
                log = len(self.sshd.log_text())
                r = self.vorp(["-Z", "-o", f"{out}/{scheme}#1",
                               self.url(f"{self.work}/p[0-11]", scheme)])
                self.assertEqual(r.returncode, 0, r.stderr)
                for i, d in enumerate(datas):
                    with open(f"{out}/{scheme}{i}", "rb") as f:
                        self.assertEqual(sha(f.read()), sha(d), f"{scheme} file {i}")
                text = self.sshd.log_text()[log:]
                self.assertEqual(text.count("Connection from "), 1)
                channels = text.count("server_input_channel_open: ctype session")
                self.assertGreater(channels, 1)
                # SFTP channels are kept for the next transfers.
                if scheme == "sftp":
                    self.assertLessEqual(channels, 8)

    def test_parallel_uploads_and_a_failure_among_them(self):
        srcs = [self.put(f"u{i}", os.urandom(300 * 1024 + i)) for i in range(5)]
        dest = os.path.join(self.work, "up")
        os.mkdir(dest)
        os.chmod(dest, 0o777)
        args = ["-Z"]
        for i, src in enumerate(srcs):
            args += ["-T", src, self.url(f"{dest}/u{i}")]
        # A missing file fails alone; the others still arrive.
        args += [self.url(f"{self.work}/absent")]
        r = self.vorp(args)
        self.assertEqual(r.returncode, 78, r.stderr)
        for i, src in enumerate(srcs):
            with open(src, "rb") as a, open(f"{dest}/u{i}", "rb") as b:
                self.assertEqual(a.read(), b.read(), f"upload {i}")


class HostKeys(SshCase):
    # RSA host keys are left out: this libssh2 signs them with SHA-1 only,
    # which the server refuses.
    server_args = {"host_keys": ("ed25519", "ecdsa")}

    def fetch(self, extra=()):
        self.put("k.txt", b"key")
        return self.vorp(list(extra) + [self.url(self.work + "/k.txt")])

    def test_known_hosts_forms_and_key_types(self):
        keys = self.sshd.public_keys()
        for hashed in (False, True):
            for kind, b64 in keys:
                with self.subTest(kind=kind, hashed=hashed):
                    self.sshd.known_hosts(path=self.known, hashed=hashed, keys=[(kind, b64)])
                    r = self.fetch()
                    self.assertEqual((r.returncode, r.stdout), (0, b"key"), r.stderr)

    def test_unknown_host_fails_unless_insecure(self):
        open(self.known, "w").close()
        r = self.fetch()
        self.assertEqual(r.returncode, 60)
        err = r.stderr.decode()
        self.assertIn(f"[127.0.0.1]:{self.sshd.port}", err)
        self.assertTrue(any(self.sshd.fingerprint(i) in err for i in range(2)), err)
        r = self.fetch(["-k"])
        self.assertEqual((r.returncode, r.stdout), (0, b"key"), r.stderr)
        # A known-hosts file naming the host on another port does not vouch.
        with open(self.known, "w") as f:
            for kind, b64 in self.sshd.public_keys():
                f.write(f"127.0.0.1 {kind} {b64}\n")
        self.assertEqual(self.fetch().returncode, 60)

    def test_changed_key_always_fails(self):
        other = sshserver.keygen(os.path.join(self.work, "other"), "ed25519")
        kind, b64 = sshserver.read_text(other + ".pub").split()[:2]
        self.sshd.known_hosts(path=self.known, keys=[(kind, b64)])
        r = self.fetch()
        self.assertEqual(r.returncode, 60, r.stderr)
        self.assertIn(b"changed", r.stderr)

    def test_pinned_fingerprints(self):
        os.remove(self.known)
        # The server answers with the type known-hosts would ask for; with
        # no file, its first choice: try every key's pins.
        fps = [self.sshd.fingerprint(i)[len("SHA256:"):] for i in range(2)]
        md5s = [self.sshd.md5(i) for i in range(2)]
        ok = [self.fetch(["--hostpubsha256", fp]).returncode for fp in fps]
        self.assertEqual(sorted(ok), [0, 60], ok)
        ok = [self.fetch(["--hostpubmd5", m]).returncode for m in md5s]
        self.assertEqual(sorted(ok), [0, 60], ok)
        r = self.fetch(["--hostpubsha256", "A" * 43])
        self.assertEqual(r.returncode, 60)
        self.assertIn(b"does not match", r.stderr)


class Logins(SshCase):
    def test_default_key_file_and_refusals(self):
        self.put("l.txt", b"in")
        target = self.url(self.work + "/l.txt")
        shutil.copy(self.sshd.client_key, os.path.join(self.home, ".ssh", "id_ed25519"))
        r = self.vorp([target], key=False)
        self.assertEqual((r.returncode, r.stdout), (0, b"in"), r.stderr)
        stranger = sshserver.keygen(os.path.join(self.work, "stranger"))
        locked = sshserver.keygen(os.path.join(self.work, "locked"), passphrase="right")
        with open(self.sshd.authorized, "a") as f:
            f.write(sshserver.read_text(locked + ".pub"))
        garbage = self.put("garbage", b"-----BEGIN OPENSSH PRIVATE KEY-----\nnot a key\n")
        env_no_agent = {"SSH_AUTH_SOCK": ""}
        self.env.update(env_no_agent)
        os.environ.pop("SSH_AUTH_SOCK", None)
        cases = [(["--key", stranger], 67), (["--key", locked, "--pass", "wrong"], 67),
                 (["--key", garbage], 67), (["--key", locked, "--pass", "right"], 0),
                 (["--key", locked, "--pubkey", locked + ".pub", "--pass", "right"], 0)]
        # libssh2 1.10 leaks a few bytes on a malformed key file; a build
        # with the leak checker is told so for that case alone.
        lsan = self.put("lsan.supp", b"leak:libssh2.so\n")
        for args, code in cases:
            with self.subTest(args=args):
                if garbage in args:
                    self.env["LSAN_OPTIONS"] = f"suppressions={lsan}"
                r = self.vorp(args + [target], key=False)
                self.env.pop("LSAN_OPTIONS", None)
                self.assertEqual(r.returncode, code, r.stderr)
                if code == 0:
                    self.assertEqual(r.stdout, b"in")
        self.env["LSAN_OPTIONS"] = f"suppressions={lsan}"
        r = self.vorp(["--key", garbage, target], key=False)
        self.assertIn(b"garbage", r.stderr)

    def test_the_agent_when_no_key_file_is_usable(self):
        agent = shutil.which("ssh-agent")
        if not agent:
            self.skipTest("ssh-agent is not installed (openssh-client)")
        self.put("a.txt", b"via agent")
        sock = os.path.join(self.work, "agent.sock")
        proc = subprocess.Popen([agent, "-D", "-a", sock], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.terminate)
        for _ in range(100):
            if os.path.exists(sock):
                break
            threading.Event().wait(0.05)
        env = dict(os.environ, SSH_AUTH_SOCK=sock)
        subprocess.run(["ssh-add", self.sshd.client_key], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env["SSH_AUTH_SOCK"] = sock
        r = self.vorp(["-v", self.url(self.work + "/a.txt")], key=False)
        self.assertEqual((r.returncode, r.stdout), (0, b"via agent"), r.stderr)
        self.assertIn(b"agent", r.stderr)

    def test_passwords(self):
        if not sshserver.ensure_password_user():
            self.skipTest("password logins need a user with a password: run as root")
        src = self.put("pw.txt", b"by password")
        os.chmod(src, 0o644)
        target = self.url(self.work + "/pw.txt")
        user = sshserver.PASSWORD_USER
        for args, code in [(["-u", f"{user}:{sshserver.PASSWORD}"], 0),
                           (["-u", f"{user}:wrong"], 67)]:
            r = self.vorp(args + [target], key=False)
            self.assertEqual(r.returncode, code, r.stderr)
        r = self.vorp([self.url(self.work + "/pw.txt", user=f"{user}:{sshserver.PASSWORD}@")],
                      key=False)
        self.assertEqual((r.returncode, r.stdout), (0, b"by password"), r.stderr)


class KeyboardInteractive(SshCase):
    server_args = {"pam": True, "extra": ("PasswordAuthentication no",)}

    def test_password_answers_the_prompt(self):
        if not sshserver.ensure_password_user():
            self.skipTest("keyboard-interactive logins need a user with a password: run as root")
        src = self.put("kb.txt", b"by prompt")
        os.chmod(src, 0o644)
        user = sshserver.PASSWORD_USER
        r = self.vorp(["-v", "-u", f"{user}:{sshserver.PASSWORD}", self.url(src)], key=False)
        self.assertEqual((r.returncode, r.stdout), (0, b"by prompt"), r.stderr)
        self.assertIn(b"keyboard-interactive", r.stderr)
        r = self.vorp(["-u", f"{user}:nope", self.url(src)], key=False)
        self.assertEqual(r.returncode, 67, r.stderr)


class HostileServers(unittest.TestCase):
    def test_server_closing_mid_handshake_and_garbage(self):
        if "sftp" not in vorp_capabilities()[0]:
            self.skipTest("vorp is built without SSH")

        def closes(conn, _server):
            conn.sendall(b"SSH-2.0-Scripted\r\n")
            conn.recv(65536)
            # The banner and the key exchange offer may come in one read;
            # a second one would then wait for the client, which waits for us.
            conn.settimeout(0.5)
            try:
                conn.recv(65536)
            except OSError:
                pass

        def garbage(conn, _server):
            conn.sendall(b"HTTP/1.1 200 OK\r\n\r\nnot ssh at all\r\n" * 10)

        for handler in (closes, garbage):
            with self.subTest(handler=handler.__name__), ScriptedServer(handler) as srv:
                r = run([VORP, "-s", "-S", "-k", f"sftp://127.0.0.1:{srv.port}/x"],
                        env=quiet_env(), timeout=30)
                self.assertEqual(r.returncode, 79, r.stderr)
                self.assertIn(b"handshake", r.stderr)


if __name__ == "__main__":
    unittest.main()
