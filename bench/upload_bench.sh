#!/bin/sh
# Delta upload benchmark (not a test), part of `make bench`: a 64 MB file, then
# the same file with 100 bytes inserted in the middle. Prints rsync's wire
# bytes for that edit (rsync --no-whole-file between two local directories:
# "Total bytes sent" + "Total bytes received", i.e. both directions of its
# protocol; literal and matched data shown beside). The upload's side needs
# the file type handler "Quandix.FileTypeHandler.1" and the client's GetModule
# and CreateModule; until they are in the build it says so instead of a figure.
#
# usage: bench/upload_bench.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d "$build/upload-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/stored" "$work/local"
head -c 67108864 /dev/urandom > "$work/stored/file.bin"
{ head -c 33554432 "$work/stored/file.bin"; head -c 100 /dev/urandom; tail -c +33554433 "$work/stored/file.bin"; } \
    > "$work/local/file.bin"
# Same modification time and size check off: rsync must compare contents.
stats=$(rsync --no-whole-file --ignore-times --stats "$work/local/file.bin" "$work/stored/file.bin")
sent=$(echo "$stats" | sed -n 's/^Total bytes sent: \([0-9,]*\).*/\1/p' | tr -d ,)
received=$(echo "$stats" | sed -n 's/^Total bytes received: \([0-9,]*\).*/\1/p' | tr -d ,)
literal=$(echo "$stats" | sed -n 's/^Literal data: \([0-9,]*\).*/\1/p' | tr -d ,)
matched=$(echo "$stats" | sed -n 's/^Matched data: \([0-9,]*\).*/\1/p' | tr -d ,)
echo "upload bench: rsync wire bytes for a 100-byte insertion into 64 MB: $((sent + received))" \
     "(sent $sent, received $received; literal $literal, matched $matched)"

if ! grep -q 'LINTROP_PENDING(ppModule)' "$root/client/altivoclient.cpp" 2>/dev/null &&
   [ -f "$build/handler/QuandixHandler.dll" ]; then
    echo "upload bench: upload side not wired into this script yet"
else
    echo "upload bench: (a) delta upload wire bytes, (b) throughput vs bare WinInet, (c) peak working set:" \
         "not measurable in this build (GetModule/CreateModule or the file type handler missing)"
fi
