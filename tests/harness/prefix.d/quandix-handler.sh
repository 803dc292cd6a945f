# The file type handler component goes beside the product and is registered
# like it.
if [ -e "$build/handler/QuandixHandler.dll" ]; then
    mkdir -p "$LINTROP_PREFIX/drive_c/lintrop"
    cp "$build/handler/QuandixHandler.dll" "$LINTROP_PREFIX/drive_c/lintrop/"
    "$(wine_loader "$arch")" regsvr32 /s 'C:\lintrop\QuandixHandler.dll' </dev/null >/dev/null 2>&1
else
    echo "prefix: $build/handler/QuandixHandler.dll not built; the file type handler is not registered" >&2
fi
