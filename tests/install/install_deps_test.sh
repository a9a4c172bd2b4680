#!/bin/bash
# scripts/install-deps.sh --build: its packages are among those of the default (make test's),
# and they hold what the build found of its tools, headers and libraries (the build's
# CMakeCache.txt): each file's package, as dpkg knows its owner (a symbolic link followed to
# the first file a package holds), is in the --build list. Run with --dry-run: nothing is
# installed. Exits 0 when every check passed, 1 otherwise.
#
# Usage: install_deps_test.sh SOURCE_DIR BUILD_DIR
set -u
source_dir=${1:?usage: install_deps_test.sh SOURCE_DIR BUILD_DIR}
build=${2:?usage: install_deps_test.sh SOURCE_DIR BUILD_DIR}
script=$source_dir/scripts/install-deps.sh
failures=0
fail() {
    echo "install_deps_test: FAILED: $*"
    failures=$((failures + 1))
}

build_list=$(sh "$script" --build --dry-run) || fail "install-deps.sh --build --dry-run failed"
full_list=$(sh "$script" --dry-run) || fail "install-deps.sh --dry-run failed"
[ -n "$build_list" ] || fail "install-deps.sh --build --dry-run names no package"
for p in $build_list; do
    grep -qx -- "$p" <<<"$full_list" || fail "$p is installed by --build but not by default"
done

# What the build found, from its cache: a file, or a directory and the file it was found by.
BUILD_NEEDS=(
    "CMAKE_CXX_COMPILER"
    "CMAKE_MAKE_PROGRAM"
    "CMAKE_COMMAND"
    "SCDOC"
    "QUSK_LIBISCSI_INCLUDE iscsi/iscsi.h"
    "SGUTILS2_INCLUDE_DIR scsi/sg_lib.h"
    "SGUTILS2_LIBRARY"
    "nlohmann_json_DIR nlohmann_jsonConfig.cmake"
)

# The package that holds FILE, following its symbolic links; nothing when none does.
owner_of() {
    local path=$1 owner hops=0
    while [ $hops -lt 10 ]; do
        owner=$(dpkg -S "$path" 2>/dev/null | head -n 1)
        if [ -n "$owner" ]; then
            owner=${owner%%: *}
            echo "${owner%%:*}"
            return
        fi
        [ -L "$path" ] || return
        local target
        target=$(readlink "$path")
        [[ $target == /* ]] || target=$(dirname "$path")/$target
        path=$target
        hops=$((hops + 1))
    done
}

for entry in "${BUILD_NEEDS[@]}"; do
    read -r variable file <<<"$entry"
    value=$(sed -n "s/^$variable:[A-Z]*=//p" "$build/CMakeCache.txt")
    if [ -z "$value" ]; then
        fail "the build's cache has no $variable"
        continue
    fi
    [ -n "${file:-}" ] && value=$value/$file
    owner=$(owner_of "$value")
    if [ -z "$owner" ]; then
        fail "$variable: no package holds $value"
    elif ! grep -qx -- "$owner" <<<"$build_list"; then
        fail "$variable: $value is in $owner, which install-deps.sh --build does not install"
    fi
done

if [ "$failures" -gt 0 ]; then
    echo "install_deps_test: $failures checks failed"
    exit 1
fi
echo "install_deps_test: --build installs $(wc -w <<<"$build_list") of $(wc -w <<<"$full_list") packages, make build's among them"
exit 0
