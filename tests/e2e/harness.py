"""Shared helpers for whole-program tests: where the built programs are, how to
run them, and servers on loopback that the tests start and stop themselves."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def _binary(env_name, rel):
    path = os.environ.get(env_name)
    if path:
        return path
    return os.path.join(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")), rel)


VORP = _binary("VORP", "tool/vorp")
QUIB = _binary("QUIB", "calc/quib")

# What the emulator of a target run gets wrong, named by scripts/check-mips:
# "interface-names" (the musl build's interface list never returns under
# qemu-user, whose netlink translation mangles some link attributes).
EMULATOR_FAULTS = set(filter(None, os.environ.get("VORP_EMULATOR_FAULTS", "").split(",")))


def quiet_env(extra=None):
    """Environment entries that give a program a fresh, empty home: no user
    configuration of the machine running the tests reaches it."""
    home = tempfile.mkdtemp(prefix="vorp-home-")
    env = {"HOME": home, "XDG_CONFIG_HOME": home, "VORP_HOME": home}
    env.update(extra or {})
    return env


def run(argv, stdin=b"", env=None, timeout=60, cwd=None):
    """Runs a program to its end; stdin is bytes, or None for a closed descriptor."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    kwargs = {}
    if stdin is None:
        # Start the child with descriptor 0 closed, not redirected.
        kwargs["preexec_fn"] = lambda: os.close(0)
        kwargs["stdin"] = subprocess.DEVNULL
    else:
        kwargs["input"] = stdin
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env,
                          timeout=timeout, cwd=cwd, **kwargs)


_capabilities = None


def vorp_capabilities():
    """(protocols, features) of the vorp under test as its --version lists
    them, read once: tests of what an optional library brings skip on them."""
    global _capabilities
    if _capabilities is None:
        found = {"Protocols": set(), "Features": set()}
        out = subprocess.run([VORP, "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=60).stdout.decode("latin-1")
        for line in out.splitlines():
            name, _, rest = line.partition(":")
            if name in found:
                found[name] = set(rest.split())
        _capabilities = (found["Protocols"], found["Features"])
    return _capabilities


def vorp_has(feature):
    return feature in vorp_capabilities()[1]


def quib_has_readline():
    """Whether the quib under test was built with line editing, from the
    build's CMake cache (true when there is no cache to ask)."""
    cache = os.path.join(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")), "CMakeCache.txt")
    try:
        with open(cache, encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("READLINE_FOUND:"):
                    return line.strip().endswith("=1")
    except OSError:
        pass
    return True


def free_port(host="127.0.0.1"):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class ScriptedServer:
    """A TCP server on loopback whose every connection is handed to
    handler(conn, server); the handler does precise or hostile things.
    Each accepted connection runs on its own thread."""

    def __init__(self, handler, host="127.0.0.1"):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.host = host
        self.handler = handler
        self.connections = 0
        self.lock = threading.Lock()
        self._stop = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._one, args=(conn,), daemon=True).start()

    def _one(self, conn):
        try:
            self.handler(conn, self)
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self._stop = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def wait_port(port, proc, what, timeout=10):
    """Waits until something listens on the loopback port; a server
    process that ends first fails at once, with what it said."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            if proc.poll() is not None:
                said = proc.stderr.read().decode(errors="replace") if proc.stderr else ""
                raise RuntimeError(f"{what} failed: {said}")
            time.sleep(0.05)
    raise RuntimeError(what + " did not start")


def read_request(conn, limit=1 << 20):
    """Reads one HTTP request head (up to the blank line) from a socket."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
        if len(data) > limit:
            break
    return data


class Nginx:
    """A real nginx serving `root` on a loopback port, started in a temporary
    prefix with its own configuration. `extra` is added to the server block,
    `listen_options` to its listen line (e.g. "ssl")."""

    def __init__(self, root, extra="", http_extra="", listen_options=""):
        exe = shutil.which("nginx") or "/usr/sbin/nginx"
        self.dir = tempfile.mkdtemp(prefix="nginx-")
        self.port = free_port()
        user = "user root;" if os.geteuid() == 0 else ""
        conf = f"""
{user}
worker_processes 1;
daemon off;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log;
events {{ worker_connections 256; }}
http {{
  access_log {self.dir}/access.log;
  client_body_temp_path {self.dir}/body;
  proxy_temp_path {self.dir}/proxy;
  fastcgi_temp_path {self.dir}/fastcgi;
  uwsgi_temp_path {self.dir}/uwsgi;
  scgi_temp_path {self.dir}/scgi;
  default_type application/octet-stream;
  {http_extra}
  server {{
    listen 127.0.0.1:{self.port} {listen_options};
    root {root};
    {extra}
  }}
}}
"""
        path = os.path.join(self.dir, "nginx.conf")
        with open(path, "w") as f:
            f.write(conf)
        self.proc = subprocess.Popen([exe, "-p", self.dir, "-c", path],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_port(self.port, self.proc, "nginx")
        except RuntimeError:
            self.close()
            raise

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
