"""The /_control/ endpoints (on every listener; never recorded).

  POST /_control/script      JSON {"replies": [reply, ...], "append": false}
                             queues replies (see replies.py), one per request
  POST /_control/reset       forgets queued replies and recorded requests
  POST /_control/record      JSON {"bodies": false} stops keeping bodies (bulk runs; their
                             lengths stay in /_control/requests)
  GET  /_control/requests    JSON list of recorded requests (server.Request.to_json)
  GET  /_control/count       number of recorded requests, as text
  GET  /_control/request/N   raw bytes (head and body) of request N; -1 = last
  GET  /_control/body/N      body bytes of request N; -1 = last
  GET  /_control/tail/N      request N read by this side's own XML parser: the
                             operation's last parameter and what it holds, one
                             element a line ("{namespace}name @{namespace}attribute",
                             indented by depth), or "not well-formed: ..."
  POST /_control/shutdown    stops the service
"""
import base64
import json
import os
import signal
import threading
import xml.etree.ElementTree as ET

PREFIX = "/_control/"


def _bytes(data, status=200, content_type="application/octet-stream"):
    return {"status": status, "headers": [["Content-Type", content_type]],
            "body_b64": base64.b64encode(data).decode("ascii")}


def _json(value, status=200):
    return _bytes(json.dumps(value).encode("utf-8"), status, "application/json")


def _pick(state, text):
    with state.lock:
        try:
            return state.requests[int(text)]
        except (ValueError, IndexError):
            return None


def _tail(body):
    """The names the operation's last parameter carries, as a parser sees them."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as error:
        return "not well-formed: %s\n" % error
    bodies = [c for c in root if c.tag.endswith("}Body")]
    operation = list(bodies[0])[0] if bodies and len(bodies[0]) else None
    if operation is None or not len(operation):
        return "no parameter\n"
    lines = []

    def walk(element, depth):
        lines.append("  " * depth + " ".join([element.tag] + ["@" + name for name in element.attrib]))
        for child in element:
            walk(child, depth + 1)

    walk(list(operation)[-1], 0)
    return "\n".join(lines) + "\n"


def handle(state, request):
    """The reply to a control request; None for any other request."""
    if not request.path.startswith(PREFIX):
        return None
    command = request.path[len(PREFIX):]
    try:
        if request.method == "POST" and command == "script":
            order = json.loads(request.body.decode("utf-8") or "{}")
            state.script(order.get("replies", []), order.get("append", False))
            return _json({"queued": len(state.queue)})
        if request.method == "POST" and command == "reset":
            state.reset()
            return _json({"reset": True})
        if request.method == "POST" and command == "record":
            order = json.loads(request.body.decode("utf-8") or "{}")
            with state.lock:
                state.record_bodies = bool(order.get("bodies", True))
            return _json({"bodies": state.record_bodies})
        if request.method == "GET" and command == "requests":
            with state.lock:
                return _json([r.to_json() for r in state.requests])
        if request.method == "GET" and command == "count":
            with state.lock:
                return _bytes(str(len(state.requests)).encode("ascii"), content_type="text/plain")
        for kind in ("request/", "body/"):
            if request.method == "GET" and command.startswith(kind):
                found = _pick(state, command[len(kind):])
                if found is None:
                    return _json({"error": "no such request"}, 404)
                return _bytes(found.head + found.body if kind == "request/" else found.body)
        if request.method == "GET" and command.startswith("tail/"):
            found = _pick(state, command[len("tail/"):])
            if found is None:
                return _json({"error": "no such request"}, 404)
            return _bytes(_tail(found.body).encode("utf-8"), content_type="text/plain")
        if request.method == "POST" and command == "shutdown":
            threading.Timer(0.1, lambda: os.kill(os.getpid(), signal.SIGTERM)).start()
            return _json({"stopping": True})
    except (ValueError, KeyError) as error:
        return _json({"error": str(error)}, 400)
    return _json({"error": "unknown control request"}, 404)
