#!/bin/sh
# A Wine program that wine-prefix.sh starts runs without address space randomisation: a 32-bit
# Wine process whose randomised layout took the address of Windows' shared user data ended with
# status 1 before the program ran. cmd prints a line and waits for one on its standard input;
# between the two the test reads the personality of cmd's process, which must have
# ADDR_NO_RANDOMIZE (0x0040000), then lets it end with 0.
# Usage: wine_layout_test.sh WINE_PREFIX_SH WINE_PREFIX
set -eu
script=$1
prefix=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/in" "$dir/out"
sh "$script" run "$prefix" cmd /c "echo ready& set /p line=" <"$dir/in" >"$dir/out" 2>"$dir/err" &
pid=$!
exec 3>"$dir/in" 4<"$dir/out"
first=
IFS= read -r first <&4 || true
personality=$(head -c 64 "/proc/$pid/personality" 2>/dev/null || echo unreadable)
echo done >&3
exec 3>&-
cat <&4 >/dev/null
status=0
wait "$pid" || status=$?
failed=0
if [ "$(printf '%s' "$first" | tr -d '\r')" != ready ] || [ $status != 0 ]; then
    echo "wine_layout_test: cmd ended with $status, its first line: $first" >&2
    cat "$dir/err" >&2
    failed=1
fi
case $personality in
unreadable | *[!0-9a-fA-F]* | "")
    echo "wine_layout_test: no personality read for cmd's process: $personality" >&2
    failed=1
    ;;
*)
    if [ $((0x$personality & 0x0040000)) = 0 ]; then
        echo "wine_layout_test: cmd's process runs with a randomised layout (personality $personality)" >&2
        failed=1
    fi
    ;;
esac
exit $failed
