#!/bin/sh
# A Wine program run from a caller with its own TMPDIR (demo_test.sh gives the demo one) runs on
# the tests' wineserver: wine-prefix.sh gives it the TMPDIR the server was started with, so Wine
# makes no server directory of its own (TMPDIR/wine-XXXXXX) in the caller's, and starts no second
# server on the prefix. The program runs and ends with 0.
# Usage: wine_tmpdir_test.sh WINE_PREFIX_SH WINE_PREFIX
set -eu
script=$1
prefix=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/tmp"
failed=0
status=0
TMPDIR=$dir/tmp sh "$script" run "$prefix" cmd /c echo ran </dev/null >"$dir/out" 2>"$dir/err" ||
    status=$?
if [ $status != 0 ] || [ "$(tr -d '\r' <"$dir/out")" != ran ] || [ -s "$dir/err" ]; then
    echo "wine_tmpdir_test: cmd /c echo ran ended with $status, printed:" >&2
    cat "$dir/out" "$dir/err" >&2
    failed=1
fi
for server in "$dir"/tmp/wine-*; do
    if [ -e "$server" ]; then
        echo "wine_tmpdir_test: Wine made its server's directory in the caller's TMPDIR: $server" >&2
        failed=1
    fi
done
exit $failed
