#!/usr/bin/env python3
"""lintrop.exe download, as a user runs it, in the test prefix:

  round_trip   files of 0 B, 1 B and 16 MB uploaded and downloaded through the
               emulator, and a ~300 MB module stored in the emulator's
               database downloaded: equal byte for byte; an existing file is
               replaced only with --overwrite
  hostile      a module service on loopback (this script) answering lists
               that must fail: the target untouched, nothing left beside it
  upload_deleted  a 32 MB file deleted (from Linux) while lintrop uploads
               it: the upload goes through whole, and the summary says the
               bytes it sent, not the size of a file no longer there
  long_paths   a file in a folder whose path is over 300 characters
               uploaded (the handler reads it) and downloaded into another
               such folder: equal byte for byte
  two_ways     the same service answering a module of four requests late,
               cut short, with a fault or a bad chunk on the n-th request:
               two requests in flight, each way with a session of its own,
               the file in its order or not at all, every session signed out
  large_list   the same service answering a list of 2,000,000 chunks (a
               reply of ~160 MB): the file rebuilt whole, an upload into that
               module summed up, the peak memory of lintrop printed; a list
               over the stated limit refused with a sign-out

Each case starts its own emulator (free loopback ports, the test CA the
prefix trusts) and points a settings key of its own at it."""
import base64
import gzip
import hashlib
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
HARNESS = os.path.join(ROOT, "tests", "harness")
EMULATOR = os.path.join(ROOT, "emulator", "emulator.py")
sys.path.insert(0, HERE)
sys.path.insert(0, HARNESS)
from checks import check, winpath  # noqa: E402
import checks  # noqa: E402
import bigmodule  # noqa: E402

BUILD = os.environ["LINTROP_BUILD"]
ARCH = os.environ.get("LINTROP_ARCH", "x64")
WORK = os.path.join(BUILD, "cli-download")
EMU_DIR = os.path.join(WORK, "emulator")
FILES = os.path.join(WORK, "files")
PASSWORD_FILE = os.path.join(WORK, "password")
USER = "demo@example.com"
KEY = r"HKCU\Software\Corvane\LintropDownload"
REGISTRY_KEY = r"\HKEY_CURRENT_USER\Software\Corvane\LintropDownload"
NS_SERVICE = "http://www.corvane.com/schema/altivo/"
NS_MODULE = "http://www.corvane.com/schema/module/"

def run(argv, stdin=None, timeout=600):
    p = subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout.replace("\r", ""), p.stderr.replace("\r", "")


def set_endpoints(plain, secure):
    for name, value in (("AltivoURL", plain), ("AltivoURLSecure", secure)):
        code, _, err = run([os.path.join(HARNESS, "wine-run"), "reg", "add", KEY, "/v", name, "/t", "REG_SZ",
                            "/d", value, "/f"])
        if code != 0:
            sys.exit("cannot write %s: %s" % (name, err))


def start_emulator():
    run([sys.executable, EMULATOR, "stop", "--dir", EMU_DIR])
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(EMU_DIR)
    os.makedirs(FILES)
    code, out, err = run([sys.executable, EMULATOR, "start", "--dir", EMU_DIR, "--seed", "--password-file",
                          PASSWORD_FILE, "--cert-dir", os.path.join(BUILD, "service", "certs")])
    if code != 0:
        sys.exit("emulator did not start: " + err)
    ports = json.loads(out)
    set_endpoints(ports["altivo_url"], ports["altivo_url_secure"])
    return ports


def stop_emulator():
    run([sys.executable, EMULATOR, "stop", "--dir", EMU_DIR])


def lintrop_argv(*args):
    return ([os.path.join(HARNESS, "wine-run"), os.path.join(BUILD, "cli", "lintrop.exe"), "--registry-key",
             REGISTRY_KEY, "--no-dialog", "--quiet", "--user", USER, "--password", "-"] + list(args))


def secret_line():
    with open(PASSWORD_FILE) as f:
        return f.readline().strip() + "\n"


def lintrop(*args):
    return run(lintrop_argv(*args), stdin=secret_line())


