#!/bin/sh
# A short tour of the kit on sample controller records. Usage: scripts/demo.sh BUILD_DIR
set -eu
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
PATH="$build/quskdump:$build/trvxsize:$PATH"
export PATH

# Each step prints its command line, then runs it.
run() {
    printf '\n$ %s\n' "$1"
    sh -c "$1"
}

examples=$(cd "$(dirname "$0")/../examples" && pwd)
"$build/examples/make_samples" "$work"
cp "$examples/drives.txt" "$work"
cd "$work"
echo "Sample records of a controller with a RAID 5 and a RAID 1 system drive:"
run "quskdump < enq.bin"
run "quskdump -hd -sd -pd -lb < rdfull.bin"
run "quskdump < egeteci.bin"

echo
echo "A drive size file in the NEB and PELOV formats, translated for the controller's tools:"
run "cat drives.txt"
run "trvxsize < drives.txt"
