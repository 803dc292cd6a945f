#!/bin/sh
# Benchmark of the file type handler (not a test): BuildChunkList on a
# generated 64 MB file through the handler registered in the test prefix,
# beside the raw cost of reading, cutting and hashing the same bytes, with
# chunk statistics and the effect of a 100-byte insertion.
#
# usage: handler/bench/run.sh [BUILD_DIR] [MEGABYTES]   (BUILD_DIR built, default build)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
mb=${2:-64}
export LINTROP_PREFIX="$build/wineprefix" LINTROP_BUILD="$build"
[ -d "$LINTROP_PREFIX" ] || "$root/tests/harness/prefix.sh" setup "$build"
out=$(mktemp -d "$build/handler-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT
"$root/tests/harness/wine-run" "$build/handler/handler_bench.exe" "Z:$(echo "$out" | tr / '\\')" "$mb" | tr -d '\r'
