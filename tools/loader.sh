# Sourced by the install, the package build and the test harness: wine_loader ARCH prints the Wine loader that
# runs Windows programs of that architecture (x64: wine64; x86: Debian's wine,
# which runs the 32-bit loader of wine32:i386). $WINE, when set, wins for x64,
# $WINE32 for x86.
wine_loader() {
    case "$1" in
    x86) echo "${WINE32:-$(command -v wine || echo /usr/lib/wine/wine)}" ;;
    *)   echo "${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}" ;;
    esac
}
