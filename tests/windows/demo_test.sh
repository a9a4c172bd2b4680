#!/bin/sh
# make demo-windows's tour against make demo's: scripts/demo.sh run with the Linux programs of
# BUILD and with the .exe programs of WINDOWS_BUILD under Wine (in the tests' prefix, whose
# wineserver runs), each on a fresh lab, ends with 0, writes nothing to standard error and
# prints the same text. One line differs by nature, the first: it names the lab's directory, in
# each run's own temporary directory (mktemp's TMPDIR/tmp.XXXXXXXXXX/lab); that name, and only
# there, is made LAB in both before they are compared.
# Usage: demo_test.sh DEMO_SH BUILD WINDOWS_BUILD WINE_PREFIX
set -eu
demo=$1
build=$2
windows=$3
prefix=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0

# run NAME ARGS...: the demo with ARGS, its temporary directory in $dir/NAME; its text in
# $dir/NAME.txt with the lab's directory in the first line made LAB.
run() {
    name=$1
    shift
    mkdir "$dir/$name"
    status=0
    TMPDIR=$dir/$name sh "$demo" "$@" </dev/null >"$dir/$name.out" 2>"$dir/$name.err" || status=$?
    if [ $status != 0 ] || [ -s "$dir/$name.err" ]; then
        echo "demo_test: the $name demo ended with $status, its standard error:" >&2
        cat "$dir/$name.err" >&2
        failed=1
    fi
    sed "1s|^\(A tour of the kit on a simulated lab in \)$dir/$name/tmp\.[A-Za-z0-9]\{10\}/lab: |\1LAB: |" \
        "$dir/$name.out" >"$dir/$name.txt"
}

run linux "$build"
run windows --wine-running "$prefix" "$windows"
if ! cmp -s "$dir/linux.txt" "$dir/windows.txt"; then
    echo "demo_test: the Linux and Windows demos print differently:" >&2
    diff "$dir/linux.txt" "$dir/windows.txt" >&2 || true
    failed=1
fi
exit $failed
