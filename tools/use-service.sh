#!/bin/bash
# Points the component in a Wine prefix at a service:
#   tools/use-service.sh PREFIX EMULATOR_DIR      the endpoints of an emulator started
#                                                 with `emulator.py start --dir EMULATOR_DIR`
#   tools/use-service.sh PREFIX URL [SECURE_URL]  given endpoints
# Writes AltivoURL and AltivoURLSecure into HKCU\Software\Corvane\Lintrop.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 PREFIX (EMULATOR_DIR | URL [SECURE_URL])" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/loader.sh"
export WINEPREFIX=$(readlink -f "$1") WINEDEBUG=-all
[ -e "$WINEPREFIX/system.reg" ] || { echo "use-service: $1 is no Wine prefix (make install PREFIX=$1 first)" >&2; exit 1; }
if [ -d "$2" ]; then
    [ -e "$2/ports.json" ] || { echo "use-service: no $2/ports.json: is the emulator running?" >&2; exit 1; }
    read -r url secure < <(python3 -c 'import json, sys; p = json.load(open(sys.argv[1])); print(p["altivo_url"], p["altivo_url_secure"])' "$2/ports.json")
else
    url=$2
    secure=${3:-$2}
fi
key='HKCU\Software\Corvane\Lintrop'
"$(wine_loader x64)" reg add "$key" /v AltivoURL /t REG_SZ /d "$url" /f </dev/null >/dev/null
"$(wine_loader x64)" reg add "$key" /v AltivoURLSecure /t REG_SZ /d "$secure" /f </dev/null >/dev/null
echo "AltivoURL       = $url"
echo "AltivoURLSecure = $secure"
