#!/bin/sh
# The zip of make package-windows (scripts/windows-zip.sh): its one folder holds each program
# given as a Windows executable of the build's machine, and no other, README.md, every page of
# docs/, and each program's man page as plain text (its NAME section, UTF-8 text without
# escape sequences, backspaces or other control characters). Every program the build made
# (each .exe in a folder of BUILD_DIR, such as qusk/qusk.exe or lab/qusklab.exe; the unit
# tests lie a level deeper, in tests/ROOM/) must be one given. Exits 0 when every check passed, 1 otherwise.
#
# Usage: windows_zip_check.sh ZIP_FILE SOURCE_DIR BUILD_DIR VERSION MACHINE PROGRAM...
#   MACHINE  what file(1) says of the programs: "x86-64" or "Intel 80386"
set -u
zip_file=$1
source_dir=$2
build_dir=$3
version=$4
machine=$5
shift 5

failed=0
fail() {
    echo "windows_zip_check: FAILED: $*"
    failed=1
}
name=qusk-kit-windows-$version
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
if ! unzip -q "$zip_file" -d "$unpacked"; then
    fail "$zip_file does not unzip"
    exit 1
fi
[ "$(ls "$unpacked")" = "$name" ] || fail "the zip holds $(ls "$unpacked"), not the one folder $name"
top=$unpacked/$name

for program in "$@"; do
    kind=$(file -b "$top/$program.exe")
    case $kind in
    "PE32"*"console"*"$machine"*) ;;
    *) fail "$program.exe is $kind" ;;
    esac
    page=$top/man/$program.1.txt
    if [ ! -s "$page" ]; then
        fail "man/$program.1.txt is missing or empty"
        continue
    fi
    grep -q "^NAME" "$page" || fail "man/$program.1.txt has no NAME section"
    grep -q "^ *$program - " "$page" || fail "man/$program.1.txt does not name $program"
    if LC_ALL=C grep -q "$(printf '[\001-\010\013-\037\177]')" "$page"; then
        fail "man/$program.1.txt holds escape sequences, backspaces or other control characters"
    fi
    iconv -f UTF-8 -t UTF-8 "$page" >/dev/null 2>&1 || fail "man/$program.1.txt is not UTF-8 text"
done
given=" $* "
for exe in "$build_dir"/*/*.exe; do
    [ -f "$exe" ] || continue
    program=$(basename "$exe" .exe)
    case $given in
    *" $program "*) ;;
    *) fail "the build made $program.exe, which the zip does not hold" ;;
    esac
done
for exe in "$top"/*.exe; do
    [ -f "$exe" ] || continue
    case $given in
    *" $(basename "$exe" .exe) "*) ;;
    *) fail "the zip holds $(basename "$exe"), which is not one of its programs" ;;
    esac
done
cmp -s "$source_dir/README.md" "$top/README.md" || fail "README.md is not the kit's"
for doc in "$source_dir"/docs/*.md; do
    cmp -s "$doc" "$top/docs/$(basename "$doc")" || fail "docs/$(basename "$doc") is not the kit's"
done
[ "$(ls "$top/docs" | wc -l)" = "$(ls "$source_dir"/docs/*.md | wc -l)" ] ||
    fail "docs/ holds other files than the kit's pages"

[ $failed = 0 ] && echo "windows_zip_check: $zip_file"
exit $failed
