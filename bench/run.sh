#!/bin/sh
# Benchmark of the direct route (not a test): one 32 MB SetModuleData-sized
# request through SoapCall, side by side with a bare WinInet loop making the
# same 2000-byte writes of the same bytes, and with curl posting them, all to
# the test service in one run. Prints the best of REPEATS runs of each,
# SoapCall's throughput over the bare loop's (goal >= 0.9) and over curl's, and
# the peak working set of each Windows process over the request size.
#
# Then the small-call rate (P4): calls per second of a small direct-route
# call through SoapCall with its reply's fault check and result lookup,
# against the same bytes from a bare WinInet loop with the direct route's
# request flags whose reply is loaded into a document, its query prefixes set
# and its result selected by XPath (goal >= 0.95); beside it the bare loop
# without the document, and with INTERNET_FLAG_RELOAD alone (replies written
# into the URL cache). SMALL_ROUNDS (6) rounds interleaved, SMALL_CALLS (300)
# calls of each kind a round; the spread is printed.
#
# With BENCH_HUGE=1, then round trips of a 2 GiB file (BENCH_HUGE_MB to
# change the size) on x64 and x86, one at a time: the streamed upload, the
# CLI's download, cmp of the two files, both peaks against the goals (about
# 25 minutes more, ~7.5 GB of disk in the build folder while each runs).
#
# usage: bench/run.sh [BUILD_DIR] [REPEATS]   (BUILD_DIR built, default build/x64)
#        make bench [BENCH_HUGE=1 [BENCH_HUGE_MB=2048]]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build/x64}" && pwd)
repeats=${2:-3}
out="$build/bench"
mkdir -p "$out"

# Built by CMake beside the libraries (target soapcall_bench).
exe="$build/bench/soapcall_bench.exe"
[ -e "$exe" ] || { echo "bench: $exe not built (cmake --build $build --target bench)" >&2; exit 1; }
smallcalls=${SMALL_CALLS:-300}

export LINTROP_PREFIX="$build/wineprefix" LINTROP_BUILD="$build"
# Made afresh: the prefix holds copies of the DLLs, and a kept one would
# measure an earlier build.
"$root/tests/harness/prefix.sh" setup "$build" >/dev/null
python3 "$root/tests/service/service.py" start "$build" >/dev/null
trap 'python3 "$root/tests/service/service.py" stop "$build"' EXIT
port=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['http'])" "$build/service/ports.json")
url="http://127.0.0.1:$port/bench/module.asmx"
# Bodies of 32 MB are not kept by the service.
curl -s --noproxy '*' -o /dev/null --data-binary '{"bodies": false}' "http://127.0.0.1:$port/_control/record"

run() { "$root/tests/harness/wine-run" "$exe" "$@" | tr -d '\r'; }

run dump "$url" "Z:$(echo "$out" | tr / '\\')" >/dev/null

results="$out/results.txt"
: > "$results"
i=0
while [ "$i" -lt "$repeats" ]; do
    run soapcall "$url" | sed 's/^/soapcall /' >> "$results"
    run bare "$url" | sed 's/^/bare /' >> "$results"
    run build "$url" | sed 's/^/build /' >> "$results"
    t=$(curl -s --noproxy '*' -o /dev/null --http1.0 -X POST \
        -H "$(sed -n 1p "$out/headers.txt" | tr -d '\r')" \
        -H "$(sed -n 2p "$out/headers.txt" | tr -d '\r')" \
        -H "$(sed -n 3p "$out/headers.txt" | tr -d '\r')" \
        --data-binary @"$out/entity.bin" -w '%{time_total}' "$url")
    echo "curl seconds=$t bytes=$(stat -c %s "$out/entity.bin")" >> "$results"
    i=$((i + 1))
done