def lintrop_peak(*args):
    """lintrop run as lintrop() does, and the peak resident memory (bytes) of
    its Windows process, read from /proc while it runs."""
    out_path, err_path = os.path.join(WORK, "peak.out"), os.path.join(WORK, "peak.err")
    peak = 0
    with open(out_path, "w") as out, open(err_path, "w") as err:
        p = subprocess.Popen(lintrop_argv(*args), stdin=subprocess.PIPE, stdout=out, stderr=err, text=True)
        p.stdin.write(secret_line())
        p.stdin.close()
        while p.poll() is None:
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        if b"lintrop.exe" not in f.read():
                            continue
                    with open("/proc/%s/status" % pid) as f:
                        for line in f:
                            if line.startswith("VmHWM:"):
                                peak = max(peak, int(line.split()[1]) * 1024)
                except OSError:
                    pass
            time.sleep(0.2)
    with open(out_path) as f, open(err_path) as e:
        return p.returncode, f.read().replace("\r", ""), e.read().replace("\r", ""), peak


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def beside(path):
    """What lies in the target's folder besides the files a case made."""
    return sorted(n for n in os.listdir(os.path.dirname(path)) if n.endswith(".part"))


def case_round_trip():
    start_emulator()
    try:
        for name, size in (("empty", 0), ("one-byte", 1), ("sixteen", 16 << 20)):
            path = os.path.join(FILES, "%s-%s.bin" % (name, ARCH))
            with open(path, "wb") as f:
                f.write(os.urandom(size))
            code, out, err = lintrop("upload", "--folder", "Downloads", winpath(path))
            m = re.search(r"<(?:\w+:)?ModuleId>([^<]+)<", out)
            if not check(code == 0 and m, "%d B: upload" % size, out + err):
                continue
            target = path + ".downloaded"
            code, out, err = lintrop("download", m.group(1), winpath(target))
            check(code == 0 and os.path.exists(target) and sha256(target) == sha256(path),
                  "%d B: the downloaded file equals the uploaded one byte for byte" % size, out + err)

        size = 300_000_000
        module, digest = bigmodule.store(os.path.join(EMU_DIR, "emulator.db"), size, "download " + ARCH,
                                         "big-%s.bin" % ARCH)
        target = os.path.join(FILES, "big-%s.bin" % ARCH)
        code, out, err = lintrop("download", module, winpath(target))
        check(code == 0 and os.path.getsize(target) == size and sha256(target) == digest,
              "%d B module: downloaded byte for byte" % size, out + err)
        os.remove(target)

        with open(target, "wb") as f:
            f.write(b"the user's own file")
        code, out, err = lintrop("download", module, winpath(target))
        check(code == 1 and "exists" in err, "an existing file is refused without --overwrite", out + err)
        with open(target, "rb") as f:
            check(f.read() == b"the user's own file", "the existing file is left as it was")
        small = os.path.join(FILES, "one-byte-%s.bin" % ARCH)
        code, out, err = lintrop("get-module", "Downloads/" + os.path.basename(small))
        m = re.search(r"<(?:\w+:)?ModuleId>([^<]+)<", out)
        code, out, err = lintrop("download", "--overwrite", m.group(1) if m else "", winpath(target))
        check(code == 0 and open(target, "rb").read() == open(small, "rb").read(),
              "--overwrite replaces it", out + err)
        check(beside(target) == [], "nothing left beside the files", beside(target))
    finally:
        stop_emulator()
        shutil.rmtree(WORK, ignore_errors=True)


# -- a hostile module service ------------------------------------------------

def envelope(inner):
    return ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/'
            'envelope/"><soap:Body>%s</soap:Body></soap:Envelope>' % inner).encode()


def check_value(data):
    return base64.b64encode(hashlib.sha256(data).digest()[:12]).decode()


PIECE = bytes(range(256)) * 2048  # 512 KiB
OTHER = b"other bytes"


def chunk(chunk_id, data=None, crc=None, text=None):
    crc = check_value(data) if crc is None and data is not None else crc
    inner = "" if crc is None else "<m:DataCRC>%s</m:DataCRC>" % crc
    if data is not None or text is not None:
        inner += "<m:Data>%s</m:Data>" % (base64.b64encode(data).decode() if text is None else text)
    return '<m:Chunk ID="%s">%s</m:Chunk>' % (chunk_id, inner)


