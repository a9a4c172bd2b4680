#!/bin/sh
# make package-windows: BUILD_DIR/qusk-kit-windows-VERSION.zip, one folder
# qusk-kit-windows-VERSION/ holding the Windows programs given, README.md, docs/*.md and, in
# man/, the man page of each program given as plain text (NAME.1.txt: groff's UTF-8 text of
# the page the build made, without escape sequences or overstriking). The zip is made beside
# as NAME.zip.new and renamed, so a failed run leaves no half zip.
#
# Usage: windows-zip.sh SOURCE_DIR BUILD_DIR VERSION PROGRAM.exe...
set -eu
source_dir=$1
build_dir=$2
version=$3
shift 3

name=qusk-kit-windows-$version
stage=$build_dir/zip-stage
rm -rf "$stage"
mkdir -p "$stage/$name/docs" "$stage/$name/man"
for exe in "$@"; do
    cp "$exe" "$stage/$name/"
    page=$(basename "$exe" .exe)
    groff -t -man -Tutf8 -P -c -P -b -P -u "$build_dir/man/$page.1" >"$stage/$name/man/$page.1.txt"
done
cp "$source_dir/README.md" "$stage/$name/"
cp "$source_dir"/docs/*.md "$stage/$name/docs/"

zip_file=$build_dir/$name.zip
rm -f "$zip_file.new"
(cd "$stage" && zip -q -r -X "$zip_file.new" "$name")
mv "$zip_file.new" "$zip_file"
rm -rf "$stage"
echo "$zip_file"
