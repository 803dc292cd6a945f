#!/bin/bash
# The connect dialog of `lintrop.exe sign-in`, answered as a person would, on
# the X display in $DISPLAY (the prefix's desktop must use it):
#   connect-dialog.sh sign-in PASSWORD_FILE LINTROP_EXE [USER]
#       types the user and the password (read from the file, never on a
#       command line), ticks "Connect Automatically" (Alt+A) and presses
#       Connect (Enter): the component stores the name and the protected
#       password in its settings key.
set -euo pipefail
: "${DISPLAY:?the dialog needs an X display}"
harness=$(cd "$(dirname "$0")/../tests/harness" && pwd)
mode=$1 arg=$2 lintrop=$3 user=${4:-demo@example.com}
title="Connect to Corvane"

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$harness/wine-run" "$lintrop" sign-in >"$out" 2>&1 &
host=$!
# Found by title; the wait is bounded so that a dialog that never comes fails.
window=$(timeout 30 xdotool search --sync --onlyvisible --name "^$title\$" | head -n1) || {
    echo "connect-dialog: no \"$title\" window" >&2
    kill "$host" 2>/dev/null
    cat "$out" >&2
    exit 1
}
case "$mode" in
sign-in)
    # The dialog starts with the focus in the name box.
    xdotool type --window "$window" --delay 10 "$user"
    xdotool key --window "$window" Tab
    head -n1 "$arg" | tr -d '\r\n' | xdotool type --window "$window" --delay 10 --file -
    xdotool key --window "$window" alt+a
    xdotool key --window "$window" Return
    ;;
*)
    echo "connect-dialog: unknown mode $mode" >&2
    xdotool key --window "$window" Escape
    exit 2
    ;;
esac
code=0
wait "$host" || code=$?
tr -d '\r' <"$out" | sed 's/^/   lintrop: /'
exit "$code"
