#!/bin/bash
# The whole system on one machine: a fresh Wine prefix with the component,
# the SOAP stand-in and the file type handler registered, the test CA
# trusted, the service emulator with its demo data on free loopback ports,
# the endpoints in the settings key; then one interactive sign-in through the
# real connect dialog (on an Xvfb display of its own, typed into by xdotool,
# "Connect Automatically" ticked, so the password is stored the way a user
# stores it) and a scripted session through lintrop.exe and a VBScript host
# that sign in silently. Everything started here is stopped on the way out.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
harness="$root/tests/harness"
. "$here/lib.sh"

export LINTROP_PREFIX="$build/demoprefix" LINTROP_BUILD="$build" LINTROP_ARCH=x64
export WINEPREFIX="$LINTROP_PREFIX" WINEDEBUG=-all
WINESERVER="${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}"
work="$build/demo"
emu="$work/emulator"
lintrop="$build/cli/lintrop.exe"
key='HKCU\Software\Corvane\Lintrop'
started=$SECONDS
xvfb=""

finish() {
    code=$?
    trap - EXIT INT TERM
    step "stopping what the demo started"
    [ -e "$emu/ports.json" ] && python3 "$root/emulator/emulator.py" stop --dir "$emu" >/dev/null 2>&1 || true
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true; fi
    "$harness/prefix.sh" teardown >/dev/null 2>&1 || true
    if [ "$code" -eq 0 ]; then
        echo "== demo finished in $((SECONDS - started)) s"
        echo "   its data is in $work: files/ (the uploaded and downloaded files), resources/ (saved"
        echo "   attachments), emulator/ (database emulator.db, log emulator.log); the prefix is $LINTROP_PREFIX"
    else
        echo "== demo FAILED (exit $code) after $((SECONDS - started)) s; emulator log: $emu/emulator.log" >&2
    fi
    exit "$code"
}
trap finish EXIT
trap 'exit 130' INT TERM

step "Wine prefix $LINTROP_PREFIX: Lintrop.DLL, SoapToolkit30.dll, QuandixHandler.dll registered, test CA trusted"
"$harness/prefix.sh" setup "$build"
rm -rf "$work"
mkdir -p "$emu" "$work/files" "$work/resources"

step "service emulator with demo data on free loopback ports"
# The account's password is made at random into a file only this user reads.
python3 "$root/emulator/emulator.py" start --dir "$emu" --seed --password-file "$work/password" \
    --cert-dir "$build/service/certs" >/dev/null
http_url=$(json_field "$emu/ports.json" altivo_url)
https_url=$(json_field "$emu/ports.json" altivo_url_secure)
echo "   AltivoURL       = $http_url"
echo "   AltivoURLSecure = $https_url"
win reg add "$key" /v AltivoURL /t REG_SZ /d "$http_url" /f >/dev/null
win reg add "$key" /v AltivoURLSecure /t REG_SZ /d "$https_url" /f >/dev/null

step "one interactive sign-in: the connect dialog on an Xvfb display, typed into by xdotool"
start_display
"$here/connect-dialog.sh" sign-in "$work/password" "$lintrop"
stop_display
echo "   stored: $(win reg query "$key" | awk '$1 == "Username" || $1 == "Password" {print $1 " (" $2 ")"}' | paste -sd' ')"

step "CLI: silent sign-in with the stored credentials"
cli sign-in

big="$work/files/Report.bin"
python3 "$here/files.py" make "$big" 6
step "CLI: upload a generated $(size_of "$big") file to folder Demo"
mark=$(log_mark)
module=$(cli --quiet upload --folder Demo "$(winpath "$big")" | xml_field ModuleId)
echo "   module $module"
report_upload "$mark"

python3 "$here/files.py" edit "$big" 2500000 "an edit in the middle of the report"
step "CLI: edit in the middle, upload again (only the changed chunks go)"
mark=$(log_mark)
cli --quiet upload --module-id "$module" "$(winpath "$big")" >/dev/null
report_upload "$mark"

step "CLI: download the module, rebuilt from its chunks"
cli --quiet download --overwrite "$module" "$(winpath "$work/files/Report.downloaded")"
compare "$big" "$work/files/Report.downloaded"

step "CLI: resources with their attachments saved to disk"
cli --quiet get-resources --out "$(winpath "$work/resources")" Welcome.txt Templates/Letter.xml Samples/Noise.bin | grep '^saved' | indent

step "CLI: upgrade check for Lintrop Studio 1.0"
cli check-upgrade LTS 1.0 | indent
step "CLI: system metrics"
cli metrics | indent
step "CLI: sign-out"
cli sign-out

python3 "$here/files.py" edit "$big" 5000000 "a second edit, made before the script's upload"
step "VBScript host (cscript): silent sign-in, delta upload, download, resources, upgrade, metrics, sign-out"
mark=$(log_mark)
"$harness/run-script" "$here/session.vbs" "$module" "$(winpath "$big")" "$(winpath "$work/resources")" | indent
report_upload "$mark"
step "CLI: download again, compare with the file the script uploaded"
cli --quiet download --overwrite "$module" "$(winpath "$work/files/Report.downloaded")"
compare "$big" "$work/files/Report.downloaded"
