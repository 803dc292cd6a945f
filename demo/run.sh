#!/bin/bash
# Registers the built component in a fresh Wine prefix and runs a short
# VBScript host session against it.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export LINTROP_PREFIX="$build/demoprefix"
harness="$here/../tests/harness"
echo "== preparing a Wine prefix with the component registered (about 5 s)"
"$harness/prefix.sh" setup "$build"
trap '"$harness/prefix.sh" teardown' EXIT
echo "== host session (cscript, late binding)"
"$harness/run-script" "$here/session.vbs"
