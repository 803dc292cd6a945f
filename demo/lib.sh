# Helpers of demo/run.sh (sourced): output, Windows paths, the CLI, the
# emulator's log, a display of its own.

step() { printf '\n== [%3d s] %s\n' $((SECONDS - started)) "$*"; }
indent() { sed 's/^/   /'; }

# A Z: path for a Unix one.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# Any Windows program of the prefix (reg, ...).
win() { "$harness/wine-run" "$@" 2>/dev/null | tr -d '\r'; }

# lintrop.exe with the settings key's credentials; it never shows the dialog.
cli() { "$harness/wine-run" "$lintrop" --no-dialog "$@" | tr -d '\r'; }

json_field() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }

# The text of the first element of that local name in the XML on stdin.
# The field of the XML document that leads the output (lintrop prints lines of
# its own after it, e.g. what an upload sent).
xml_field() { python3 -c '
import sys, xml.etree.ElementTree as ET
parser, depth = ET.XMLPullParser(("start", "end")), 0
for line in sys.stdin:
    parser.feed(line)
    for event, e in parser.read_events():
        depth += 1 if event == "start" else -1
        if event == "end" and e.tag.rsplit("}", 1)[-1] == sys.argv[1]:
            print(e.text); sys.exit(0)
        if depth == 0:
            sys.exit("no " + sys.argv[1] + " in the reply")
sys.exit("no " + sys.argv[1] + " in the reply")' "$1"; }

size_of() { python3 -c 'import os, sys; print("%.1f MB" % (os.path.getsize(sys.argv[1]) / 1e6))' "$1"; }

compare() {
    if cmp -s "$1" "$2"; then
        echo "   $(basename "$2") equals $(basename "$1") byte for byte ($(stat -c %s "$2") bytes, sha256 $(sha256sum "$2" | cut -c1-16)...)"
    else
        echo "   $(basename "$2") differs from $(basename "$1")" >&2
        return 1
    fi
}

# What the emulator received is in its log: a mark before a step, then the
# SetModuleData lines written after it.
log_mark() { python3 "$here/uploads.py" "$emu/emulator.log"; }
report_upload() { python3 "$here/uploads.py" "$emu/emulator.log" "$1"; }

# An Xvfb display chosen by Xvfb itself; the prefix's server is started again
# so that its desktop opens it. stop_display brings the prefix back to its
# display-less state.
start_display() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 1 200); do
        [ -s "$work/display" ] && break
        kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; return 1; }
        sleep 0.05
    done
    export DISPLAY=":$(head -n1 "$work/display")"
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    win cmd /c exit >/dev/null
}
stop_display() {
    "$WINESERVER" -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
    xvfb=""
    unset DISPLAY
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    win cmd /c exit >/dev/null
}
