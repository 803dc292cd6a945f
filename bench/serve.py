#!/usr/bin/env python3
"""The service emulator serving what a download asks for, to a bare Python
client (not a test; part of `make bench`): the time the emulator itself takes
for the same requests, beside which the component's download is measured.
A session is put straight into the emulator's database DB.

  serve.py DB MODULE_URL MODE MODULE [SAVE]

MODE "batches": the list without data, then the chunks in the CLI's batches
(about 4 MiB of file data a request), compressed as the emulator compresses
them for the component, one request at a time; "pairs": the same batches
two at a time, as the CLI keeps them in flight; "compressed" / "plain": one
whole GetModuleData, with or without compression, its reply saved to SAVE
when given. Prints "seconds=S bytes=B [requests=N]"."""
import gzip, http.client, re, secrets, sqlite3, sys, threading, time, urllib.parse
db, url, mode, module = sys.argv[1:5]
save = sys.argv[5] if len(sys.argv) > 5 else None
NS = "http://www.corvane.com/schema/module/"
conn = sqlite3.connect(db)
session = secrets.token_hex(16)
account = conn.execute("SELECT account_id FROM modules WHERE id = ?", (module,)).fetchone()[0]
conn.execute("INSERT INTO sessions (id, account_id, machine_id, created, expires) VALUES (?, ?, '', ?, ?)",
             (session, account, time.time(), time.time() + 3600))
conn.commit()
conn.close()
target = urllib.parse.urlsplit(url)

def post(op, tail, compressed):
    body = ('<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV='
            '"http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body><%s xmlns="%s"><SessionID>%s</SessionID>'
            '<ModuleID>%s</ModuleID>%s</%s></SOAP-ENV:Body></SOAP-ENV:Envelope>'
            % (op, NS, session, module, tail, op)).encode()
    c = http.client.HTTPConnection(target.hostname, target.port, timeout=600)
    headers = {"Content-Type": 'text/xml; charset="UTF-8"', "SOAPAction": '"%s%s"' % (NS, op)}
    if compressed:
        headers["Accept-Encoding"] = "gzip"
    c.request("POST", target.path, body, headers)
    r = c.getresponse()
    data = r.read()
    c.close()
    if r.status != 200:
        sys.exit("bench: %s answered %d" % (op, r.status))
    return data

start = time.monotonic()
if mode in ("batches", "pairs"):
    details = gzip.decompress(post("GetModuleDetails", "", True)).decode()
    size = int(re.search(r'm:Size="(\d+)"', details).group(1))
    order = re.search(r"<m:Order>([^<]*)</m:Order>", details).group(1).split()
    fetch = list(dict.fromkeys(order))
    # The CLI's batching: 4 MiB of file data a request, from the stated size.
    per = max(1, min(256, (4 << 20) // (size // len(fetch) + 1))) if fetch else 1
    starts = list(range(0, len(fetch), per))
    sizes = [0] * len(starts)

    def ask():  # each thread takes the next batch when its last is in
        while True:
            with lock:
                if not starts:
                    return
                n = len(sizes) - len(starts)
                i = starts.pop(0)
            asked = "".join("<m:Chunk ID='%s'/>" % c for c in fetch[i:i + per])
            sizes[n] = len(post("GetModuleData", "<m:ChunkList xmlns:m='%s'>%s</m:ChunkList>" % (NS, asked), True))
    lock = threading.Lock()
    threads = [threading.Thread(target=ask) for _ in range(2 if mode == "pairs" else 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    received = sum(sizes)
    print("seconds=%.4f bytes=%d requests=%d" % (time.monotonic() - start, received, 1 + -(-len(fetch) // per)))
else:
    data = post("GetModuleData", "", mode == "compressed")
    seconds = time.monotonic() - start
    if save:
        with open(save, "wb") as f:
            f.write(data)
    print("seconds=%.4f bytes=%d" % (seconds, len(data)))
