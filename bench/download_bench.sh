#!/bin/sh
# Download benchmark (not a test), part of `make bench`. Against the service
# emulator, with the modules stored straight into its database
# (tests/cli/bigmodule.py), side by side in one run:
#
# (d) lintrop.exe's download of a 1 GiB module (bench/download_bench.cpp runs
#     the CLI's own download code in a host of the registered component), on
#     x64 and on x86: the peak working set minus the host's baseline after
#     sign-in (goal <= 64 MB), and the time against the emulator's own
#     serving time for the same requests (the list without data, then the
#     same batches of chunks, compressed as it compresses them for the
#     component), fetched by a bare Python client one at a time (goal <=
#     1.2x); beside it, the same client keeping two in flight, as lintrop
#     does (a second client of its own on a thread of its own).
# (e) GetModuleData of a whole 240 MiB module in one reply, x64: through the
#     module client (connector route, compressed) and on the direct route
#     (SoapCall, not compressed), each against the emulator's serving time of
#     that reply plus the platform DOM's parse of the same bytes from memory
#     (goal <= 3x). A 32-bit host takes replies of up to 256 MiB, less than
#     this one.
#
# usage: bench/download_bench.sh [BUILD_DIR]   (x64 build; its x86 peer beside it)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build/x64}" && pwd)
peer="$(dirname "$build")/x86"
export LINTROP_PREFIX="$build/wineprefix" LINTROP_BUILD="$build" LINTROP_ARCH=x64
archs=x64
if [ -e "$peer/bench/download_bench.exe" ]; then
    export LINTROP_PEER_BUILD="$peer" LINTROP_PEER_ARCH=x86
    archs="x64 x86"
fi
# Made afresh, with both builds registered.
"$root/tests/harness/prefix.sh" setup "$build" >/dev/null
[ -e "$build/service/certs" ] || { python3 "$root/tests/service/service.py" start "$build" >/dev/null;
                                   python3 "$root/tests/service/service.py" stop "$build" >/dev/null; }
. "$here/common.sh"
bench_work download-bench
host() {  # ARCH MODE ARGS...
    arch=$1; shift
    exe="$build/bench/download_bench.exe"
    [ "$arch" = x86 ] && exe="$peer/bench/download_bench.exe"
    LINTROP_ARCH=$arch "$root/tests/harness/wine-run" "$exe" "$@" | tr -d '\r'
}

mkdir -p "$emu"
python3 "$root/emulator/emulator.py" start --dir "$emu" --seed --password-file "$work/password" \
    --cert-dir "$build/service/certs" >/dev/null
ports="$emu/ports.json"
json() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$ports" "$1"; }
key='HKCU\Software\Corvane\LintropDownloadBench'
LINTROP_ARCH=x64 "$root/tests/harness/wine-run" reg add "$key" /v AltivoURL /t REG_SZ /d "$(json altivo_url)" /f >/dev/null
LINTROP_ARCH=x64 "$root/tests/harness/wine-run" reg add "$key" /v AltivoURLSecure /t REG_SZ /d "$(json altivo_url_secure)" /f >/dev/null
regkey='\HKEY_CURRENT_USER\Software\Corvane\LintropDownloadBench'
module_url="http://127.0.0.1:$(json http)/module.asmx"
db="$emu/emulator.db"

set -- $(python3 "$root/tests/cli/bigmodule.py" "$db" 1073741824 "download bench" big.bin)
big=$1 big_sha=$2
set -- $(python3 "$root/tests/cli/bigmodule.py" "$db" 251658240 "whole bench" whole.bin)
whole=$1

# The emulator serving what the download asks for, to a bare client.
serve() {  # MODE MODULE [SAVE]
    python3 "$here/serve.py" "$db" "$module_url" "$@"
}

results="$work/results.txt"
: > "$results"
echo "serve $(serve batches "$big")" >> "$results"
echo "servepairs $(serve pairs "$big")" >> "$results"
for arch in $archs; do
    out="$work/big-$arch.bin"
    r=$(host "$arch" file "$regkey" demo@example.com "$(winpath "$work/password")" "$big" "$(winpath "$out")")
    case "$r" in *error=*) echo "download bench: $arch download failed: $r" >&2; exit 1 ;; esac
    same=$( [ "$(sha256sum "$out" | cut -d' ' -f1)" = "$big_sha" ] && echo yes || echo no)
    rm -f "$out"
    echo "file-$arch $r same=$same" >> "$results"
done
echo "servegz $(serve compressed "$whole")" >> "$results"
echo "serveplain $(serve plain "$whole" "$work/whole-reply.xml")" >> "$results"
echo "parse $(host x64 parse "$(winpath "$work/whole-reply.xml")")" >> "$results"
rm -f "$work/whole-reply.xml"
echo "whole $(host x64 whole "$regkey" demo@example.com "$(winpath "$work/password")" "$whole")" >> "$results"
echo "direct $(host x64 direct "$regkey" demo@example.com "$(winpath "$work/password")" "$whole" "$module_url")" >> "$results"

python3 - "$results" "$archs" <<'PY'
import re, sys
rows = {}
for line in open(sys.argv[1]):
    kind, rest = line.split(" ", 1)
    if "error=" in rest:
        sys.exit("download bench: %s failed: %s" % (kind, rest.strip()))
    rows[kind] = dict(re.findall(r"(\w+)=(\S+)", rest))
MB = 1048576.0
serve, pairs = float(rows["serve"]["seconds"]), float(rows["servepairs"]["seconds"])
print("download bench: a 1 GiB module of random bytes in 512 KiB chunks, and a 240 MiB one")
print("(d) lintrop download of 1 GiB; the emulator serves the same %s requests (%.0f MB of replies) to a bare"
      " client in %.2f s one at a time, %.2f s two at a time" % (rows["serve"]["requests"],
                                                                   int(rows["serve"]["bytes"]) / MB, serve, pairs))
for arch in sys.argv[2].split():
    r = rows["file-" + arch]
    t, extra = float(r["seconds"]), (int(r["peak_ws"]) - int(r["before_ws"])) / MB
    print("    %s: %.2f s (%.1f MB/s), %s requests on %s way(s), file equal: %s; time / emulator = %.2f (goal <= 1.2):"
          " %s (two at a time: %.2f); peak working set - baseline = %.1f MB (goal <= 64): %s"
          % (arch, t, int(r["bytes"]) / MB / t, r["exchanges"], r["ways"], r["same"], t / serve,
             "met" if t <= 1.2 * serve else "NOT met", t / pairs, extra, "met" if extra <= 64 else "NOT met"))
parse = float(rows["parse"]["seconds"])
print("(e) GetModuleData of the whole 240 MiB module in one reply (x64; chunks in the reply: %s)" % rows["whole"]["chunks"])
print("    the DOM's parse of the reply's %.0f MB from memory: %.2f s" % (int(rows["parse"]["bytes"]) / MB, parse))
for kind, served, what in (("whole", "servegz", "connector route, compressed"),
                           ("direct", "serveplain", "direct route, not compressed")):
    t, s = float(rows[kind]["seconds"]), float(rows[served]["seconds"])
    print("    %s: %.2f s; emulator serving %.2f s + parse %.2f s; ratio %.2f (goal <= 3): %s"
          % (what, t, s, parse, t / (s + parse), "met" if t <= 3 * (s + parse) else "NOT met"))
PY