def chunk_list(parts, size=None, order=None):
    attrs = ' m:Size="%d"' % size if size is not None else ""
    head = "<m:Order>%s</m:Order>" % order if order is not None else ""
    return '<m:ChunkList%s>%s%s</m:ChunkList>' % (attrs, head, "".join(parts))


# name, the list without data, the data reply (asked ids -> list), compress-and-cut the data reply
HOSTILE = [
    ("one 512 KiB chunk listed 4,000 times in the order, no size",
     chunk_list([chunk("a", crc=check_value(PIECE))], order=" ".join(["a"] * 4000)),
     lambda ids: chunk_list([chunk("a", PIECE)]), False),
    ("a size smaller than the chunks",
     chunk_list([chunk("a", crc=check_value(PIECE))], size=1000),
     lambda ids: chunk_list([chunk("a", PIECE)]), False),
    ("a chunk without check value", chunk_list([chunk("a")]), lambda ids: chunk_list([chunk("a", PIECE)]), False),
    ("an empty check value", chunk_list([chunk("a", crc="")]), lambda ids: chunk_list([chunk("a", PIECE)]), False),
    ("junk after the base64", chunk_list([chunk("a", crc=check_value(OTHER))]),
     lambda ids: chunk_list([chunk("a", crc=check_value(OTHER), text=base64.b64encode(OTHER).decode() + "!junk")]),
     False),
    ("a chunk listed twice", chunk_list([chunk("a", crc=check_value(OTHER)), chunk("a", crc=check_value(OTHER))]),
     lambda ids: chunk_list([chunk("a", OTHER)]), False),
    ("an empty list", chunk_list([]), lambda ids: chunk_list([]), False),
    ("data that does not match the check value", chunk_list([chunk("a", crc=check_value(OTHER))]),
     lambda ids: chunk_list([chunk("a", PIECE, crc=check_value(OTHER))]), False),
    ("chunks sent that were not asked for", chunk_list([chunk("a", crc=check_value(OTHER))], size=len(OTHER)),
     lambda ids: chunk_list([chunk("a", OTHER), chunk("b", OTHER)]), False),
    ("a compressed data reply cut to 60 per cent", chunk_list([chunk("a", crc=check_value(PIECE))]),
     lambda ids: chunk_list([chunk("a", PIECE)]), True),
]


