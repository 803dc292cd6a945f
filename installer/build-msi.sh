#!/bin/bash
# Builds the Windows Installer package of both builds:
#   installer/build-msi.sh BUILD OUT.msi
# BUILD holds x64/ and x86/ (make build). The registry rows come from the
# DLLs' own registration: both builds register themselves in a scratch Wine
# prefix (BUILD/msi/harvest), harvest.py turns what they wrote into rows of
# the package's Registry table, and wixl (msitools) makes the package. So the
# package registers exactly what regsvr32 would, without running any code of
# ours at install time.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD OUT.msi" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "$1" && pwd)
out=$(readlink -f "$2")
work="${MSI_WORK:-$build/msi}"
. "$root/tools/loader.sh"
wine64=$(wine_loader x64)
wine32=$(wine_loader x86)
wineserver="${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}"
command -v wixl >/dev/null || { echo "build-msi: wixl is missing (apt-get install wixl, or make deps)" >&2; exit 1; }
version=$(sed -n 's/^ *FILEVERSION *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1.\2.\3/p' "$root/resources/version.rc" | head -n1)
[ -n "$version" ] || version=1.0.0

export WINEPREFIX="$work/harvest" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$wineserver" -k 2>/dev/null || true
rm -rf "$work"
mkdir -p "$WINEPREFIX"
"$wine64" wineboot -i </dev/null >/dev/null 2>&1
"$wineserver" -w
cp "$WINEPREFIX/system.reg" "$work/before.reg"
ids=()
libs=()
for arch in x86 x64; do
    dir="$WINEPREFIX/drive_c/harvest/$arch"
    mkdir -p "$dir"
    cp "$build/$arch/Lintrop.DLL" "$build/$arch/standins/soap/SoapToolkit30.dll" "$build/$arch/handler/QuandixHandler.dll" "$dir/"
    loader=$wine64
    [ "$arch" = x86 ] && loader=$wine32
    for name in SoapToolkit30.dll QuandixHandler.dll Lintrop.DLL; do
        "$loader" regsvr32 /s "C:\\harvest\\$arch\\$name" </dev/null >/dev/null 2>&1 ||
            { echo "build-msi: $arch regsvr32 $name failed" >&2; exit 1; }
    done
    ids+=("$arch:Lintrop.DLL=${arch}_Lintrop" "$arch:SoapToolkit30.dll=${arch}_Soap" "$arch:QuandixHandler.dll=${arch}_Handler")
    # The two libraries of each: the package picks one at install time
    # (Lintrop.wxs); this prefix has MSXML 4.0, so the first was registered.
    bits=64; [ "$arch" = x86 ] && bits=32
    libs+=(--library "${arch}_Lintrop=TLBRESOURCE$bits" --library "${arch}_Soap=TLBRESOURCE$bits")
done
"$wineserver" -w
cp "$WINEPREFIX/system.reg" "$work/after.reg"
python3 "$here/harvest.py" "${libs[@]}" "$work/before.reg" "$work/after.reg" "$work/registry" \
    'C:\harvest\x64' 'C:\harvest\x86' "${ids[@]}"
rm -rf "$WINEPREFIX"

# wixl resolves sources relative to the folder it runs in.
(cd "$build" && wixl -a x64 -D Version="$version" -D Build64=x64 -D Build32=x86 \
    -D Registry64=registry-x64.wxi -D Registry32=registry-x86.wxi -I "$work" \
    -o "$out" "$here/Lintrop.wxs")
echo "build-msi: $out (version $version, $(stat -c %s "$out") bytes)"
