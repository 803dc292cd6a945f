#!/bin/bash
# tools/screenshots.sh [BUILD]: photographs the connect and sign-up dialogs
# (popup, child window, a validation message; English and German) on an Xvfb
# display into docs/screens/, for the README. Makes a prefix of its own in
# BUILD/screens-prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out="$root/docs/screens"
mkdir -p "$out"
export LINTROP_BUILD="$build" LINTROP_PREFIX="$build/screens-prefix"
"$root/tests/harness/prefix.sh" setup "$build" >/dev/null
trap '"$root/tests/harness/prefix.sh" teardown >/dev/null' EXIT

shoot() {  # language scene file
    "$root/tests/harness/with-display" bash -c '
        set -e
        "$1/tests/harness/wine-run" "$2/tests/dialogs/dialogs_screens.exe" "$3" &
        program=$!
        for _ in $(seq 1 600); do [ -s "$LINTROP_DISPLAY_DIR/ready" ] && break; sleep 0.05; done
        sleep 0.3  # let the last paint reach the X server
        import -display "$DISPLAY" -window root "$LINTROP_DISPLAY_DIR/root.png"
        convert "$LINTROP_DISPLAY_DIR/root.png" -crop "$(cat "$LINTROP_DISPLAY_DIR/ready")" +repage "$4"
        touch "$LINTROP_DISPLAY_DIR/done"
        wait "$program"' shoot "$root" "$build" "$2" "$out/$3"
}

for scene in logon child join message; do
    LINTROP_SCREEN_LANGUAGE=ENU shoot ENU "$scene" "en-$scene.png"
    LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 LOCPATH="$build/locales" LINTROP_SCREEN_LANGUAGE=DEU \
        shoot DEU "$scene" "de-$scene.png"
done
ls "$out"
