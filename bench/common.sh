# Sourced by the bench scripts once $root and $build are set: `bench_work
# NAME` makes the run's folder $work (NAME.XXXXXX in the build) with the
# emulator's folder $emu in it; at exit the relay ($relay, when one was
# started) is ended, the emulator stopped and $work removed. And the helpers
# the scripts share.
work="" emu="" relay=""
bench_work() {
    work=$(mktemp -d "$build/$1.XXXXXX")
    emu="$work/emulator"
}
cleanup() {
    [ -n "$relay" ] && kill "$relay" 2>/dev/null && wait "$relay" 2>/dev/null || true
    [ -n "$emu" ] && [ -e "$emu/ports.json" ] && python3 "$root/emulator/emulator.py" stop --dir "$emu" >/dev/null 2>&1 || true
    [ -n "$work" ] && rm -rf "$work"
    return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM
winpath() { echo "Z:$1" | tr / '\\'; }
wine_run() { "$root/tests/harness/wine-run" "$@" | tr -d '\r'; }
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p"; }
