#!/bin/sh
# The Wine tests' private prefix and server (tests/windows): `start PREFIX` makes the prefix once
# (wineboot --init, headless) unless it is there, starts a persistent wineserver for it and
# writes its pid in PREFIX.server; `stop PREFIX` stops that server by its pid (wineserver -k);
# `run PREFIX PROGRAM.exe ARGS...` runs a program under wine64 there, headless; `gtest PREFIX
# TEST.exe` runs a GoogleTest program so and passes only when it ended with 0 and said its
# tests passed (a program Wine cannot start ends with 0 too, having run nothing).
# The first Wine process's services inherit its standard streams, so one `wine cmd /c exit`
# with them on /dev/null runs before any test reads a Wine program through a pipe.
# Wine keeps its server's socket in a directory under TMPDIR (Debian's Wine: TMPDIR/wine-XXXXXX,
# its name in PREFIX/wineserver): a Wine process that sees another TMPDIR finds no server there
# and starts a second one on the same prefix, with its own services. So `start` writes the
# TMPDIR it runs with in PREFIX.tmpdir, and every Wine process here runs with that one.
# The prefix is 64-bit; with wine32 installed it runs 32-bit programs too (WoW64), from the
# 32-bit system files wineboot puts in syswow64. A prefix made before wine32 was installed has
# none, and `wineboot --update` adds none, so such a prefix is made again.
# Every Wine process here starts without address space randomisation (setarch -R): a 32-bit
# Wine process whose randomised layout put a mapping where Windows' shared user data must be
# (7FFE0000h) ended at once with status 1 ("failed to map the shared user data: c0000018",
# shown only with WINEDEBUG's err channel), some 3 in 4000 starts on a loaded machine. Where
# the system refuses the personality (a container's seccomp filter may), Wine runs as it is and
# the tests' wine_x86_64_layout case says so.
set -eu
action=$1
WINEPREFIX=$(realpath -m "$2")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ "$action" = start ]; then
    TMPDIR=$(realpath -m "${TMPDIR:-/tmp}")
    printf '%s\n' "$TMPDIR" >"$WINEPREFIX.tmpdir"
elif [ -f "$WINEPREFIX.tmpdir" ]; then
    TMPDIR=$(head -c 4096 "$WINEPREFIX.tmpdir")
fi
[ -z "${TMPDIR:-}" ] || export TMPDIR
WINESERVER=/usr/lib/wine/wineserver64
WINE64=/usr/lib/wine/wine64
WINE32=/usr/lib/wine/wine
fixed="setarch -R"
$fixed true 2>/dev/null || fixed=""

# Whether the prefix is there, with its 32-bit side when wine32 is installed.
prefix_made() {
    [ -f "$WINEPREFIX/system.reg" ] || return 1
    [ ! -x "$WINE32" ] || [ -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]
}

case $action in
start)
    if ! prefix_made; then
        rm -rf "$WINEPREFIX"
        $fixed "$WINE64" wineboot --init </dev/null >/dev/null 2>&1
        "$WINESERVER" -w
    fi
    "$WINESERVER" -f -p </dev/null >/dev/null 2>&1 &
    echo $! >"$WINEPREFIX.server"
    $fixed "$WINE64" cmd /c exit </dev/null >/dev/null 2>&1
    ;;
stop)
    if [ -f "$WINEPREFIX.server" ]; then
        "$WINESERVER" -k || true
        pid=$(cat "$WINEPREFIX.server")
        kill "$pid" 2>/dev/null || true
        rm -f "$WINEPREFIX.server" "$WINEPREFIX.tmpdir"
    fi
    ;;
run)
    shift 2
    exec $fixed "$WINE64" "$@"
    ;;
gtest)
    out=$(mktemp)
    trap 'rm -f "$out"' EXIT
    status=0
    $fixed "$WINE64" "$3" </dev/null >"$out" 2>&1 || status=$?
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
