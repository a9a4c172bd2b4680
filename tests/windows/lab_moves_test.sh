#!/bin/sh
# A lab moves between the platforms: one the Linux qusklab makes is shown alike by qusklab.exe
# under Wine, and takes a fault and a setting from it that the Linux qusklab then shows; one
# qusklab.exe makes is shown alike by the Linux qusklab, and back. "Alike": the same text, the
# Windows program's CR LF line ends made LF.
# Usage: lab_moves_test.sh QUSKLAB QUSKLAB_EXE WINE_PREFIX_SCRIPT PREFIX
set -eu
qusklab=$1
exe=$2
wine="sh $3 run $4"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

linux() { "$qusklab" --lab "$lab" "$@"; }
windows() { $wine "$exe" --lab "$lab" "$@" </dev/null | tr -d '\r'; }
same() { # what: the two programs' show of the lab, alike
    linux show >"$dir/linux.txt"
    windows show >"$dir/windows.txt"
    if ! cmp -s "$dir/linux.txt" "$dir/windows.txt"; then
        echo "lab_moves_test: $1: the Linux and Windows qusklab show the lab differently:" >&2
        diff "$dir/linux.txt" "$dir/windows.txt" >&2 || true
        failed=1
    fi
}
has() { # line file: the file holds the line
    if ! grep -qxF -- "$1" "$2"; then
        echo "lab_moves_test: no line '$1' in:" >&2
        cat "$2" >&2
        failed=1
    fi
}

# Made on Linux, read and changed on Windows, read back on Linux.
lab=$dir/from-linux
linux create
same "made by Linux"
windows fault 1:0:0:0 busy
windows trace off
linux show >"$dir/back.txt"
has "  device 1:0:0:0: BUSY, until cleared" "$dir/back.txt"
has "Tracing: off" "$dir/back.txt"
same "changed by Windows"

# Made on Windows, read and changed on Linux, read back on Windows.
lab=$dir/from-windows
windows create
same "made by Windows"
linux fault 1:0:5:0 ua 2
windows show >"$dir/back.txt"
has "  device 1:0:5:0: unit attention (sense key 6, 29h/00h), 2 more times" "$dir/back.txt"
same "changed by Linux"

exit $failed