# The small calls, SMALL_ROUNDS rounds: in each, one process makes one call
# of SoapCall and of each peer in turn, every reply a SignIn result of
# the size of a small operation's.
small="http://127.0.0.1:$port/bench/api.asmx"
script_small_replies() {
    python3 - "$port" "$1" <<'PY'
import json, sys, urllib.request
port, count = sys.argv[1], int(sys.argv[2])
body = ('<?xml version="1.0" encoding="UTF-8"?>'
        '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"'
        ' xmlns:s="http://www.corvane.com/schema/altivo/"><soap:Body><s:SignInResponse>'
        '<s:SignInResult>5f2b8c1e-93a4-4d7f-b6e0-2c9a1d4e7f30</s:SignInResult>'
        '</s:SignInResponse></soap:Body></soap:Envelope>')
order = json.dumps({"replies": [{"body": body}] * count}).encode()
request = urllib.request.Request("http://127.0.0.1:%s/_control/script" % port, data=order, method="POST")
urllib.request.build_opener(urllib.request.ProxyHandler({})).open(request).read()
PY
}
i=0
while [ "$i" -lt "${SMALL_ROUNDS:-6}" ]; do
    script_small_replies $((3 * (smallcalls + 1)))
    run small+smalldom+smallbare "$small" "$smallcalls" | sed 's/^/smallmix /' >> "$results"
    script_small_replies $((smallcalls + 1))
    run smallcache "$small" "$smallcalls" | sed 's/^/smallcache /' >> "$results"
    i=$((i + 1))
done

python3 - "$results" <<'PY'
import re, sys
best, runs, peak, before, size = {}, {}, {}, {}, 0
small = []  # calls/s of each small kind, one entry a process
for line in open(sys.argv[1]):
    kind, rest = line.split(" ", 1)
    if "error=" in rest:
        sys.exit("%s failed: %s" % (kind, rest.strip()))
    fields = dict(re.findall(r"(\w+)=(\S+)", rest))
    if "calls" in fields:
        calls = int(fields.pop("calls"))
        rates = {k: calls / float(v) for k, v in fields.items()}
        small.append(rates)
        continue
    seconds = float(fields["seconds"])
    best[kind] = min(best.get(kind, seconds), seconds)
    runs.setdefault(kind, []).append(seconds)
    if "peak_ws" in fields:
        peak[kind] = max(peak.get(kind, 0), int(fields["peak_ws"]))
        before[kind] = max(before.get(kind, 0), int(fields["before_ws"]))
    size = int(fields["bytes"])
