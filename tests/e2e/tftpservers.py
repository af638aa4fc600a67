"""TFTP servers on loopback for the tests: Debian's tftpd-hpa in the
foreground over a temporary folder, and a scripted UDP server whose script
answers each request (hostile cases: strangers, duplicates, errors)."""

import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

TFTPD = "/usr/sbin/in.tftpd"


def free_udp_port(host="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Tftpd:
    """tftpd-hpa serving (and, with create, accepting) files in a temp folder."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vorp-tftpd-")
        self.proc = None
        self.port = 0

    def __enter__(self):
        for _ in range(5):
            self.port = free_udp_port()
            self.proc = subprocess.Popen(
                [TFTPD, "--foreground", "--address", f"127.0.0.1:{self.port}", "--secure",
                 "--create", "--permissive", "--user", "root", "--blocksize", "65464", self.dir],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            time.sleep(0.2)
            if self.proc.poll() is None:
                return self
        raise RuntimeError("tftpd did not start: " + self.proc.stderr.read().decode(errors="replace"))

    def __exit__(self, *exc):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=10)
            self.proc.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)


def tftpd_usable():
    return os.path.exists(TFTPD) and os.geteuid() == 0


# Packets.
RRQ, WRQ, DATA, ACK, ERROR, OACK = 1, 2, 3, 4, 5, 6


def data(block, payload):
    return struct.pack("!HH", DATA, block & 0xFFFF) + payload


def ack(block):
    return struct.pack("!HH", ACK, block & 0xFFFF)


def error(code, text):
    return struct.pack("!HH", ERROR, code) + text.encode() + b"\0"


def oack(options):
    return struct.pack("!H", OACK) + b"".join(k.encode() + b"\0" + v.encode() + b"\0"
                                               for k, v in options.items())


def parse(packet):
    """(opcode, fields): for requests (name, mode, options), DATA (block,
    payload), ACK (block,), ERROR (code, text)."""
    op = struct.unpack("!H", packet[:2])[0]
    if op in (RRQ, WRQ):
        parts = packet[2:].split(b"\0")
        opts = {}
        for i in range(2, len(parts) - 1, 2):
            opts[parts[i].decode().lower()] = parts[i + 1].decode()
        return op, (parts[0].decode(), parts[1].decode(), opts)
    if op == DATA:
        return op, (struct.unpack("!H", packet[2:4])[0], packet[4:])
    if op == ACK:
        return op, (struct.unpack("!H", packet[2:4])[0],)
    if op == ERROR:
        return op, (struct.unpack("!H", packet[2:4])[0], packet[4:-1].decode(errors="replace"))
    return op, ()


class ScriptedTftp:
    """Hands each request to script(session) on a thread; the session has
    the request, a fresh socket (the transfer ID) and send/recv helpers."""

    def __init__(self, script):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.script = script
        self.requests = []
        self.errors = []  # script failures, for the test to show
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                packet, peer = self.sock.recvfrom(70000)
            except OSError:
                return
            op, fields = parse(packet)
            if op not in (RRQ, WRQ):
                continue
            self.requests.append((op, fields))
            threading.Thread(target=self._one, args=(Session(op, fields, peer),),
                             daemon=True).start()

    def _one(self, session):
        try:
            self.script(session)
        except Exception as e:  # noqa: BLE001 - reported to the test
            self.errors.append(repr(e))
        finally:
            session.close()

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Session:
    def __init__(self, op, fields, peer):
        self.op = op
        self.name, self.mode, self.options = fields
        self.peer = peer
        self.sock = self.new_socket()

    @staticmethod
    def new_socket():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(5)
        return s

    def send(self, packet, sock=None):
        (sock or self.sock).sendto(packet, self.peer)

    def recv(self, sock=None, timeout=5):
        sock = sock or self.sock
        sock.settimeout(timeout)
        packet, _ = sock.recvfrom(70000)
        return parse(packet)

    def serve_blocks(self, payload, blksize=512, first=1, dup=False):
        """Sends payload in blocks, each once acknowledged (twice with dup)."""
        block = first
        pos = 0
        while True:
            chunk = payload[pos:pos + blksize]
            for _ in range(2 if dup else 1):
                self.send(data(block, chunk))
            while True:
                op, f = self.recv()
                if op == ACK and f[0] == block & 0xFFFF:
                    break
            pos += blksize
            block += 1
            if len(chunk) < blksize:
                return

    def close(self):
        self.sock.close()
