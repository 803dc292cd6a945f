#!/bin/bash
# The ways in for a user, run for real:
#   install_test.sh prefix   `tools/install-prefix.sh` makes a fresh prefix; the
#                            host example (docs/examples/host.vbs) signs in,
#                            uploads, downloads and lists resources against
#                            the service emulator from the 64-bit and the
#                            32-bit cscript; a second install updates it;
#                            the prefix is readable by its owner only.
#   install_test.sh msi      the package installs under Wine's msiexec, both
#                            architectures' hosts create the component and
#                            the handler, the uninstall leaves no key, value
#                            or file of ours; an earlier toolkit's ProgIDs
#                            stay as they were throughout; the type library
#                            paths are the files' own, and each view's name
#                            the second library where only that view lacks
#                            MSXML 4.0's; after MSXML 4.0 is removed, a
#                            repair registers the second libraries and both
#                            scripts get a node from the service.
#   install_test.sh msi-nomsxml4   the same package on a machine without
#                            MSXML 4.0 registers the type libraries that
#                            import MSXML 6.0; late binding from both
#                            architectures' scripts gets a node from the
#                            service; the uninstall leaves nothing.
# Needs both builds: LINTROP_BUILD and LINTROP_PEER_BUILD.
set -euo pipefail
: "${LINTROP_BUILD:?}" "${LINTROP_PEER_BUILD:?}"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tools/loader.sh"
wine64=$(wine_loader x64)
wine32=$(wine_loader x86)
wineserver="${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}"
builds=$(dirname "$LINTROP_BUILD")
[ -d "$builds/x64" ] && [ -d "$builds/x86" ] || { echo "install_test: $builds/x64 and $builds/x86 needed" >&2; exit 1; }
work="$LINTROP_BUILD/install-test/$1"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
fail() { echo "FAIL: $*" >&2; exit 1; }
emu=""
finish() {
    [ -n "$emu" ] && python3 "$root/emulator/emulator.py" stop --dir "$emu" >/dev/null 2>&1 || true
    [ -n "${WINEPREFIX:-}" ] && "$wineserver" -k 2>/dev/null || true
}
trap finish EXIT
# The package's type library paths in each view: the files' own paths, with
# the view's SUFFIX ("\2": the libraries importing MSXML 6.0) after each.
library_paths() {  # library_paths SUFFIX64 SUFFIX32 WHEN
    local arch loader dir system key file got suffix
    for arch in x64 x86; do
        loader=$wine64 dir='C:\Program Files\Lintrop' system=win64 suffix=$1
        [ "$arch" = x86 ] && loader=$wine32 dir='C:\Program Files (x86)\Lintrop' system=win32 suffix=$2
        for key in '{B10E99D9-C7F2-4E71-9BC2-6AB0C8962E55}\1.0\409=Lintrop.DLL' '{B10E99D9-C7F2-4E71-9BC2-6AB0C8962E55}\1.0\0=Lintrop.DLL' \
                   '{9AB69468-D040-4E0B-A748-DC975E105090}\3.0\0=SoapToolkit30.dll'; do
            file=${key#*=} key="HKCR\\TypeLib\\${key%=*}\\$system"
            got=$("$loader" reg query "$key" /ve </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p') || got=""
            [ "$got" = "$dir\\$file$suffix" ] || fail "$3, $key is \"$got\", not \"$dir\\$file$suffix\""
        done
    done
}
# Neither architecture's cscript creates the component: SCRIPT ends with 2.
absent() {  # absent SCRIPT WHEN
    local loader code
    for loader in "$wine64" "$wine32"; do
        code=0; "$loader" cscript //nologo "$(winpath "$1")" </dev/null >/dev/null 2>&1 || code=$?
        [ "$code" -eq 2 ] || fail "$2, $loader cscript answered $code (2: no component)"
    done
}
# After the uninstall: no folder, and the registry as it was (the snapshots
# before-system.reg and before-user.reg).
left_nothing() {
    "$wineserver" -w
    [ ! -e "$WINEPREFIX/drive_c/Program Files/Lintrop" ] || fail "the uninstall left C:\\Program Files\\Lintrop"
    [ ! -e "$WINEPREFIX/drive_c/Program Files (x86)/Lintrop" ] || fail "the uninstall left C:\\Program Files (x86)\\Lintrop"
    python3 "$here/regdiff.py" "$work/before-system.reg" "$WINEPREFIX/system.reg" "$work/msi/registry-x64.wxi" "$work/msi/registry-x86.wxi" || fail "the uninstall left registry entries"
    python3 "$here/regdiff.py" "$work/before-user.reg" "$WINEPREFIX/user.reg" || fail "the uninstall left registry entries"
}
# MSXML 4.0 gone from the prefix as the harness removes it (Windows 10 and 11
# have none).
remove_msxml4() {
    LINTROP_WITHOUT_MSXML4=1 LINTROP_PREFIX=$WINEPREFIX WINE=$wine64 WINESERVER=$wineserver here="$root/tests/harness" \
        bash -c '. "$here/prefix.d/without-msxml4.sh"'
    # That left a persistent server; stopped (which saves the registry), the
    # waits that follow end.
    "$wineserver" -k
    local loader
    for loader in "$wine64" "$wine32"; do
        ! "$loader" reg query 'HKCR\TypeLib\{F5078F18-C551-11D3-89B9-0000F81FE221}\4.0' </dev/null >/dev/null 2>&1 ||
            fail "the prefix still has MSXML 4.0's type library ($loader)"
    done
}
# A script that signs in and gets a node from the service late bound.
write_metrics() {
    cat >"$work/metrics.vbs" <<'VBS'
On Error Resume Next
Dim shell, client, metrics
Set shell = CreateObject("WScript.Shell")
Set client = CreateObject("Lintrop.AltivoClient_1_0_2.1")
If Err.Number <> 0 Then WScript.Echo "component: 0x" & Hex(Err.Number) : WScript.Quit 2
client.SignIn shell.Environment("PROCESS")("LINTROP_USER"), shell.Environment("PROCESS")("LINTROP_PASSWORD")
If Err.Number <> 0 Then WScript.Echo "sign-in: 0x" & Hex(Err.Number) & " " & Err.Description : WScript.Quit 3
Set metrics = client.GetSystemMetrics()
If Err.Number <> 0 Then WScript.Echo "GetSystemMetrics: 0x" & Hex(Err.Number) & " " & Err.Description : WScript.Quit 4
WScript.Echo "GetSystemMetrics gave " & metrics.nodeName & " of " & metrics.childNodes.length & " children"
client.SignOut
WScript.Quit 0
VBS
}
metrics() {  # metrics LOADER: the script's output; fails as the script does
    LINTROP_USER=demo@example.com LINTROP_PASSWORD=$(cat "$work/password") DISPLAY= \
        timeout 120 "$1" cscript //nologo "$(winpath "$work/metrics.vbs")" </dev/null 2>&1 | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
# Both architectures' scripts get the node.
node_from_service() {  # node_from_service WHEN
    local arch loader out
    for arch in x64 x86; do
        loader=$wine64; [ "$arch" = x86 ] && loader=$wine32
        out=$(metrics "$loader") || fail "$1, the $arch cscript failed: $out"
        echo "   $arch cscript: $out"
        echo "$out" | grep -q '^GetSystemMetrics gave [A-Za-z]' || fail "$1, the $arch cscript got no node: $out"
    done
}
# The service emulator, its CA trusted by the prefix and the component pointed at it.
start_emulator() {
    certs="$builds/x64/service/certs"
    python3 "$root/emulator/emulator.py" certs --cert-dir "$certs"
    "$wine64" "$builds/x64/tools/trustca.exe" "$(winpath "$certs/ca.der")" </dev/null >/dev/null
    emu="$work/emulator"
    mkdir -p "$emu"
    python3 "$root/emulator/emulator.py" start --dir "$emu" --seed --password-file "$work/password" \
        --cert-dir "$certs" >/dev/null
    "$root/tools/use-service.sh" "$WINEPREFIX" "$emu" >/dev/null
}
"$wineserver" -k 2>/dev/null || true
rm -rf "$work"
mkdir -p "$work"

case "$1" in
prefix)
    export WINEPREFIX="$work/prefix"
    certs="$builds/x64/service/certs"
    python3 "$root/emulator/emulator.py" certs --cert-dir "$certs"
    "$root/tools/install-prefix.sh" "$WINEPREFIX" --build "$builds" --trust-ca "$certs/ca.der" >"$work/install.out"
    cat "$work/install.out"
    grep -q "64-bit hosts:.*$wine64 cscript" "$work/install.out" || fail "the install names no 64-bit cscript"
    grep -q "32-bit hosts:.*$wine32 cscript" "$work/install.out" || fail "the install names no 32-bit cscript"
    # The stored password is only as private as the prefix's files: its folder
    # and registry files are the owner's alone.
    owner_only() {  # owner_only WHEN
        local mode f
        mode=$(stat -c %a "$WINEPREFIX")
        [ "$mode" = 700 ] || fail "$1, the prefix's folder is $mode, not 700"
        for f in "$WINEPREFIX"/*.reg; do
            mode=$(stat -c %a "$f")
            [ "$mode" = 600 ] || fail "$1, $(basename "$f") is $mode, not 600"
        done
    }
    owner_only "after the install"
    emu="$work/emulator"
    mkdir -p "$emu"
    python3 "$root/emulator/emulator.py" start --dir "$emu" --seed --password-file "$work/password" \
        --cert-dir "$certs" >/dev/null
    "$root/tools/use-service.sh" "$WINEPREFIX" "$emu"
    python3 -c 'import os, sys; open(sys.argv[1], "wb").write(os.urandom(90000) + bytes(range(256)) * 40)' "$work/notes.bin"
    for arch in x64 x86; do
        loader=$wine64; [ "$arch" = x86 ] && loader=$wine32
        mkdir -p "$work/out-$arch"
        # No display here: the window driver list the install set lets the
        # sign-in run without one; the time limit stops a run that waits at a dialog.
        LINTROP_USER=demo@example.com LINTROP_PASSWORD=$(cat "$work/password") DISPLAY= \
            timeout 180 "$loader" cscript //nologo "$(winpath "$root/docs/examples/host.vbs")" \
            "$(winpath "$work/notes.bin")" Demo "$(winpath "$work/out-$arch")" </dev/null >"$work/host-$arch.out" 2>&1 ||
            { cat "$work/host-$arch.out" >&2; fail "the host example ($arch cscript) failed"; }
        tr -d '\r' <"$work/host-$arch.out" | sed "s/^/   $arch: /"
        grep -q '^signed out' "$work/host-$arch.out" || fail "the host example ($arch) did not finish"
        cmp "$work/notes.bin" "$work/out-$arch/notes.bin" || fail "the $arch host's download differs from the upload"
        ls "$work/out-$arch"/Samples_Noise.bin.* >/dev/null || fail "the $arch host saved no attachment"
    done
    # The guide's JScript host and its C++ host, each architecture; the C++
    # host built with the guide's own command lines (the source and header
    # paths those name are this checkout's).
    sed -n 's/^\(x86_64\|i686\)\(-w64-mingw32-g++ .*\)$/\1\2/p' "$root/docs/host-guide.md" >"$work/build-lines"
    [ "$(wc -l <"$work/build-lines")" -eq 2 ] || fail "the guide has no C++ build line for each architecture"
    for arch in x64 x86; do
        loader=$wine64; [ "$arch" = x86 ] && loader=$wine32
        compiler=x86_64; [ "$arch" = x86 ] && compiler=i686
        mkdir -p "$work/js-$arch" "$work/cpp-$arch"
        line=$(grep "^$compiler-" "$work/build-lines" | sed "s#docs/examples/#$root/docs/examples/#")
        (cd "$work/cpp-$arch" && G="$builds/$arch/generated" && eval "$line") >"$work/cpp-$arch/build.out" 2>&1 ||
            { cat "$work/cpp-$arch/build.out" >&2; fail "the guide's $arch build line failed: $line"; }
        exe=$(ls "$work/cpp-$arch"/*.exe)
        for host in "cscript //nologo $(winpath "$root/docs/examples/host.js")" "$exe"; do
            args=("$(winpath "$work/notes.bin")" Demo)
            [ "$host" = "$exe" ] || args+=("$(winpath "$work/js-$arch")")
            # shellcheck disable=SC2086
            out=$(LINTROP_USER=demo@example.com LINTROP_PASSWORD=$(cat "$work/password") DISPLAY= \
                timeout 180 "$loader" $host "${args[@]}" </dev/null 2>&1 | tr -d '\r') ||
                fail "$arch $host failed: $out"
            echo "$out" | sed "s/^/   $arch $(basename "${host##*[ \\]}"): /"
            echo "$out" | grep -q "bytes in [0-9]* chunks" || fail "$arch $host printed no module"
        done
        echo "$out" | grep -q "^late bound: SessionID is [1-9]" || fail "the $arch C++ host did not call late bound"
        cmp "$work/notes.bin" "$work/js-$arch/notes.bin" || fail "the $arch JScript host's download differs"
        cmp "$work/out-$arch/Samples_Noise.bin.1" "$work/js-$arch/Samples_Noise.bin" ||
            fail "the $arch JScript host's resource differs from the attachment the VBScript host saved"
    done
    # The hosts' runs wrote the registry again; the folder still keeps it.
    [ "$(stat -c %a "$WINEPREFIX")" = 700 ] || fail "after the hosts ran, the prefix's folder is not 700"
    # An update of the same prefix keeps it working, and closes a prefix that
    # was left readable to others (as Wine makes one by default).
    chmod 755 "$WINEPREFIX"
    chmod 644 "$WINEPREFIX"/*.reg
    "$root/tools/install-prefix.sh" "$WINEPREFIX" --build "$builds" >"$work/update.out"
    grep -q '^== updating the Wine prefix' "$work/update.out" || fail "a second install did not update the prefix"
    owner_only "after the update"
    echo "prefix install: both hosts signed in, uploaded, downloaded, listed and saved resources"
    ;;
msi)
    export WINEPREFIX="$work/prefix"
    MSI_WORK="$work/msi" "$root/installer/build-msi.sh" "$builds" "$work/Lintrop.msi"
    # The signing recipe of installer/README.md, with a throwaway certificate;
    # the signed package is the one installed.
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/sign.key" -out "$work/sign.pem" -days 1 \
        -subj "/CN=Lintrop test publisher" >/dev/null 2>&1
    osslsigncode sign -certs "$work/sign.pem" -key "$work/sign.key" -n Lintrop -h sha256 \
        -in "$work/Lintrop.msi" -out "$work/Lintrop-signed.msi" >/dev/null
    osslsigncode verify -in "$work/Lintrop-signed.msi" -CAfile "$work/sign.pem" >"$work/verify.out" 2>&1 ||
        { cat "$work/verify.out" >&2; fail "the signed package does not verify"; }
    mv "$work/Lintrop-signed.msi" "$work/Lintrop.msi"
    "$wine64" wineboot -i </dev/null >/dev/null 2>&1
    # Both cscripts once before the snapshot: their first run registers
    # Wine's own script libraries, which are not the package's.
    cat >"$work/create.vbs" <<'VBS'
On Error Resume Next
Dim client, handler
Set client = CreateObject("Lintrop.AltivoClient_1_0_2.1")
If Err.Number <> 0 Then WScript.Echo "component: 0x" & Hex(Err.Number) : WScript.Quit 2
client.FreeThreadedDOM = True
If Err.Number <> 0 Or client.FreeThreadedDOM <> True Then WScript.Echo "late binding: 0x" & Hex(Err.Number) : WScript.Quit 3
Set handler = CreateObject("Quandix.FileTypeHandler.1")
If Err.Number <> 0 Then WScript.Echo "handler: 0x" & Hex(Err.Number) : WScript.Quit 4
WScript.Echo "created the component and the handler (" & handler.ModuleType & ")"
WScript.Quit 0
VBS
    absent "$work/create.vbs" "before the install"
    # An earlier SOAP toolkit's ProgIDs, registered to a DLL of its own: the
    # package neither takes them over nor removes them.
    foreign='{0E5C1E2A-7A41-4C8B-9D36-5B1F0C2D7E01}'
    soap_ids="MSSOAP.HttpConnector30 MSSOAP.SoapSerializer30 MSSOAP.SoapReader30 MSSOAP.DimeParser30"
    for id in $soap_ids; do
        for key in "$id" "$id.1"; do
            "$wine64" reg add "HKCR\\$key" /ve /d "earlier toolkit" /f </dev/null >/dev/null 2>&1
            "$wine64" reg add "HKCR\\$key\\CLSID" /ve /d "$foreign" /f </dev/null >/dev/null 2>&1
        done
        "$wine64" reg add "HKCR\\$id\\CurVer" /ve /d "$id.1" /f </dev/null >/dev/null 2>&1
    done
    foreign_intact() {  # foreign_intact WHEN: each view resolves them to the earlier toolkit
        local loader id
        for loader in "$wine64" "$wine32"; do
            for id in $soap_ids; do
                "$loader" reg query "HKCR\\$id.1\\CLSID" /ve </dev/null 2>/dev/null | tr -d '\r' | grep -qF "$foreign" ||
                    fail "$1, $id.1 no longer names the earlier toolkit ($loader)"
                "$loader" reg query "HKCR\\$id\\CurVer" /ve </dev/null 2>/dev/null | tr -d '\r' | grep -qF "$id.1" ||
                    fail "$1, $id has lost its CurVer ($loader)"
            done
        done
    }
    foreign_intact "before the install"
    "$wineserver" -w
    cp "$WINEPREFIX/system.reg" "$work/before-system.reg"
    cp "$WINEPREFIX/user.reg" "$work/before-user.reg"
    "$wine64" msiexec /i "$(winpath "$work/Lintrop.msi")" /qn /l*v "$(winpath "$work/install.log")" </dev/null ||
        fail "msiexec /i answered $? (log: $work/install.log)"
    for f in 'Program Files/Lintrop' 'Program Files (x86)/Lintrop'; do
        for name in Lintrop.DLL SoapToolkit30.dll QuandixHandler.dll qel_DEU.dll lintrop.exe; do
            [ -e "$WINEPREFIX/drive_c/$f/$name" ] || fail "the package did not install $f/$name"
        done
    done
    cmp "$builds/x64/Lintrop.DLL" "$WINEPREFIX/drive_c/Program Files/Lintrop/Lintrop.DLL" || fail "x64 DLL differs"
    cmp "$builds/x86/Lintrop.DLL" "$WINEPREFIX/drive_c/Program Files (x86)/Lintrop/Lintrop.DLL" || fail "x86 DLL differs"
    for arch in x64 x86; do
        loader=$wine64; [ "$arch" = x86 ] && loader=$wine32
        out=$("$loader" cscript //nologo "$(winpath "$work/create.vbs")" </dev/null 2>&1 | tr -d '\r') ||
            fail "after the install the $arch cscript failed: $out"
        echo "   $arch cscript: $out"
    done
    # Each view's class key names the DLL of its own architecture.
    "$wine64" reg query 'HKCR\CLSID\{BC6C2C6D-702C-469C-B9C5-3997E8E775D2}\InprocServer32' </dev/null 2>/dev/null |
        tr -d '\r' | grep -qF 'C:\Program Files\Lintrop\Lintrop.DLL' || fail "the 64-bit class key names no x64 DLL"
    "$wine32" reg query 'HKCR\CLSID\{BC6C2C6D-702C-469C-B9C5-3997E8E775D2}\InprocServer32' </dev/null 2>/dev/null |
        tr -d '\r' | grep -qF 'C:\Program Files (x86)\Lintrop\Lintrop.DLL' || fail "the 32-bit class key names no x86 DLL"
    foreign_intact "after the install"
    library_paths "" "" "with MSXML 4.0"
    "$wine64" msiexec /x "$(winpath "$work/Lintrop.msi")" /qn /l*v "$(winpath "$work/uninstall.log")" </dev/null ||
        fail "msiexec /x answered $? (log: $work/uninstall.log)"
    absent "$work/create.vbs" "after the uninstall"
    foreign_intact "after the uninstall"
    left_nothing
    # Each view chooses for itself: with MSXML 4.0's library gone from the
    # 32-bit view only, only the x86 paths name the second library.
    "$wine32" reg delete 'HKCR\TypeLib\{F5078F18-C551-11D3-89B9-0000F81FE221}\4.0\0\win32' /f </dev/null >/dev/null 2>&1 ||
        fail "could not remove MSXML 4.0's library from the 32-bit view"
    # The README's note for a prefix made only by the package: Wine's window
    # driver list stays "x11", and without a display no sign-in works (not
    # even a silent one) until the list is "x11,null" and the server restarted.
    "$wine64" msiexec /i "$(winpath "$work/Lintrop.msi")" /qn </dev/null || fail "the second msiexec /i answered $?"
    library_paths "" '\2' "with MSXML 4.0's library in the 64-bit view only"
    start_emulator
    cat >"$work/signin.vbs" <<'VBS'
On Error Resume Next
Dim shell, client
Set shell = CreateObject("WScript.Shell")
Set client = CreateObject("Lintrop.AltivoClient_1_0_2.1")
client.SignIn shell.Environment("PROCESS")("LINTROP_USER"), shell.Environment("PROCESS")("LINTROP_PASSWORD")
If Err.Number <> 0 Then WScript.Echo "sign-in failed: " & Err.Description : WScript.Quit 1
WScript.Echo "signed in" : WScript.Quit 0
VBS
    signin() {
        LINTROP_USER=demo@example.com LINTROP_PASSWORD=$(cat "$work/password") DISPLAY= \
            timeout 120 "$wine64" cscript //nologo "$(winpath "$work/signin.vbs")" </dev/null 2>&1 | tr -d '\r'
    }
    out=$(signin) && fail "a sign-in without a display worked before the window drivers were set: $out"
    echo "   without the window driver list: $out"
    "$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d x11,null /f </dev/null >/dev/null 2>&1
    "$wineserver" -k
    out=$(signin) || fail "a sign-in with the README's window driver list failed: $out"
    echo "   with Graphics = x11,null: $out"
    # MSXML 4.0 removed after the install (it is long out of support): a
    # repair registers the second libraries, and late binding works again.
    # (Wine's msiexec /f of a package answers 69; REINSTALL is the same
    # repair, on Windows too.)
    remove_msxml4
    "$wine64" msiexec /i "$(winpath "$work/Lintrop.msi")" REINSTALL=ALL REINSTALLMODE=omus /qn \
        /l*v "$(winpath "$work/repair.log")" </dev/null || fail "the repair answered $? (log: $work/repair.log)"
    library_paths '\2' '\2' "after MSXML 4.0 was removed and the package repaired"
    write_metrics
    node_from_service "after the repair"
    echo "msi: installed, created from both architectures' hosts, uninstalled without a trace, another toolkit's keys untouched; signs in without a display as the README says; a repair after MSXML 4.0 went registers the libraries importing MSXML 6.0"
    ;;
msi-nomsxml4)
    # A machine as Windows 10 and 11 are, without MSXML 4.0 (made the way the
    # harness makes one): the package registers the type libraries that
    # import MSXML 6.0, and both architectures' scripts bind late to members
    # that return a DOM node; the uninstall leaves nothing.
    export WINEPREFIX="$work/prefix"
    MSI_WORK="$work/msi" "$root/installer/build-msi.sh" "$builds" "$work/Lintrop.msi"
    "$wine64" wineboot -i </dev/null >/dev/null 2>&1
    remove_msxml4
    start_emulator
    "$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d x11,null /f </dev/null >/dev/null 2>&1
    write_metrics
    # Both cscripts once before the snapshot (their first run registers
    # Wine's own script libraries).
    absent "$work/metrics.vbs" "before the install"
    "$wineserver" -w
    cp "$WINEPREFIX/system.reg" "$work/before-system.reg"
    cp "$WINEPREFIX/user.reg" "$work/before-user.reg"
    "$wine64" msiexec /i "$(winpath "$work/Lintrop.msi")" /qn /l*v "$(winpath "$work/install.log")" </dev/null ||
        fail "msiexec /i answered $? (log: $work/install.log)"
    library_paths '\2' '\2' "without MSXML 4.0"
    node_from_service "without MSXML 4.0"
    "$wine64" msiexec /x "$(winpath "$work/Lintrop.msi")" /qn /l*v "$(winpath "$work/uninstall.log")" </dev/null ||
        fail "msiexec /x answered $? (log: $work/uninstall.log)"
    absent "$work/metrics.vbs" "after the uninstall"
    left_nothing
    echo "msi without MSXML 4.0: the libraries importing MSXML 6.0 registered, a node from the service in both architectures' scripts, uninstalled without a trace"
    ;;
*)
    echo "usage: $0 prefix|msi|msi-nomsxml4" >&2
    exit 2
    ;;
esac