class Hostile(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    case = None
    seen = []  # the operations asked for, in order
    sessions = []  # (operation, session ID) of each request
    # What the n-th GetModuleData (from 1) meets: "cut" (compressed and cut
    # short), "fault", "bad" (data that does not match its check value), or
    # a number of seconds the reply waits.
    script = {}
    lock = threading.Lock()
    data_requests = 0
    in_flight = 0
    most_in_flight = 0

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        action = (self.headers.get("SOAPAction") or "").strip('"')
        if not action:
            action = re.search(r'<(\w+) xmlns="[^"]*/"', body).group(1)
        op = action.rstrip("/").rsplit("/", 1)[-1]
        session = re.search(r"<SessionID>([^<]*)</SessionID>", body)
        with Hostile.lock:
            Hostile.seen.append(op)
            Hostile.sessions.append((op, session.group(1) if session else ""))
        if op == "GetModuleData":
            with Hostile.lock:
                Hostile.data_requests += 1
                act = Hostile.script.get(Hostile.data_requests)
                Hostile.in_flight += 1
                Hostile.most_in_flight = max(Hostile.most_in_flight, Hostile.in_flight)
            try:
                if isinstance(act, (int, float)):
                    time.sleep(act)
                self.answer(op, body, act)
            finally:
                with Hostile.lock:
                    Hostile.in_flight -= 1
        else:
            self.answer(op, body, None)

    def answer(self, op, body, act):
        port = self.server.server_address[1]
        _, details, data, cut = Hostile.case
        compress = False
        if op == "GetModule":
            inner = "<GetModuleResult><ModuleId>hostile</ModuleId><Name>x</Name></GetModuleResult>"
            ns = NS_SERVICE
        elif op == "GetModuleAPI":
            inner = "<ServiceApi><URL>http://127.0.0.1:%d/module.asmx</URL></ServiceApi>" % port
            ns = NS_SERVICE
        elif op == "GetModuleDetails":
            inner, ns = details, NS_MODULE
        elif op == "GetModuleData":
            inner, ns = data(re.findall(r'ID="([^"]*)"', body)), NS_MODULE
            compress = cut or act == "cut"
            if act == "bad":
                inner = re.sub(r"<m:Data>[A-Za-z0-9+/]{8}", "<m:Data>BBBBBBBB", inner, count=1)
        else:
            inner, ns = "", NS_SERVICE
        reply = envelope('<%sResponse xmlns="%s" xmlns:m="%s">%s</%sResponse>' % (op, ns, NS_MODULE, inner, op))
        if act == "fault":
            reply = envelope('<soap:Fault><faultcode>soap:Server</faultcode><faultstring>the module store is '
                             'resting</faultstring></soap:Fault>')
        self.send_response(500 if act == "fault" else 200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        if compress:
            reply = gzip.compress(reply)
            reply = reply[:len(reply) * 6 // 10]
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(reply)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(reply)
        self.close_connection = True

    def log_message(self, *args):
        pass


def case_hostile():
    ports = start_emulator()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hostile)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        set_endpoints("http://127.0.0.1:%d/altivo.asmx" % server.server_address[1], ports["altivo_url_secure"])
        for index, case in enumerate(HOSTILE):
            Hostile.case = case
            name = case[0]
            absent = os.path.join(FILES, "absent-%d.bin" % index)
            kept = os.path.join(FILES, "kept-%d.bin" % index)
            with open(kept, "wb") as f:
                f.write(b"the user's own file")
            for target, extra in ((absent, []), (kept, ["--overwrite"])):
                code, out, err = lintrop("download", *extra, "m", winpath(target))
                check(code == 1 and "lintrop:" in err, "%s: fails%s" % (name, " (with --overwrite)" if extra else ""),
                      "exit %s\n%s%s" % (code, out, err))
                if case[3]:
                    check("0x80072EFF" in err, "%s: as a cut reply" % name, err)
            check(not os.path.exists(absent), "%s: no file made" % name)
            with open(kept, "rb") as f:
                check(f.read() == b"the user's own file", "%s: the existing file untouched" % name)
            check(beside(kept) == [], "%s: nothing left beside the target" % name, beside(kept))
    finally:
        server.shutdown()
        stop_emulator()
        shutil.rmtree(WORK, ignore_errors=True)


def open_by_anyone(path):
    """Whether some process holds `path` open."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == path:
                    return True
            except OSError:
                pass
    return False


def case_upload_deleted():
    start_emulator()
    try:
        size = 32 << 20
        path = os.path.join(FILES, "deleted-%s.bin" % ARCH)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        digest = sha256(path)
        out_path, err_path = os.path.join(WORK, "upload.out"), os.path.join(WORK, "upload.err")
        deleted = False
        with open(out_path, "w") as out, open(err_path, "w") as err:
            p = subprocess.Popen(lintrop_argv("upload", "--folder", "Deleted", winpath(path)), stdin=subprocess.PIPE,
                                 stdout=out, stderr=err, text=True)
            p.stdin.write(secret_line())
            p.stdin.close()
            while p.poll() is None:
                if not deleted and open_by_anyone(path):
                    os.remove(path)
                    deleted = True
                time.sleep(0.01)
        with open(out_path) as f, open(err_path) as e:
            out, err = f.read().replace("\r", ""), e.read().replace("\r", "")
        check(deleted, "the file was deleted while it was open for the upload")
        m = re.search(r"sent (\d+) of (\d+) chunks, (\d+) bytes", out)
        check(p.returncode == 0 and m and m.group(1) == m.group(2) and int(m.group(3)) == size,
              "the summary says the %d bytes sent" % size, out + err)
        m = re.search(r"<(?:\w+:)?ModuleId>([^<]+)<", out)
        target = path + ".downloaded"
        code, dout, derr = lintrop("download", m.group(1) if m else "", winpath(target))
        check(code == 0 and sha256(target) == digest, "the module holds the whole file", dout + derr)
    finally:
        stop_emulator()
        shutil.rmtree(WORK, ignore_errors=True)


def case_long_paths():
    start_emulator()
    try:
        deep = os.path.join(FILES, *(["%s-%02d-" % (ARCH, i) + "d" * 60 for i in range(5)]))
        os.makedirs(deep)
        path = os.path.join(deep, "long-path-%s.bin" % ARCH)
        check(len(winpath(path)) > 300, "the path is over 300 characters", len(winpath(path)))
        with open(path, "wb") as f:
            f.write(os.urandom(1 << 20))
        code, out, err = lintrop("upload", "--folder", "Long", winpath(path))
        m = re.search(r"<(?:\w+:)?ModuleId>([^<]+)<", out)
        check(code == 0 and m, "uploaded from a path of %d characters" % len(winpath(path)), out + err)
        target = os.path.join(deep + "-downloaded" + "x" * 40, "copy-" + "c" * 40 + ".bin")
        os.makedirs(os.path.dirname(target))
        code, out, err = lintrop("download", m.group(1) if m else "", winpath(target))
        check(code == 0 and os.path.exists(target) and sha256(target) == sha256(path),
              "downloaded to a path of %d characters, byte for byte" % len(winpath(target)), out + err)
        check(beside(target) == [], "nothing left beside the file", beside(target))
    finally:
        stop_emulator()
        shutil.rmtree(WORK, ignore_errors=True)


# -- two requests in flight --------------------------------------------------

def two_ways_module():
    """A list of 12 chunks of 1 MiB (3 a request: 4 requests) whose order
    runs against the list's and repeats one, its data reply, and the file."""
    pieces = [bytes([i]) * 1000 + os.urandom(1 << 20)[1000:] for i in range(12)]
    order = ["p%02d" % i for i in reversed(range(12))] + ["p05"]
    expected = b"".join(pieces[int(c[1:])] for c in order)
    details = chunk_list([chunk("p%02d" % i, crc=check_value(pieces[i])) for i in range(12)], size=len(expected),
                         order=" ".join(order))
    return details, lambda ids: chunk_list([chunk(i, pieces[int(i[1:])]) for i in ids]), expected


# name, what the n-th GetModuleData meets, what the failure says (None: the download goes through)
TWO_WAYS = [
    ("the first reply late, the next ones overtaking it", {1: 1.5}, None),
    ("the second reply late", {2: 1.5}, None),
    ("the third reply cut short", {1: 0.5, 3: "cut"}, "0x80072EFF"),
    ("a fault answering the second request", {1: 1.0, 2: "fault"}, "the module store is resting"),
    ("a chunk of the fourth reply not matching its check value", {4: "bad"}, "does not match its check value"),
]


def case_two_ways():
    server = serve_hostile()
    try:
        details, data, expected = two_ways_module()
        Hostile.case = ("two ways", details, data, False)
        for index, (name, script, failure) in enumerate(TWO_WAYS):
            Hostile.seen, Hostile.sessions, Hostile.script = [], [], script
            Hostile.data_requests = Hostile.most_in_flight = 0
            target = os.path.join(FILES, "two-ways-%d.bin" % index)
            code, out, err = lintrop("download", "m", winpath(target))
            if failure is None:
                ok = code == 0 and os.path.exists(target)
                if ok:
                    with open(target, "rb") as f:
                        ok = f.read() == expected
                check(ok, "%s: the file rebuilt in its order" % name, "exit %s\n%s%s" % (code, out, err))
                check(Hostile.most_in_flight == 2, "%s: two requests in flight" % name, Hostile.most_in_flight)
            else:
                check(code == 1 and "lintrop:" in err and failure in err, "%s: fails, saying why" % name,
                      "exit %s\n%s%s" % (code, out, err))
                check(not os.path.exists(target), "%s: no file made" % name)
            asking = {s for op, s in Hostile.sessions if op == "GetModuleData"}
            closed = {s for op, s in Hostile.sessions if op == "SignOut"}
            check(len(asking) == 2, "%s: the data asked for in two sessions" % name, asking)
            check(asking <= closed, "%s: every session signed out" % name, (asking, closed))
            check(beside(target) == [], "%s: nothing left beside the target" % name, beside(target))
    finally:
        Hostile.script = {}
        server.shutdown()
        stop_emulator()
        shutil.rmtree(WORK, ignore_errors=True)


# -- a list of 2,000,000 chunks ---------------------------------------------

LARGE_CHUNKS = 2_000_000


def large_data(index):
    return index.to_bytes(8, "big")


def large_list(count):
    """The list without data of `count` 8-byte chunks, and the file they make."""
    ids = ["c%07d" % i for i in range(count)]
    parts = ['<m:Chunk ID="%s"><m:DataCRC>%s</m:DataCRC></m:Chunk>' % (ids[i], check_value(large_data(i)))
             for i in range(count)]
    return chunk_list(parts, size=8 * count, order=" ".join(ids))


def large_reply(asked):
    return chunk_list([chunk(i, large_data(int(i[1:]))) for i in asked])


def serve_hostile():
    ports = start_emulator()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hostile)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    set_endpoints("http://127.0.0.1:%d/altivo.asmx" % server.server_address[1], ports["altivo_url_secure"])
    return server


def signed_out(server_log):
    return any(op == "SignOut" for op in server_log)


def case_large_list():
    server = serve_hostile()
    try:
        Hostile.case = ("2,000,000 chunks", large_list(LARGE_CHUNKS), large_reply, False)
        Hostile.seen = []
        target = os.path.join(FILES, "large-%s.bin" % ARCH)
        code, out, err, peak = lintrop_peak("download", "m", winpath(target))
        print("peak resident memory of lintrop.exe (%s), 2,000,000 chunks: %.0f MB" % (ARCH, peak / 1e6))
        ok = code == 0 and os.path.exists(target) and os.path.getsize(target) == 8 * LARGE_CHUNKS
        if ok:
            with open(target, "rb") as f:
                ok = all(f.read(8) == large_data(i) for i in range(LARGE_CHUNKS))
        check(ok, "2,000,000 chunks: the file rebuilt byte for byte", "exit %s\n%s%s" % (code, out, err))
        check(signed_out(Hostile.seen), "2,000,000 chunks: signed out at the end", Hostile.seen[-3:])
        check(beside(target) == [], "2,000,000 chunks: nothing left beside the file", beside(target))
        os.remove(target)

        # An upload into that module: lintrop compares the stored lists from
        # before and after in records of its own as compact as the plan's.
        # x64 only: in a 32-bit process the component's own documents of such
        # a list come near the end of the address space, where Wine's MSXML
        # faults on a failed allocation instead of failing.
        if ARCH == "x64":
            small = os.path.join(FILES, "small-%s.bin" % ARCH)
            with open(small, "wb") as f:
                f.write(b"a small file")
            Hostile.seen = []
            code, out, err, peak = lintrop_peak("upload", "--module-id", "m", winpath(small))
            print("peak resident memory of lintrop.exe (%s), upload beside 2,000,000 stored chunks: %.0f MB"
                  % (ARCH, peak / 1e6))
            check(code == 0 and re.search(r"sent \d+ of 2000000 chunks", out), "2,000,000 stored chunks: uploaded",
                  "exit %s\n%s%s" % (code, out[-500:], err))
            check(signed_out(Hostile.seen), "2,000,000 stored chunks: signed out at the end", Hostile.seen[-3:])

        # One byte listed once more than the most chunks a file's order may
        # name: refused by its limit, and the session still closed.
        over = 4 * 1024 * 1024 + 1
        Hostile.case = ("an order over the limit", chunk_list([chunk("a", crc=check_value(b"x"))], size=over,
                                                             order=" ".join(["a"] * over)),
                        lambda ids: chunk_list([chunk("a", b"x")]), False)
        Hostile.seen = []
        code, out, err = lintrop("download", "m", winpath(target))
        check(code == 1 and "lintrop: module hostile: the file's order names more than 4,194,304 chunks, the most a "
              "download takes" in err, "an order over the limit: refused, the limit named", "exit %s\n%s" % (code, err))
        check(signed_out(Hostile.seen), "an order over the limit: signed out", Hostile.seen[-3:])
        check(not os.path.exists(target) and beside(target) == [], "an order over the limit: no file made")
    finally:
        server.shutdown()
        stop_emulator()
        shutil.rmtree(WORK, ignore_errors=True)


CASES = {"round_trip": case_round_trip, "hostile": case_hostile, "upload_deleted": case_upload_deleted,
         "long_paths": case_long_paths,
         "large_list": case_large_list, "two_ways": case_two_ways}


def main(argv):
    CASES[argv[1]]()
    return checks.verdict(argv[1])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
