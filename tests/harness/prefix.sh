#!/bin/bash
# Test prefix life cycle: `prefix.sh setup BUILD_DIR` makes a fresh Wine prefix,
# registers the built DLLs from C:\lintrop and starts a persistent wineserver;
# `prefix.sh teardown` stops it.
set -euo pipefail
: "${LINTROP_PREFIX:?}"
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="$LINTROP_PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINE="${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}"
WINESERVER="${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}"

case "$1" in
setup)
    build=$(cd "$2" && pwd)
    "$WINESERVER" -k 2>/dev/null || true
    rm -rf "$LINTROP_PREFIX"
    mkdir -p "$LINTROP_PREFIX"
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    "$WINE" wineboot -i >/dev/null 2>&1
    # Crashes fail the test at once; no display needed; no window manager waits.
    cat > "$LINTROP_PREFIX/test-settings.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"=""
"Auto"="0"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Graphics"="x11,null"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
    "$WINE" regedit /S 'C:\test-settings.reg' >/dev/null 2>&1
    fonts="$LINTROP_PREFIX/drive_c/windows/Fonts"
    mkdir -p "$fonts"
    cp /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
    # Extra setup steps (certificates, ...) live in prefix.d/*.sh.
    for step in "$here"/prefix.d/*.sh; do
        [ -e "$step" ] && . "$step"
    done
    install="$LINTROP_PREFIX/drive_c/lintrop"
    mkdir -p "$install"
    for dll in "$build"/Lintrop.DLL "$build"/platform/soap/*.dll; do
        [ -e "$dll" ] || continue
        cp "$dll" "$install/"
        "$WINE" regsvr32 /s "C:\\lintrop\\$(basename "$dll")" </dev/null >/dev/null 2>&1
    done
    "$WINE" cmd /c exit >/dev/null 2>&1
    ;;
teardown)
    "$WINESERVER" -k 2>/dev/null || true
    ;;
*)
    echo "usage: $0 setup BUILD_DIR | teardown" >&2
    exit 2
    ;;
esac
