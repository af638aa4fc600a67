"""A loopback server for the loop's cost tests. Prints its port, then serves
until standard input closes.

  serial N  takes N connections, then answers them one after the other,
            each a little after the one before
  slow      answers each request after a second, in parallel; GET /peak
            tells how many requests were waiting at once at most; GET
            /then-close answers at once and closes the kept connection a
            moment later"""

import socket
import sys
import threading
import time


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    return data.split(b" ", 2)[1].decode()


def reply(conn, body):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))


def serial(sock, n):
    while True:
        conns = []
        sock.settimeout(5)
        try:
            while len(conns) < n:
                conns.append(sock.accept()[0])
        except OSError:
            pass
        for c in conns:
            try:
                if read_request(c) is not None:
                    time.sleep(0.002)
                    reply(c, b"answered")
            except OSError:
                pass
            c.close()


lock = threading.Lock()
waiting = 0
peak = 0


def slow_one(conn):
    global waiting, peak
    try:
        while True:
            path = read_request(conn)
            if path is None:
                break
            if path == "/peak":
                with lock:
                    reply(conn, str(peak).encode())
                continue
            if path == "/then-close":
                reply(conn, b"bye")
                time.sleep(0.1)
                break
            with lock:
                waiting += 1
                peak = max(peak, waiting)
            time.sleep(1)
            with lock:
                waiting -= 1
            reply(conn, b"slow")
    except OSError:
        pass
    conn.close()


def slow(sock):
    while True:
        conn = sock.accept()[0]
        threading.Thread(target=slow_one, args=(conn,), daemon=True).start()


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(256)
    print(sock.getsockname()[1], flush=True)
    if sys.argv[1] == "serial":
        target, args = serial, (sock, int(sys.argv[2]))
    else:
        target, args = slow, (sock,)
    threading.Thread(target=target, args=args, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