mb = size / 1048576.0
median = {k: sorted(v)[len(v) // 2] for k, v in runs.items()}
for kind in ("soapcall", "bare", "curl"):
    print("%-9s best %.3f s (%.1f MB/s), median %.3f s" % (kind, best[kind], mb / best[kind], median[kind]))
print("SoapCall preparing the request (texts, UTF-8 sizes): best %.3f s" % best["build"])
print("SoapCall throughput / bare WinInet loop: best %.3f, median %.3f (goal >= 0.9)"
      % (best["bare"] / best["soapcall"], median["bare"] / median["soapcall"]))
print("SoapCall throughput / curl:              best %.3f, median %.3f"
      % (best["curl"] / best["soapcall"], median["curl"] / median["soapcall"]))
mixed = [r for r in small if "small" in r]
def spread(values):
    values = sorted(values)
    return "median %.3f, min %.3f, max %.3f over %d rounds" % (values[len(values) // 2], values[0], values[-1],
                                                             len(values))
def rate(kind):
    values = sorted(r[kind] for r in small if kind in r)
    return values[len(values) // 2]
print("small calls/s (medians): SoapCall %.0f; bare WinInet loop with the reply loaded and its result"
      " selected %.0f; without the document %.0f (same flags), %.0f (replies cached)"
      % (rate("small"), rate("smalldom"), rate("smallbare"), rate("smallcache")))
print("P4 small-call rate SoapCall / bare exchange with the reply loaded and queried: %s (goal >= 0.95)"
      % spread([r["small"] / r["smalldom"] for r in mixed]))
print("   small-call rate SoapCall / bare WinInet loop (no document):       %s"
      % spread([r["small"] / r["smallbare"] for r in mixed]))
for kind in ("soapcall", "bare"):
    print("peak working set / request size (%s): %.2f, of which the caller's body text %.2f, the exchange %.2f"
          % (kind, peak[kind] / float(size), before[kind] / float(size), (peak[kind] - before[kind]) / float(size)))
PY

# The upload's figures, each architecture's build (this one and its peer
# beside it), both ways at 64 MB, streamed at 1 GB (the text list cannot
# carry it): one run at a time.
figures="$out/upload-figures.txt"
: > "$figures"
rm -f "$(dirname "$build")/x86/.bench-prefix-made"
# Each architecture's build in a bench prefix of its own, made afresh once.
bench_prefix() {
    if [ "$1" != "$build" ] && [ ! -e "$1/.bench-prefix-made" ]; then
        LINTROP_PREFIX="$1/wineprefix" LINTROP_BUILD="$1" "$root/tests/harness/prefix.sh" setup "$1" >/dev/null
        touch "$1/.bench-prefix-made"
    fi
}
sizes=${UPLOAD_SIZES:-64 1024}
for b in "$build" "$(dirname "$build")/x86"; do
    [ -e "$b/bench/upload_bench.exe" ] || continue
    for mb in $sizes; do
        for way in streamed text; do
            [ "$way" = text ] && [ "$mb" -gt 256 ] && continue
            bench_prefix "$b"
            LINTROP_PREFIX="$b/wineprefix" LINTROP_BUILD="$b" FIGURES="$figures" \
                "$here/upload_bench.sh" "$b" "$mb" "$way" || echo "upload bench $b $mb $way failed"
        done
    done
done
python3 - "$figures" <<'PY'
import sys
print()
print("upload figures: (a) peak working set growth / file, (b) throughput / bare loop, (c) delta wire / rsync")
print("  %-4s %-9s %6s  %8s %9s  %6s  %6s" % ("arch", "way", "MB", "(a)", "(a) MB", "(b)", "(c)"))
for line in open(sys.argv[1]):
    arch, way, mb, a, grown, b, c = line.split()
    print("  %-4s %-9s %6s  %8s %9s  %6s  %6s" % (arch, way, mb, a, grown, b, c))
print("goals: (a) streamed <= 0.25 at 64 MB, <= 64 MB at 1 GB, text <= 4; (b) >= 0.9; (c) <= 1.2")
PY

# Round trips of a huge file, each architecture's build in its bench prefix.
if [ "${BENCH_HUGE:-0}" = 1 ]; then
    trips="$out/roundtrip-figures.txt"
    : > "$trips"
    for b in "$build" "$(dirname "$build")/x86"; do
        [ -e "$b/bench/upload_bench.exe" ] || continue
        bench_prefix "$b"
        LINTROP_PREFIX="$b/wineprefix" LINTROP_BUILD="$b" FIGURES="$trips" \
            "$here/roundtrip_bench.sh" "$b" "${BENCH_HUGE_MB:-2048}" || echo "round-trip bench $b failed"
    done
    python3 - "$trips" <<'PY'
import sys
print()
print("round trips: (a) upload peak working set - baseline, (d) download peak - baseline and time / emulator")
print("  %-4s %6s  %9s  %9s  %9s  %s" % ("arch", "MiB", "(a) MB", "(d) MB", "(d) time", "file equal"))
for line in open(sys.argv[1]):
    _, arch, mb, a, d, ratio, same = line.split()
    print("  %-4s %6s  %9s  %9s  %9s  %s" % (arch, mb, a, d, ratio, same))
print("goals: (a) <= 64 MB at 1 GB and above; (d) <= 64 MB, time <= 1.2x the emulator's")
PY
fi

# Downloads of a 1 GiB module (x64 and x86) and a whole 240 MiB GetModuleData.
"$here/download_bench.sh" "$build"
