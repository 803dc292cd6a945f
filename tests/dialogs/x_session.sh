#!/bin/bash
# x_session.sh PROGRAM (under with-display): end-to-end cases through X
# itself. For each case PROGRAM runs in the background and signals through
# files in $LINTROP_DISPLAY_DIR when a window is up; this script then types,
# clicks and holds keys with xdotool, as a person at the keyboard would.
set -uo pipefail
: "${LINTROP_DISPLAY_DIR:?run under with-display}"
here=$(cd "$(dirname "$0")" && pwd)
program=$1
dir=$LINTROP_DISPLAY_DIR
failed=0

await() {  # a signal file, for at most 30 s
    for _ in $(seq 1 600); do [ -e "$dir/$1" ] && return 0; sleep 0.05; done
    echo "FAIL no signal $1"; return 1
}
click_into() {  # the X window titled $1, near its top left corner
    local w
    w=$(xdotool search --sync --limit 1 --name "^$1\$") || return 1
    xdotool mousemove --window "$w" 12 12 click 1
}

run_case() {
    local name=$1
    shift
    rm -f "$dir"/host "$dir"/dialog "$dir"/help "$dir"/keys "$dir"/message
    "$here/../harness/wine-run" "$program" "$name" >"$dir/$name.out" 2>&1 &
    local pid=$!
    "$@"
    wait "$pid"
    local rc=$?
    cat "$dir/$name.out"
    [ "$rc" -eq 0 ] || { echo "FAIL $name (exit $rc)"; failed=1; }
}

typing() {
    await dialog && click_into "Connect to Corvane" &&
        xdotool type --delay 20 "typed@example.com" && xdotool key Tab &&
        xdotool type --delay 20 "secret-pw" && xdotool key Return
}

shift_held() {
    await host && click_into Host && xdotool keydown shift &&
        await dialog; xdotool keyup shift
    click_into "Connect to Corvane" && xdotool key Escape
}

child_keys() {  # the child has no X window of its own: click its user box inside the host
    await dialog && xdotool mousemove $(cat "$dir/dialog") click 1 && xdotool key Tab && xdotool key F1 &&
        await help && xdotool key Escape
}

keys_during_wait() {  # Enter and Escape while the refusal trickles in
    await dialog && click_into "Connect to Corvane" &&
        xdotool type --delay 20 "slow@example.com" && xdotool key Tab &&
        xdotool type --delay 20 "wrong-pw" && xdotool key Return && sleep 1.5 &&
        xdotool key Escape && xdotool key Return && touch "$dir/keys" &&
        await message && click_into "Connect to Corvane" && xdotool key Escape
}

password_clipboard() {  # the text selected, then the cut and copy keys
    await dialog && xdotool mousemove $(cat "$dir/dialog") click 1 &&
        xdotool type --delay 20 "secret-x" && xdotool key shift+Home && xdotool key shift+Delete &&
        xdotool key shift+End && xdotool key shift+Home && xdotool key ctrl+Insert && sleep 0.5 && touch "$dir/keys"
}

signup_escape() {  # Escape ends the sign-up dialog, the next one the connect dialog
    await dialog && click_into "Connect & Download" && xdotool key Escape && sleep 1 && xdotool key Escape
}

signup_alt_f4() {
    await dialog && click_into "Connect & Download" && xdotool key alt+F4 && sleep 1 && xdotool key Escape
}

run_case x_type typing
run_case x_shift shift_held
run_case x_child child_keys
run_case x_keys_during_wait keys_during_wait
run_case x_password_clipboard password_clipboard
run_case x_signup_then_escape signup_escape
run_case x_signup_then_escape signup_alt_f4
[ "$failed" -eq 0 ] && echo "x_session passed"
exit $failed
