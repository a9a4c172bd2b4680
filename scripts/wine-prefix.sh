#!/bin/sh
# The Wine tests' private prefix and server (tests/windows): `start PREFIX` makes the prefix once
# (wineboot --init, headless) unless it is there, starts a persistent wineserver for it and
# writes its pid in PREFIX.server; `stop PREFIX` stops that server by its pid (wineserver -k);
# `run PREFIX PROGRAM.exe ARGS...` runs a program under wine64 there, headless; `gtest PREFIX
# TEST.exe` runs a GoogleTest program so and passes only when it ended with 0 and said its
# tests passed (a program Wine cannot start ends with 0 too, having run nothing).
# The first Wine process's services inherit its standard streams, so one `wine cmd /c exit`
# with them on /dev/null runs before any test reads a Wine program through a pipe.
set -eu
action=$1
WINEPREFIX=$(realpath -m "$2")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
WINESERVER=/usr/lib/wine/wineserver64
WINE64=/usr/lib/wine/wine64

case $action in
start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        rm -rf "$WINEPREFIX"
        "$WINE64" wineboot --init </dev/null >/dev/null 2>&1
        "$WINESERVER" -w
    fi
    "$WINESERVER" -f -p </dev/null >/dev/null 2>&1 &
    echo $! >"$WINEPREFIX.server"
    "$WINE64" cmd /c exit </dev/null >/dev/null 2>&1
    ;;
stop)
    if [ -f "$WINEPREFIX.server" ]; then
        "$WINESERVER" -k || true
        pid=$(cat "$WINEPREFIX.server")
        kill "$pid" 2>/dev/null || true
        rm -f "$WINEPREFIX.server"
    fi
    ;;
run)
    shift 2
    exec "$WINE64" "$@"
    ;;
gtest)
    out=$(mktemp)
    trap 'rm -f "$out"' EXIT
    status=0
    "$WINE64" "$3" </dev/null >"$out" 2>&1 || status=$?
    cat "$out"
    if [ $status != 0 ] || ! grep -q '^\[  PASSED  \] [0-9]* tests\?\.' "$out" ||
        grep -q '^\[  FAILED  \]' "$out"; then
        echo "wine-prefix.sh: $3 ended with $status, its tests not all passed" >&2
        exit 1
    fi
    ;;
*)
    echo "usage: wine-prefix.sh start|stop|run|gtest PREFIX [PROGRAM ARGS...]" >&2
    exit 2
    ;;
esac
