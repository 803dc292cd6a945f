"""Scripted replies: a JSON description played onto a connection.

Description fields (all optional):
  status        HTTP status (200)
  reason        reason phrase (the standard one for the status)
  headers       [[name, value], ...] sent as given, in order
                (default: Content-Type text/xml; charset=utf-8)
  body          text, encoded with body_encoding ("utf-8"; "utf-16" writes a BOM)
  body_b64      bytes instead of body
  dime          list of DIME record descriptions (see dime.message); the body
                becomes that DIME message, Content-Type application/dime
  truncate      cut the body to this many bytes (before the length is taken)
  content_length  "auto" (the body's length), "none" (no header), or a number
                declared whatever the body holds
  chunk         send the body in pieces of this many bytes ...
  pause_ms      ... waiting this long between pieces (20), so that the
                client sees them arrive separately
  close_after   send only this many body bytes, then reset the connection
  alter_file    {"path", "offset", "data_b64"}: overwrite those bytes of a
                file before the reply goes out, its times kept (a change
                from outside Windows' sharing rules while a client holds
                the file open)
"""
import base64
import http
import os
import socket
import struct
import time

from emu import dime


def body_bytes(desc):
    if "dime" in desc:
        data = dime.message(desc["dime"])
    elif "body_b64" in desc:
        data = base64.b64decode(desc["body_b64"])
    else:
        encoding = desc.get("body_encoding", "utf-8")
        data = desc.get("body", "").encode(encoding)
    if "truncate" in desc:
        data = data[:int(desc["truncate"])]
    return data


def head_bytes(desc, body):
    status = int(desc.get("status", 200))
    try:
        default_reason = http.HTTPStatus(status).phrase
    except ValueError:
        default_reason = "Status"
    reason = desc.get("reason", default_reason)
    if "headers" in desc:
        headers = [tuple(h) for h in desc["headers"]]
    elif "dime" in desc:
        headers = [("Content-Type", "application/dime")]
    else:
        headers = [("Content-Type", "text/xml; charset=utf-8")]
    length = desc.get("content_length", "auto")
    if length == "auto":
        headers.append(("Content-Length", str(len(body))))
    elif length != "none":
        headers.append(("Content-Length", str(length)))
    if not any(name.lower() == "connection" for name, _ in headers):
        headers.append(("Connection", "close"))
    lines = ["HTTP/1.1 %d %s" % (status, reason)] + ["%s: %s" % h for h in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def abort(sock):
    """Resets the connection instead of closing it in order."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


def play(desc, sock):
    """Writes the reply; returns False when the connection was cut on purpose."""
    alter = desc.get("alter_file")
    if alter:
        # The file's times stay as they were: only its bytes tell.
        before = os.stat(alter["path"])
        with open(alter["path"], "r+b") as f:
            f.seek(int(alter.get("offset", 0)))
            f.write(base64.b64decode(alter.get("data_b64", "")))
        os.utime(alter["path"], ns=(before.st_atime_ns, before.st_mtime_ns))
    body = body_bytes(desc)
    sock.sendall(head_bytes(desc, body))
    close_after = desc.get("close_after")
    if close_after is not None:
        body = body[:int(close_after)]
    chunk = int(desc.get("chunk", 0))
    if chunk > 0:
        pause = float(desc.get("pause_ms", 20)) / 1000.0
        for i in range(0, len(body), chunk):
            sock.sendall(body[i:i + chunk])
            time.sleep(pause)
    else:
        sock.sendall(body)
    if close_after is not None:
        abort(sock)
        return False
    return True
