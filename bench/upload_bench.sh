#!/bin/sh
# Upload benchmark (not a test), part of `make bench`: a file of random bytes
# uploaded as a new module, then (64 MB only) the same file with 100 bytes
# inserted in the middle uploaded again, through a host of the registered
# component (bench/upload_bench.cpp) against the service emulator. WAY is
# "streamed" (the handler's IVekChunkSource) or "text" (the handler told to
# hide it: the whole list as one text). Prints, and appends one "figures"
# line to $FIGURES when set:
#
# (a) the first upload's peak working set minus the host's before the call,
#     over the file size (goals: streamed <= 0.25 at 64 MB and <= 64 MB
#     absolute at 1 GB; text <= 4 at 64 MB).
# (b) the first upload's throughput against a bare WinInet loop posting the
#     SetModuleData request entity that a counting relay captured, with its
#     Content-Type and SOAPAction, in the same 2000-byte writes to the same
#     endpoint, the service doing the same work (goal >= 0.9).
# (c) the delta upload's bytes on the wire, both directions, per exchange,
#     beside rsync's for the same edit (goal <= 1.2). Counted at the socket:
#     the plain endpoint in the settings key is a counting relay on loopback
#     (bench/wirecount.py: TCP payload, HTTP headers included, replies as they
#     travel, gzip or not); the emulator hands out the module service's URL
#     under the address the client used, so the module exchanges pass it too.
#     Sign-in goes to the secure endpoint directly and is not counted. rsync:
#     "Total bytes sent" + "Total bytes received" of rsync --no-whole-file
#     between two local directories (its protocol stream, both directions).
#
# usage: bench/upload_bench.sh [BUILD_DIR] [MB] [WAY]   (the prefix of bench/run.sh)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build/x64}" && pwd)
mb=${2:-64}
way=${3:-streamed}
arch=$(basename "$build")
if [ "$way" = text ]; then export QUANDIX_TEXT_LIST_ONLY=1; else unset QUANDIX_TEXT_LIST_ONLY; fi
export LINTROP_PREFIX="${LINTROP_PREFIX:-$build/wineprefix}" LINTROP_BUILD="$build"
[ -d "$LINTROP_PREFIX" ] || "$root/tests/harness/prefix.sh" setup "$build"
exe="$build/bench/upload_bench.exe"
[ -e "$exe" ] || { echo "upload bench: $exe not built" >&2; exit 1; }
. "$here/common.sh"
bench_work upload-bench

mkdir -p "$work/stored" "$work/local" "$work/relay" "$emu"
size=$((mb * 1048576))
delta=$([ "$mb" -le 256 ] && echo yes || echo no)
head -c "$size" /dev/urandom > "$work/stored/file.bin"
[ "$delta" = yes ] && { head -c $((size / 2)) "$work/stored/file.bin"; head -c 100 /dev/urandom; \
    tail -c +$((size / 2 + 1)) "$work/stored/file.bin"; } > "$work/local/file.bin"

# The first upload's request is larger than the emulator's default bound.
python3 "$root/emulator/emulator.py" start --dir "$emu" --seed --password-file "$work/password" \
    --cert-dir "$build/service/certs" --max-request-bytes $((size / 2 * 3 + 67108864)) >/dev/null
http_port=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['http'])" "$emu/ports.json")
secure=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['altivo_url_secure'])" "$emu/ports.json")
python3 "$here/wirecount.py" "$http_port" "$work/relay" &
relay=$!
while [ ! -s "$work/relay/port" ]; do sleep 0.1; done
relay_port=$(cat "$work/relay/port")
key='HKCU\Software\Corvane\LintropBench'
wine_run reg add "$key" /v AltivoURL /t REG_SZ /d "http://127.0.0.1:$relay_port/altivo.asmx" /f >/dev/null
wine_run reg add "$key" /v AltivoURLSecure /t REG_SZ /d "$secure" /f >/dev/null

# Exchanges the relay saw since the last call, once every connection closed.
exchanges() {
    while [ "$(cat "$work/relay/open")" != 0 ]; do sleep 0.1; done
    touch "$work/relay/exchanges.jsonl"
    mv "$work/relay/exchanges.jsonl" "$work/$1.jsonl"
}
upload() {
    wine_run "$exe" upload '\HKEY_CURRENT_USER\Software\Corvane\LintropBench' demo@example.com \
        "$(winpath "$work/password")" "$(winpath "$1")" ${2:-}
}
exchanges setup

