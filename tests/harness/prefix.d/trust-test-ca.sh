# The test service's CA goes into the current user's Root store, so that
# WinInet checks the service's certificate for real. The CA is made here when
# the service has not made it yet (the service signs with the same one).
if [ -e "$build/tools/trustca.exe" ]; then
    python3 "$here/../service/service.py" certs "$build"
    "$(wine_loader "$arch")" "$build/tools/trustca.exe" "Z:$build/service/certs/ca.der" </dev/null >/dev/null
else
    echo "prefix: $build/tools/trustca.exe not built; the test CA is not trusted" >&2
fi
