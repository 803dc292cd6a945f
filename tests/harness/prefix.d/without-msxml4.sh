# With $LINTROP_WITHOUT_MSXML4 set, the prefix is made the way Windows 10 and
# 11 are: MSXML 3.0 and 6.0, no MSXML 4.0 (Wine has all three). Its classes,
# ProgIDs and type library go from both registry views, its DLL files go, and
# the DLL is disabled, so that nothing can load it. Runs before the builds are
# registered: their registration sees the machine as a user's.
if [ -n "${LINTROP_WITHOUT_MSXML4:-}" ]; then
    # The registry is edited in its files, with the server (which holds it) stopped.
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w 2>/dev/null || true
    python3 "$here/prefix.d/remove-msxml4.py" "$LINTROP_PREFIX" >/dev/null
    rm -f "$LINTROP_PREFIX/drive_c/windows/system32/msxml4.dll" "$LINTROP_PREFIX/drive_c/windows/syswow64/msxml4.dll"
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    "$WINE" reg add 'HKCU\Software\Wine\DllOverrides' /v msxml4 /d '' /f </dev/null >/dev/null 2>&1
    "$WINE" cmd /c exit >/dev/null 2>&1
fi
