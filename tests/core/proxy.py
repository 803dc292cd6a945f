#!/usr/bin/env python3
"""The call core through a system proxy: a logging proxy on loopback (CONNECT
tunnels and plain forwarding) set as the test prefix's proxy while the
program core_proxy runs, then the settings put back as they were.

  proxy.py PROGRAM    runs PROGRAM in the prefix (wine-run) with
                      LINTROP_PROXY=127.0.0.1:PORT in its environment

The proxy answers requests for "/_proxy/log" made to it directly (not through
it) with what it has seen, a line per connection: its kind ("connect" or
"http"), its target, how many bytes the client sent through it, 1 when a
tunnel's first byte opened TLS, and 1 when the client's bytes held a request
envelope or a password element in the clear. "/_proxy/reset" forgets them.

The program sets and clears the proxy itself; whatever happens to it, the
settings it found are restored here."""
import os
import select
import socket
import socketserver
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(os.path.dirname(HERE), "harness")
SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
VALUES = ("ProxyEnable", "ProxyServer", "ProxyOverride")
CLEAR_TEXTS = (b"<?xml", b"<Password>", b"Envelope")

lock = threading.Lock()
seen = []


def relay(client, server, record):
    """Copies both ways until either side closes; counts the client's bytes."""
    sockets = [client, server]
    while True:
        ready, _, _ = select.select(sockets, [], [], 120)
        if not ready:
            return
        for s in ready:
            try:
                data = s.recv(65536)
            except OSError:
                return
            if not data:
                return
            if s is client:
                record_bytes(record, data)
            try:
                (server if s is client else client).sendall(data)
            except OSError:
                return


def record_bytes(record, data):
    with lock:
        if record["bytes"] == 0:
            record["tls"] = data[:1] == b"\x16"
        record["bytes"] += len(data)
        record["tail"] = (record.get("tail", b"") + data)[-64:]
        window = record.get("window", b"") + data
        if any(t in window for t in CLEAR_TEXTS):
            record["clear"] = True
        record["window"] = window[-16:]


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(65536)
            if not data:
                return
            head += data
            if len(head) > 65536:
                return
        head, _, rest = head.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        method, target, version = (lines[0].split(b" ") + [b"", b""])[:3]
        if target.startswith(b"/_proxy/"):
            return self.control(target.decode())
        record = {"kind": "", "target": "", "bytes": 0, "tls": False, "clear": False}
        if method == b"CONNECT":
            host, _, port = target.decode().rpartition(":")
            record.update(kind="connect", target=target.decode())
            with lock:
                seen.append(record)
            # Whatever came with the CONNECT line went into the tunnel.
            if rest:
                record_bytes(record, rest)
            try:
                server = socket.create_connection((host, int(port)), timeout=30)
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            with server:
                if rest:
                    server.sendall(rest)
                relay(client, server, record)
            return
        # Absolute form: "POST http://host:port/path HTTP/1.0".
        url = target.decode()
        if not url.startswith("http://"):
            client.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        hostport, _, path = url[len("http://"):].partition("/")
        host, _, port = hostport.partition(":")
        record.update(kind="http", target=hostport)
        with lock:
            seen.append(record)
        record_bytes(record, rest)
        try:
            server = socket.create_connection((host, int(port or 80)), timeout=30)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with server:
            first = b" ".join([method, ("/" + path).encode(), version])
            kept = [l for l in lines[1:] if not l.lower().startswith(b"proxy-connection:")]
            server.sendall(b"\r\n".join([first] + kept) + b"\r\n\r\n" + rest)
            relay(client, server, record)

    def control(self, path):
        with lock:
            if path.startswith("/_proxy/reset"):
                seen.clear()
                body = b"{}"
            else:
                body = "".join("%(kind)s %(target)s %(bytes)d %(tls)d %(clear)d\n" % r for r in seen).encode()
        self.request.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             str(len(body)).encode() + b"\r\n\r\n" + body)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def reg(*args):
    p = subprocess.run([os.path.join(HARNESS, "wine-run"), "reg"] + list(args), capture_output=True, text=True,
                       timeout=60)
    return p.returncode, p.stdout.replace("\r", "")


def saved_settings():
    """Each value as `reg add` takes it again, or None when it is missing."""
    out = {}
    for name in VALUES:
        code, text = reg("query", SETTINGS, "/v", name)
        out[name] = None
        if code != 0:
            continue
        for line in text.splitlines():
            parts = line.split(None, 2)
            if len(parts) >= 2 and parts[0] == name:
                out[name] = (parts[1], parts[2] if len(parts) == 3 else "")
    return out


def restore(settings):
    for name, value in settings.items():
        if value is None:
            reg("delete", SETTINGS, "/v", name, "/f")
        else:
            kind, data = value
            if kind == "REG_DWORD":
                data = str(int(data, 0))
            reg("add", SETTINGS, "/v", name, "/t", kind, "/d", data, "/f")


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    settings = saved_settings()
    env = dict(os.environ, LINTROP_PROXY="127.0.0.1:%d" % port)
    try:
        code = subprocess.run([os.path.join(HARNESS, "wine-run"), argv[1]], env=env, timeout=600).returncode
    finally:
        restore(settings)
        server.shutdown()
    if saved_settings() != settings:
        print("FAIL the prefix's proxy settings were not restored")
        code = code or 1
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv))
