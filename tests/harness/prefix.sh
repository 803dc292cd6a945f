#!/bin/bash
# Test prefix life cycle: `prefix.sh setup BUILD_DIR` makes a fresh WoW64 Wine
# prefix, registers the built DLLs from C:\lintrop (with the regsvr32 of the
# build's architecture, $LINTROP_ARCH) and, when $LINTROP_PEER_BUILD names the
# other architecture's build, that build's DLLs from C:\lintrop-$LINTROP_PEER_ARCH;
# it starts a persistent wineserver. `prefix.sh teardown` stops it.
set -euo pipefail
: "${LINTROP_PREFIX:?}"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tools/loader.sh"
export WINEPREFIX="$LINTROP_PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
arch="${LINTROP_ARCH:-x64}"
WINE="$(wine_loader x64)"
WINESERVER="${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}"

case "$1" in
setup)
    build=$(cd "$2" && pwd)
    "$WINESERVER" -k 2>/dev/null || true
    rm -rf "$LINTROP_PREFIX"
    mkdir -p "$LINTROP_PREFIX"
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    "$WINE" wineboot -i >/dev/null 2>&1
    # Crashes fail the test at once (in both registry views: a 32-bit program
    # reads the 32-bit one); no display needed; no window manager waits. The
    # file goes onto drive C:, where the import finds it.
    cat > "$LINTROP_PREFIX/drive_c/test-settings.reg" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"=""
"Auto"="0"

[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"=""
"Auto"="0"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\Drivers]
"Graphics"="x11,null"

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
REG
    "$WINE" regedit /S 'C:\test-settings.reg' </dev/null >/dev/null 2>&1
    # The desktop process reads the Graphics driver list when it starts, and
    # wineboot started it: start the prefix's server again so that the desktop
    # (and every window) uses the list.
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    "$WINE" cmd /c exit >/dev/null 2>&1
    fonts="$LINTROP_PREFIX/drive_c/windows/Fonts"
    mkdir -p "$fonts"
    cp /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
    # Extra setup steps (certificates, ...) live in prefix.d/*.sh.
    for step in "$here"/prefix.d/*.sh; do
        [ -e "$step" ] && . "$step"
    done
    # install_build BUILD FOLDER ARCH: copies a build's DLLs to C:\FOLDER and
    # registers them there with the regsvr32 of their architecture.
    install_build() {
        mkdir -p "$LINTROP_PREFIX/drive_c/$2"
        for dll in "$1"/Lintrop.DLL "$1"/standins/soap/*.dll; do
            [ -e "$dll" ] || continue
            cp "$dll" "$LINTROP_PREFIX/drive_c/$2/"
            "$(wine_loader "$3")" regsvr32 /s "C:\\$2\\$(basename "$dll")" </dev/null >/dev/null 2>&1
        done
    }
    if [ -n "${LINTROP_PEER_BUILD:-}" ]; then
        install_build "$LINTROP_PEER_BUILD" "lintrop-$LINTROP_PEER_ARCH" "$LINTROP_PEER_ARCH"
    fi
    # This build last: where the two share keys (ProgIDs), they name this one.
    install_build "$build" lintrop "$arch"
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
