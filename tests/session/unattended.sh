#!/bin/bash
# unattended.sh PROGRAM: runs PROGRAM in the test prefix beside TLS listeners
# whose certificates fail one check each (tlspeers.py); their ports are in
# the file $LINTROP_TLSPEERS names.
set -uo pipefail
: "${LINTROP_PREFIX:?}" "${LINTROP_BUILD:?}"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "$LINTROP_BUILD/tlspeers.XXXXXX")
python3 "$here/tlspeers.py" "$LINTROP_BUILD" "$work" </dev/null >"$work/log" 2>&1 &
peers=$!
for _ in $(seq 100); do [ -e "$work/ports.json" ] && break; sleep 0.1; done
if [ ! -e "$work/ports.json" ]; then
    echo "the TLS listeners did not start:"; cat "$work/log"; kill "$peers"; rm -rf "$work"; exit 1
fi
LINTROP_TLSPEERS="Z:$work/ports.json" "$here/../harness/wine-run" "$1"
rc=$?
kill "$peers"
wait "$peers" 2>/dev/null
rm -rf "$work"
exit $rc
