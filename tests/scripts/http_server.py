"""A loopback HTTP server for the HTTP script tests.

Usage: http_server.py PORT_FILE. Binds 127.0.0.1 on a free port, writes the
port number to PORT_FILE, and serves until GET /quit or 60 s without a request.
Each request has a thread of its own, so a slow answer that the client gave up
on holds up nobody; those answers stop within a few seconds by themselves.
"""
import http.server
import os
import socket
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def raw(self, head, body=b""):
        self.wfile.write(head.encode() + b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def raw_head(self, text):
        self.close_connection = True
        self.wfile.write(text.encode())
        self.wfile.flush()

    def send(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path == "/quit":
            self.send(200, b"bye")
            self.server.quitting = True
        elif path.startswith("/echo"):
            lines = [self.command + " " + path]
            lines += [name + ": " + value for name, value in self.headers.items()]
            self.send(200, ("\n".join(lines) + "\n\n").encode("utf-8", "surrogateescape") + body)
        elif path == "/cookies":
            self.send(200, b"two", [("Set-Cookie", "a=1"), ("Set-Cookie", "b=2"), ("X-One", "x")])
        elif path == "/redirect":
            self.send(302, b"moved", [("Location", "/echo/after"), ("X-Hop", "first")])
        elif path == "/missing":
            self.send(404, b"not here")
        elif path == "/tight":
            self.raw("HTTP/1.1 200 OK\r\nX-Tight:v\r\nX-Pad: \t padded \t \r\nX-Empty:\r\n", b"ok")
        elif path == "/bytes":
            self.send(200, b"\x00\xff\r\n")
        elif path == "/text":
            self.send(200, "a\r\nb\rété\n".encode())
        elif path == "/bad-utf8":
            self.send(200, b"ab\xff")
        elif path.startswith("/drip/"):
            # One byte every given seconds, for at most 20 s.
            pause = float(path[len("/drip/"):])
            self.raw_head("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")
            started = time.monotonic()
            while time.monotonic() - started < 20:
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(pause)
        elif path.startswith("/steady/"):
            # The given number of bytes, one every given seconds.
            count, pause = path[len("/steady/"):].split("/")
            self.raw_head("HTTP/1.1 200 OK\r\nContent-Length: %s\r\n\r\n" % count)
            for _ in range(int(count)):
                time.sleep(float(pause))
                self.wfile.write(b"x")
                self.wfile.flush()
        elif path == "/endless":
            # Zeros as fast as they are taken, for at most 30 s.
            self.raw_head("HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n")
            chunk = bytes(1 << 20)
            started = time.monotonic()
            while time.monotonic() - started < 30:
                self.wfile.write(chunk)
        elif path == "/cut":
            self.raw_head("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part")
            self.close_connection = True
        elif path == "/loop":
            self.send(302, b"again", [("Location", "/loop")])
        elif path == "/huge-header":
            self.raw_head("HTTP/1.1 200 OK\r\nX-Huge: " + "h" * 10_000_000 + "\r\nContent-Length: 0\r\n\r\n")
        else:
            self.send(500, b"unknown path")

    def handle(self):
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up on a slow or endless answer

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = answer


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.quitting = False
    server.timeout = 60
    tmp = sys.argv[1] + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, sys.argv[1])
    while not server.quitting:
        server.handle_request()
        if server.quitting:
            break


if __name__ == "__main__":
    main()
