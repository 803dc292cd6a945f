"""A full server under clients that hold connections open without sending:
heads declaring bodies no operation takes, bodies a byte every few seconds.
With the default cap and deadline a signed-in client is served within
seconds all the same, and every such connection ends. Bounded in count and
time; the test's own descriptor limit is lifted for the sockets it holds."""
import resource
import selectors
import socket
import threading
import time
import unittest

from tests.helpers import NS_SERVICE, EmulatorTest, envelope, tag

SILENT_HUGE = 530
TRICKLING = 1000
TRICKLE_EVERY = 3.0
SERVED_WITHIN = 2.0


def _lift_file_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY or soft >= needed:
        return True
    if hard != resource.RLIM_INFINITY and hard < needed:
        return False
    resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))
    return True


def _read_until_closed(sockets, within):
    """{socket: bytes received} once each peer has closed (or reset), or
    `within` seconds have passed; the ones still open are left out."""
    received = {s: b"" for s in sockets}
    done = {}
    selector = selectors.DefaultSelector()
    for s in sockets:
        s.setblocking(False)
        selector.register(s, selectors.EVENT_READ)
    deadline = time.monotonic() + within
    while received and time.monotonic() < deadline:
        for key, _ in selector.select(max(0.0, deadline - time.monotonic())):
            s = key.fileobj
            try:
                block = s.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                block = b""
            if block:
                received[s] += block
            else:
                done[s] = received.pop(s)
                selector.unregister(s)
    selector.close()
    return done


class FloodTest(EmulatorTest):
    # The defaults: 512 connections, 10 s for a head.

    def setUp(self):
        if not _lift_file_limit(SILENT_HUGE + TRICKLING + 256):
            raise unittest.SkipTest("the hard limit on open files is below %d" % (SILENT_HUGE + TRICKLING))
        self.held = []

    def tearDown(self):
        for s in self.held:
            s.close()

    def connect(self, data):
        s = socket.create_connection(("127.0.0.1", self.emu.ports["http"]), timeout=30)
        s.sendall(data)
        self.held.append(s)
        return s

    def served(self):
        """Seconds a sign-in and a call take."""
        started = time.monotonic()
        session = self.emu.sign_in()
        signed_in = time.monotonic() - started
        self.assertOk(self.emu.call("GetSystemMetrics", tag("SessionID", session)))
        return signed_in, time.monotonic() - started - signed_in

    def test_silent_and_trickling_clients_do_not_lock_others_out(self):
        huge = [self.connect(b"POST /altivo.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n"
                             % 10 ** 12) for _ in range(SILENT_HUGE)]
        body = envelope("GetSystemMetrics", NS_SERVICE, tag("SessionID", self.session))
        head = (b"POST /altivo.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPAction: %sGetSystemMetrics\r\n"
                b"Content-Length: %d\r\n\r\n" % (NS_SERVICE.encode(), len(body)))
        trickling = [self.connect(head + body[:1]) for _ in range(TRICKLING)]
        opened = time.monotonic()
        stop = threading.Event()

        def trickle():
            sent = 1
            while not stop.wait(TRICKLE_EVERY):
                for s in trickling:
                    try:
                        s.send(body[sent:sent + 1])
                    except OSError:
                        pass
                sent += 1
        trickler = threading.Thread(target=trickle, daemon=True)
        trickler.start()
        try:
            # Heads no operation takes are answered at once, without a body.
            answered = _read_until_closed(huge, 10)
            self.assertEqual(len(answered), SILENT_HUGE, "%d of %d never closed" % (SILENT_HUGE - len(answered),
                                                                                  SILENT_HUGE))
            self.assertEqual({r.split(b"\r\n", 1)[0] for r in answered.values()},
                             {b"HTTP/1.1 413 Request Entity Too Large"})
            # Served while the trickling bodies fill the server, again and again.
            times = []
            while time.monotonic() - opened < 12:
                times.append(self.served())
                time.sleep(1)
            slow = [t for t in times if max(t) > SERVED_WITHIN]
            self.assertEqual(slow, [], "sign-in and call took %r" % (times,))
            # And every trickling body is dropped, unanswered, within its grace.
            ended = _read_until_closed(trickling, 40 - (time.monotonic() - opened))
            self.assertEqual(len(ended), TRICKLING, "%d trickling bodies still open" % (TRICKLING - len(ended)))
            self.assertEqual([r for r in ended.values() if r], [])
        finally:
            stop.set()
            trickler.join()


class BodyRateTest(EmulatorTest):
    args = ("--request-deadline", "2")

    def test_a_body_ahead_of_the_rate_may_pause(self):
        # 4 MiB at once earns four seconds beyond the grace: a pause of three is fine.
        data = tag("SessionID", self.session) + "<ModuleID>nothing</ModuleID>" + "<n>" + "x" * (4 << 20) + "</n>"
        body = envelope("SetModule", NS_SERVICE, data)
        s = socket.create_connection(("127.0.0.1", self.emu.ports["http"]), timeout=30)
        try:
            s.sendall(b"POST /altivo.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % len(body)
                      + body[:-100])
            time.sleep(3)
            s.sendall(body[-100:])
            reply = _read_until_closed([s], 30)[s]
        finally:
            s.close()
        self.assertTrue(reply.startswith(b"HTTP/1.1 500"), reply[:200])
        self.assertIn(b"q0:ResourceNotFound", reply)

    def test_a_body_behind_the_rate_is_dropped_after_its_grace(self):
        body = envelope("GetSystemMetrics", NS_SERVICE, tag("SessionID", self.session))
        s = socket.create_connection(("127.0.0.1", self.emu.ports["http"]), timeout=30)
        try:
            s.sendall(b"POST /altivo.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % len(body))
            started = time.monotonic()
            ended = None
            for i in range(len(body)):
                try:
                    s.send(body[i:i + 1])
                except OSError:
                    ended = time.monotonic() - started
                    break
                if _read_until_closed([s], 0.5):
                    ended = time.monotonic() - started
                    break
        finally:
            s.close()
        self.assertIsNotNone(ended, "a trickling body was served")
        self.assertLess(ended, 6)
