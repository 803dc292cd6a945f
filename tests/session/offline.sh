#!/bin/bash
# offline.sh PROGRAM: runs PROGRAM in the test prefix inside a network
# namespace of its own, where the machine has no Internet connection but
# loopback works. Wine's InternetGetConnectedState answers FALSE there only
# when the prefix's server starts inside the namespace, so the running one is
# stopped first and started again afterwards. A second test service runs in
# the namespace (with the build's certificates, which the prefix trusts).
set -uo pipefail
: "${LINTROP_PREFIX:?}" "${LINTROP_BUILD:?}"
here=$(cd "$(dirname "$0")" && pwd)
harness="$here/../harness"
export WINEPREFIX="$LINTROP_PREFIX" WINEDEBUG="${WINEDEBUG:--all}"
WINE="${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}"
WINESERVER="${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}"
program=$1

work=$(mktemp -d "$LINTROP_BUILD/offline.XXXXXX")
mkdir -p "$work/service"
cp -r "$LINTROP_BUILD/service/certs" "$work/service/"
"$WINESERVER" -k 2>/dev/null || true
# Without root, a user namespace maps the caller to root inside.
isolate="unshare -n"
[ "$(id -u)" -eq 0 ] || isolate="unshare -rn"
$isolate bash -c '
    ip link set lo up
    python3 "$1/../service/service.py" start "$2" >/dev/null || exit 1
    LINTROP_BUILD="$2" "$1/../harness/wine-run" "$3"
    rc=$?
    python3 "$1/../service/service.py" stop "$2" >/dev/null
    "$4" -k 2>/dev/null
    exit $rc' offline "$here" "$work" "$program" "$WINESERVER"
rc=$?
rm -rf "$work"
"$WINESERVER" -p </dev/null >/dev/null 2>&1
"$WINE" cmd /c exit </dev/null >/dev/null 2>&1
exit $rc
