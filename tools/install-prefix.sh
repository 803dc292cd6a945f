#!/bin/bash
# Installs both builds of the component into a Wine prefix of the user's:
#   tools/install-prefix.sh PREFIX [--build DIR] [--trust-ca FILE.der]
# The prefix is made (64-bit, WoW64) when it does not exist and updated when it
# does. The x64 build goes to C:\Program Files\Lintrop and is registered with
# the 64-bit regsvr32, the x86 build to C:\Program Files (x86)\Lintrop with the
# 32-bit one, so that hosts of either architecture create the component. The
# window driver list becomes "x11,null": with no display a sign-in without the
# connect dialog still works (with only x11 every window fails, and so does
# the dialog's silent sign-in). --trust-ca puts a CA certificate (DER) into the
# current user's Root store, e.g. the service emulator's test CA.
# The prefix's folder is left 0700 and its registry files 0600: the stored
# password in user.reg is protected by Wine's data protection with a key that
# is the same in every prefix, so only the file's permissions keep it private.
set -euo pipefail
# What this script and the Wine programs it starts create is the user's alone.
umask 077
usage() { echo "usage: $0 PREFIX [--build DIR] [--trust-ca FILE.der]" >&2; exit 2; }
[ $# -ge 1 ] || usage
prefix=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
ca=""
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --trust-ca) ca=$2; shift 2 ;;
    *) usage ;;
    esac
done
case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac
build=$(cd "$build" && pwd)
[ -z "$ca" ] || ca=$(readlink -f "$ca")
. "$root/tools/loader.sh"
wine64=$(wine_loader x64)
wine32=$(wine_loader x86)
wineserver="${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

files_of() {  # files_of ARCH_BUILD: the files that go into the install folder
    local b=$1 f
    for f in "$b/Lintrop.DLL" "$b/standins/soap/SoapToolkit30.dll" "$b/handler/QuandixHandler.dll" \
             "$b"/resources/lang/qel_*.dll "$b/cli/lintrop.exe"; do
        [ -e "$f" ] || { echo "install: $f is missing; run 'make build' first" >&2; exit 1; }
        echo "$f"
    done
}
files64=$(files_of "$build/x64")
files32=$(files_of "$build/x86")

if [ -e "$prefix/system.reg" ]; then
    echo "== updating the Wine prefix $prefix"
else
    echo "== making the Wine prefix $prefix (64-bit, runs 32-bit programs too)"
    mkdir -p "$prefix"
    "$wine64" wineboot -i </dev/null >/dev/null 2>&1
fi
"$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d x11,null /f </dev/null >/dev/null 2>&1
# The desktop reads the driver list when it starts: start the prefix again.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true

# install ARCH LOADER FOLDER FILES...: copies the files and registers the DLLs
# with the regsvr32 of that architecture (the handler and the SOAP objects
# first: the component needs both).
install_arch() {
    local arch=$1 loader=$2 folder=$3 unix f name
    shift 3
    unix=$("$wine64" winepath -u "$folder" </dev/null 2>/dev/null | tr -d '\r')
    mkdir -p "$unix"
    cp "$@" "$unix/"
    for name in SoapToolkit30.dll QuandixHandler.dll Lintrop.DLL; do
        if ! "$loader" regsvr32 /s "$folder\\$name" </dev/null >/dev/null 2>&1; then
            echo "install: $arch regsvr32 $folder\\$name failed" >&2
            exit 1
        fi
    done
    echo "   $arch: $folder ($(cd "$unix" && ls | paste -sd' '))"
}
echo "== installing both builds"
# shellcheck disable=SC2086
install_arch x86 "$wine32" 'C:\Program Files (x86)\Lintrop' $files32
# The x64 build last: the ProgIDs, shared by both registry views, name it.
# shellcheck disable=SC2086
install_arch x64 "$wine64" 'C:\Program Files\Lintrop' $files64

if [ -n "$ca" ]; then
    trustca="$build/x64/tools/trustca.exe"
    [ -e "$trustca" ] || { echo "install: $trustca is missing; run 'make build' first" >&2; exit 1; }
    "$wine64" "$trustca" "Z:$(echo "$ca" | tr / '\\')" </dev/null >/dev/null
    echo "== trusted $ca (current user's Root store)"
fi
"$wineserver" -w 2>/dev/null || true
# Wine writes the registry files again with the umask of whoever runs it: the
# folder's mode is what keeps them to their owner.
chmod 700 "$prefix"
chmod 600 "$prefix"/*.reg
echo "== $prefix is readable by its owner only (folder 0700, registry files 0600)"

cat <<EOF
== done. In this prefix:
   64-bit hosts:  WINEPREFIX=$prefix WINEDEBUG=-all $wine64 cscript //nologo SCRIPT.vbs
                  WINEPREFIX=$prefix WINEDEBUG=-all $wine64 'C:\\Program Files\\Lintrop\\lintrop.exe' --help
   32-bit hosts:  WINEPREFIX=$prefix WINEDEBUG=-all $wine32 cscript //nologo SCRIPT.vbs
                  (the 32-bit cscript, C:\\windows\\syswow64\\cscript.exe; a 32-bit program of yours the same way)
   Service:       tools/use-service.sh $prefix (EMULATOR_DIR | URL [SECURE_URL])
                  (AltivoURL and AltivoURLSecure in HKCU\\Software\\Corvane\\Lintrop)
EOF
