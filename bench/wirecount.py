#!/usr/bin/env python3
"""A counting relay for the upload benchmark (not a test): listens on a free
loopback port and passes every connection on to TARGET_PORT on 127.0.0.1,
counting the TCP payload bytes of both directions per HTTP exchange (request
line, headers and entity; reply likewise, as it travels, compressed or not).

  wirecount.py TARGET_PORT STATE_DIR

writes STATE_DIR/port once it listens; each finished exchange appends a JSON
line to STATE_DIR/exchanges.jsonl: {"action": SOAPAction's operation, "path": the request's path, "sent": bytes
client to service, "received": bytes service to client}. The entity of the
first SetModuleData request is kept in STATE_DIR/setmoduledata.entity and its
Content-Type and SOAPAction lines in STATE_DIR/setmoduledata.headers, for the
bare-loop replay. STATE_DIR/open holds the number of connections still open.
Runs until SIGTERM."""
import json
import os
import signal
import socket
import sys
import threading

TARGET = int(sys.argv[1])
STATE = sys.argv[2]
lock = threading.Lock()
open_connections = 0


def write_state(name, text):
    tmp = os.path.join(STATE, name + ".tmp")
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, os.path.join(STATE, name))


class Exchanges:
    """Splits the client's byte stream into requests (HTTP/1.x: one reply per
    request, in order), so reply bytes belong to the latest request."""

    def __init__(self):
        self.done = []
        self.current = None
        self.head = b""
        self.body_left = 0
        self.capture = None

    def client_bytes(self, data):
        while data:
            if self.body_left == 0:
                if not self.head:
                    self.finish()
                    self.current = {"action": "", "sent": 0, "received": 0}
                self.head += data
                end = self.head.find(b"\r\n\r\n")
                if end < 0:
                    return  # counted once the header is whole
                head, data = self.head[:end + 4], self.head[end + 4:]
                self.start(head)
                self.head = b""
            n = min(len(data), self.body_left)
            self.current["sent"] += n
            if self.capture:
                self.capture.write(data[:n])
            self.body_left -= n
            data = data[n:]
            if self.body_left == 0 and self.capture:
                self.capture.close()
                self.capture = None

    def start(self, head):
        self.current["sent"] += len(head)
        lines = head.decode("latin-1").split("\r\n")
        fields = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                fields[name.strip().lower()] = (line, value.strip())
        self.body_left = int(fields.get("content-length", ("", "0"))[1])
        action = fields.get("soapaction", ("", ""))[1].strip('"')
        self.current["action"] = action.rsplit("/", 1)[-1]
        self.current["path"] = lines[0].split(" ")[1] if lines[0].count(" ") >= 2 else ""
        entity = os.path.join(STATE, "setmoduledata.entity")
        if self.current["action"] == "SetModuleData" and not os.path.exists(entity):
            with open(os.path.join(STATE, "setmoduledata.headers"), "w") as f:
                for name in ("content-type", "soapaction"):
                    if name in fields:
                        f.write(fields[name][0] + "\r\n")
            self.capture = open(entity, "wb")

    def reply_bytes(self, n):
        if self.current:
            self.current["received"] += n

    def finish(self):
        if self.current:
            self.done.append(self.current)
            self.current = None


def pump(source, sink, on_bytes):
    try:
        while True:
            data = source.recv(1 << 20)
            if not data:
                break
            with lock:
                on_bytes(data)
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def relay(client):
    global open_connections
    exchanges = Exchanges()
    try:
        upstream = socket.create_connection(("127.0.0.1", TARGET))
    except OSError:
        client.close()
        return
    for s in (client, upstream):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    back = threading.Thread(target=pump, args=(upstream, client, lambda d: exchanges.reply_bytes(len(d))))
    back.start()
    pump(client, upstream, exchanges.client_bytes)
    back.join()
    client.close()
    upstream.close()
    with lock:
        exchanges.finish()
        with open(os.path.join(STATE, "exchanges.jsonl"), "a") as f:
            for e in exchanges.done:
                f.write(json.dumps(e) + "\n")
        open_connections -= 1
        write_state("open", str(open_connections))


def main():
    global open_connections
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    write_state("open", "0")
    write_state("port", str(listener.getsockname()[1]))
    while True:
        client, _ = listener.accept()
        with lock:
            open_connections += 1
            write_state("open", str(open_connections))
        threading.Thread(target=relay, args=(client,), daemon=True).start()


if __name__ == "__main__":
    main()