first=$(upload "$work/stored/file.bin")
case "$first" in *error=*) echo "upload bench: first upload failed: $first" >&2; exit 1 ;; esac
exchanges first
module=$(echo "$first" | field module)
path=$(python3 -c "
import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e['action'] == 'SetModuleData': print(e['path']); break" "$work/first.jsonl")
bare=$(wine_run "$exe" bare "http://127.0.0.1:$relay_port$path" "$(winpath "$work/relay/setmoduledata.headers")" \
    "$(winpath "$work/relay/setmoduledata.entity")")
case "$bare" in *error=*) echo "upload bench: bare loop failed: $bare" >&2; exit 1 ;; esac
exchanges bare

rm -f "$work/relay/setmoduledata.entity"
if [ "$delta" = yes ]; then
    second=$(upload "$work/local/file.bin" "$module")
    case "$second" in *error=*) echo "upload bench: delta upload failed: $second" >&2; exit 1 ;; esac
    exchanges delta
    received=$(grep 'SetModuleData .*chunks received' "$emu/emulator.log" | tail -1 | sed 's/.*SetModuleData [^:]*: //')
    # Same modification time and size check off: rsync must compare contents.
    stats=$(rsync --no-whole-file --ignore-times --stats "$work/local/file.bin" "$work/stored/file.bin")
    rsync_sent=$(echo "$stats" | sed -n 's/^Total bytes sent: \([0-9,]*\).*/\1/p' | tr -d ,)
    rsync_received=$(echo "$stats" | sed -n 's/^Total bytes received: \([0-9,]*\).*/\1/p' | tr -d ,)
    literal=$(echo "$stats" | sed -n 's/^Literal data: \([0-9,]*\).*/\1/p' | tr -d ,)
else
    second="" received="" rsync_sent=0 rsync_received=0 literal=0
fi

python3 - "$work" "$size" "$rsync_sent" "$rsync_received" "$literal" "$first" "$bare" "$second" "$received" \
    "$arch" "$way" "${FIGURES:-}" <<'PY'
import json, re, sys
work, size, rs, rr, literal, first, bare, delta, received, arch, way, figures = sys.argv[1:]
size, rs, rr = int(size), int(rs), int(rr)
f = lambda text: dict(re.findall(r"(\w+)=(\S+)", text))
first, bare, delta = f(first), f(bare), f(delta)
mb = size / 1048576.0
print("upload bench, %s, %s: %d MB file of random bytes%s" % (arch, way, size >> 20,
      ", then 100 bytes inserted in the middle" if delta else ""))
peak, before = int(first["peak_ws"]), int(first["before_ws"])
grown = peak - before
if way == "text":
    goal, met = "<= 4x", grown <= 4 * size
elif size <= 256 << 20:
    goal, met = "<= 0.25x", grown <= size / 4
else:
    goal, met = "<= 64 MB", grown <= 64 << 20
a = grown / float(size)
print("(a) first upload's peak working set %.1f MB over %.1f MB before the call: +%.1f MB = %.3f x the file (goal %s): %s"
      % (peak / 1048576.0, before / 1048576.0, grown / 1048576.0, a, goal, "met" if met else "NOT met"))
t, b = float(first["seconds"]), float(bare["seconds"])
print("(b) first upload (UploadFile, new module): %.3f s (%.1f MB/s of file)" % (t, mb / t))
print("    bare WinInet loop, the same %s request bytes in 2000-byte writes: %.3f s" % (bare["bytes"], b))
print("    upload throughput / bare loop = %.3f (goal >= 0.9): %s" % (b / t, "met" if b / t >= 0.9 else "NOT met"))
c = None
if delta:
    rows = [json.loads(l) for l in open(work + "/delta.jsonl")]
    sent = sum(r["sent"] for r in rows)
    got = sum(r["received"] for r in rows)
    print("(c) delta upload on the wire (counting relay, TCP payload; sign-in on the secure endpoint not counted):")
    for r in rows:
        print("      %-18s sent %10d  received %10d" % (r["action"] or "(none)", r["sent"], r["received"]))
    print("    upload total %d bytes (sent %d, received %d); the service logged: %s" % (sent + got, sent, got, received))
    print("    rsync        %d bytes (sent %d, received %d; literal data %s)" % (rs + rr, rs, rr, literal))
    c = (sent + got) / float(rs + rr)
    print("    upload / rsync = %.3f (goal <= 1.2): %s" % (c, "met" if c <= 1.2 else "NOT met"))
if figures:
    with open(figures, "a") as out:
        out.write("%s %s %d %.3f %.1f %.3f %s\n" % (arch, way, size >> 20, a, grown / 1048576.0, b / t,
                                                   "%.3f" % c if c is not None else "-"))
PY
