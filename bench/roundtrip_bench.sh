#!/bin/sh
# Round-trip benchmark of a huge file (not a test), part of `make bench` when
# BENCH_HUGE=1 (bench/run.sh): a file of MB MiB of random bytes uploaded as a
# new module through the streamed upload (bench/upload_bench.cpp, a host of
# the registered component), then downloaded through the CLI's own download
# code (bench/download_bench.cpp) into a new file, compared byte for byte with
# cmp, against the service emulator. Prints, and appends one "roundtrip" line
# to $FIGURES when set:
#
# (a) the upload's peak working set minus the host's before the call (goal
#     <= 64 MB absolute at 1 GB and above);
# (d) the download's peak working set minus the host's baseline after
#     sign-in (goal <= 64 MB), and its time against the emulator's own
#     serving time for the same requests, fetched by a bare Python client
#     one at a time (bench/serve.py; goal <= 1.2x; lintrop keeps two in
#     flight).
#
# Needs about 3.5 times the file on disk in BUILD_DIR while it runs (the
# file, the emulator's database and its journal, the copy downloaded), all
# removed at the end; run one at a time.
#
# usage: bench/roundtrip_bench.sh [BUILD_DIR] [MB]   (the prefix of bench/run.sh)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build/x64}" && pwd)
mb=${2:-2048}
arch=$(basename "$build")
unset QUANDIX_TEXT_LIST_ONLY
export LINTROP_PREFIX="${LINTROP_PREFIX:-$build/wineprefix}" LINTROP_BUILD="$build"
[ -d "$LINTROP_PREFIX" ] || "$root/tests/harness/prefix.sh" setup "$build"
for exe in upload_bench download_bench; do
    [ -e "$build/bench/$exe.exe" ] || { echo "roundtrip bench: $build/bench/$exe.exe not built" >&2; exit 1; }
done
. "$here/common.sh"
bench_work roundtrip-bench

mkdir -p "$emu"
size=$((mb * 1048576))
head -c "$size" /dev/urandom > "$work/file.bin"
# The upload's request is the file in base64 and its list: bound it above that.
python3 "$root/emulator/emulator.py" start --dir "$emu" --seed --password-file "$work/password" \
    --cert-dir "$build/service/certs" --max-request-bytes $((size / 3 * 4 + 67108864)) >/dev/null
json() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$emu/ports.json" "$1"; }
key='HKCU\Software\Corvane\LintropRoundTripBench'
regkey='\HKEY_CURRENT_USER\Software\Corvane\LintropRoundTripBench'
wine_run reg add "$key" /v AltivoURL /t REG_SZ /d "$(json altivo_url)" /f >/dev/null
wine_run reg add "$key" /v AltivoURLSecure /t REG_SZ /d "$(json altivo_url_secure)" /f >/dev/null

up=$(wine_run "$build/bench/upload_bench.exe" upload "$regkey" demo@example.com "$(winpath "$work/password")" \
    "$(winpath "$work/file.bin")")
case "$up" in *error=*) echo "roundtrip bench: upload failed: $up" >&2; exit 1 ;; esac
module=$(echo "$up" | field module)
# The emulator's own peak so far: it takes the request in as it arrives.
emu_peak=$(sed -n 's/^VmHWM:[^0-9]*\([0-9]*\).*/\1/p' "/proc/$(json pid)/status")
served=$(python3 "$here/serve.py" "$emu/emulator.db" "http://127.0.0.1:$(json http)/module.asmx" batches "$module")
down=$(wine_run "$build/bench/download_bench.exe" file "$regkey" demo@example.com "$(winpath "$work/password")" \
    "$module" "$(winpath "$work/back.bin")")
case "$down" in *error=*) echo "roundtrip bench: download failed: $down" >&2; exit 1 ;; esac
same=$(cmp -s "$work/file.bin" "$work/back.bin" && echo yes || echo no)
emu_served=$(sed -n 's/^VmHWM:[^0-9]*\([0-9]*\).*/\1/p' "/proc/$(json pid)/status")

python3 - "$arch" "$size" "$up" "$served" "$down" "$same" "${FIGURES:-}" "$emu_peak" "$emu_served" <<'PY'
import re, sys
arch, size, up, served, down, same, figures, emu_peak, emu_served = sys.argv[1:]
size = int(size)
f = lambda text: dict(re.findall(r"(\w+)=(\S+)", text))
up, served, down = f(up), f(served), f(down)
MB = 1048576.0
print("round-trip bench, %s: %d MiB file of random bytes, streamed upload, then the CLI's download" % (arch, size >> 20))
a = (int(up["peak_ws"]) - int(up["before_ws"])) / MB
t = float(up["seconds"])
print("(a) upload: %.1f s (%.1f MB/s); peak working set - baseline = %.1f MB (goal <= 64): %s"
      % (t, size / MB / t, a, "met" if a <= 64 else "NOT met"))
print("    the emulator's peak resident set, taking the request in: %.1f MB" % (int(emu_peak) / 1024.0))
d = (int(down["peak_ws"]) - int(down["before_ws"])) / MB
t, s = float(down["seconds"]), float(served["seconds"])
print("(d) download: %.1f s (%.1f MB/s), %s requests on %s way(s); the emulator serves them to a bare client in"
      " %.1f s; time / emulator = %.2f (goal <= 1.2): %s; peak working set - baseline = %.1f MB (goal <= 64): %s"
      % (t, size / MB / t, down["exchanges"], down["ways"], s, t / s, "met" if t <= 1.2 * s else "NOT met", d,
         "met" if d <= 64 else "NOT met"))
print("    the emulator's peak resident set after serving both downloads: %.1f MB" % (int(emu_served) / 1024.0))
print("    file downloaded equal to the file uploaded (cmp): %s" % same)
if figures:
    with open(figures, "a") as out:
        out.write("roundtrip %s %d %.1f %.1f %.2f %s\n" % (arch, size >> 20, a, d, t / s, same))
sys.exit(0 if same == "yes" else 1)
PY
