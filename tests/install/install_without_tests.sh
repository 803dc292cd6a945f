#!/bin/bash
# The user's install takes nothing from tests/: from a copy of the tree that
# has no tests/ folder, the emulator makes its test CA, tools/install-prefix.sh
# installs both builds into a fresh prefix and trusts that CA, the component's
# class is registered in both registry views, and installer/build-msi.sh makes
# the package; `make install` and `make msi` name nothing under tests/.
# Needs both builds: LINTROP_BUILD and LINTROP_PEER_BUILD.
set -euo pipefail
: "${LINTROP_BUILD:?}" "${LINTROP_PEER_BUILD:?}"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
builds=$(dirname "$LINTROP_BUILD")
work="$LINTROP_BUILD/install-test/without-tests"
fail() { echo "FAIL: $*" >&2; exit 1; }
wineserver="${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}"
finish() { [ -n "${WINEPREFIX:-}" ] && "$wineserver" -k 2>/dev/null || true; }
trap finish EXIT
rm -rf "$work"
mkdir -p "$work/tree"

# What a user's checkout needs for the install, without tests/.
for part in tools emulator installer resources; do
    cp -r "$root/$part" "$work/tree/"
done
[ ! -e "$work/tree/tests" ] || fail "the copy holds tests/"

for target in install msi; do
    # -n: the recipe as make would run it, nothing run.
    recipe=$(make -n -C "$root" "$target" PREFIX="$work/unused" TEST_CA=1 BUILD="$builds")
    if echo "$recipe" | grep -E '(^|[[:space:]"=])(\./)?tests/|/tests/' >/dev/null; then
        fail "make $target names tests/: $(echo "$recipe" | grep -E '(^|[[:space:]"=])(\./)?tests/|/tests/' | head -n3)"
    fi
done

python3 "$work/tree/emulator/emulator.py" certs --cert-dir "$work/certs" || fail "the emulator made no test CA"
[ -s "$work/certs/ca.der" ] || fail "no ca.der in $work/certs"

export WINEPREFIX="$work/prefix" WINEDEBUG=-all
"$work/tree/tools/install-prefix.sh" "$WINEPREFIX" --build "$builds" --trust-ca "$work/certs/ca.der" \
    >"$work/install.out" 2>&1 || { cat "$work/install.out" >&2; fail "install-prefix.sh failed outside the tree's tests/"; }

. "$work/tree/tools/loader.sh"
# The class in each registry view.
for arch in x64 x86; do
    got=$("$(wine_loader "$arch")" reg query 'HKCR\Lintrop.AltivoClient_1_0_2.1\CLSID' /ve </dev/null 2>/dev/null |
          tr -d '\r' | sed -n 's/.*REG_SZ *//p') || got=""
    [ -n "$got" ] || fail "the $arch view has no class for Lintrop.AltivoClient_1_0_2.1"
done
# The CA in the current user's Root store: a key named by its SHA-1 thumbprint.
thumb=$(openssl x509 -inform der -in "$work/certs/ca.der" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
"$(wine_loader x64)" reg query "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb" \
    </dev/null >/dev/null 2>&1 || fail "the test CA ($thumb) is not in the Root store"
"$wineserver" -k 2>/dev/null || true

"$work/tree/installer/build-msi.sh" "$builds" "$work/Lintrop.msi" >"$work/msi.out" 2>&1 ||
    { cat "$work/msi.out" >&2; fail "build-msi.sh failed outside the tree's tests/"; }
[ -s "$work/Lintrop.msi" ] || fail "no package"
rm -rf "$work"
echo "install_without_tests: passed"
