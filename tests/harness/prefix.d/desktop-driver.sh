# Window settings for the dialog tests. The settings file lies in the prefix
# folder, not on drive C:, so it is imported here by its Z: path. The desktop
# process reads the Graphics driver list when it starts, and wineboot started
# it before: start the prefix's server again so that the desktop (and every
# window) uses the list.
"$WINE" regedit /S "Z:$(printf '%s' "$LINTROP_PREFIX/test-settings.reg" | tr / '\\')" </dev/null >/dev/null 2>&1
"$WINESERVER" -k 2>/dev/null || true
"$WINESERVER" -p </dev/null >/dev/null 2>&1
"$WINE" cmd /c exit >/dev/null 2>&1
