#!/bin/bash
# The Debian package that `make package` built: its control fields (name, version, dpkg's
# architecture, section, maintainer; Depends naming the package of every shared library a
# program links, libiscsi7 recommended), lintian (no error or warning; its informational tags
# shown), the copyright file and the changelog, then its contents, unpacked with dpkg-deb -x,
# by the install test's checks (tree_lib.sh). Prints the package's path at the end. Exits 0 when
# every check passed, 1 otherwise (a program not built, or a tool missing, is a failure here:
# a package is made whole).
#
# Usage: package_check.sh DEB_FILE SOURCE_DIR VERSION PROGRAM...
#   DEB_FILE    the package
#   SOURCE_DIR  the kit's sources
#   VERSION     the project's version
#   PROGRAM...  the programs whose targets the build has
set -u

here=$(cd "$(dirname "$0")" && pwd)
deb=${1:?usage: package_check.sh DEB_FILE SOURCE_DIR VERSION PROGRAM...}
source_dir=${2:?usage: package_check.sh DEB_FILE SOURCE_DIR VERSION PROGRAM...}
version=${3:?usage: package_check.sh DEB_FILE SOURCE_DIR VERSION PROGRAM...}
shift 3

say() { echo "package_check: $*"; }
source "$here/tree_lib.sh"

for tool in dpkg dpkg-deb dpkg-parsechangelog readelf ldd lintian; do
    if ! command -v $tool >/dev/null 2>&1; then
        say "FAILED: $tool is missing (scripts/install-deps.sh installs what this needs)."
        exit 1
    fi
done
if [ ! -f "$deb" ]; then
    say "FAILED: no package $deb"
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qusk-package.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
failures=0
fail() {
    say "FAILED: $*"
    failures=$((failures + 1))
}

# ---- the control fields ----
field() { dpkg-deb -f "$deb" "$1"; }
arch=$(dpkg --print-architecture)
for expected in "Package qusk-kit" "Version $version" "Architecture $arch" "Section utils"; do
    read -r name value <<<"$expected"
    [ "$(field "$name")" = "$value" ] || fail "$name is '$(field "$name")', not '$value'"
done
[[ $(field Maintainer) == *"<"*"@"*">" ]] || fail "Maintainer '$(field Maintainer)' has no address"
[ -n "$(field Description)" ] || fail "the package has no Description"
# A package name in a relation list: a whole entry, before its version or alternative.
has_relation() { tr ',|' '\n' <<<"$1" | sed 's/^ *//; s/[ (:].*//' | grep -qx "$2"; }
has_relation "$(field Recommends)" libiscsi7 || fail "Recommends '$(field Recommends)' lacks libiscsi7"

if ! dpkg-deb -x "$deb" "$work/root" 2>"$work/err"; then
    fail "dpkg-deb -x: $(cat "$work/err")"
    exit 1
fi

# Every shared library a program names (NEEDED) comes from a package that Depends lists; the
# packages are dpkg's owners of the files the loader picks here.
depends=$(field Depends)
say "Depends: $depends"
for program in "$work/root/usr/bin"/*; do
    for library in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        # "libX.so.N => /path/libX.so.N (address)", or the loader's "/path/ld-....so.N (address)"
        path=$(ldd "$program" | awk -v lib="$library" '
            $1 == lib && $2 == "=>" { print $3 }
            $1 ~ /^\// && substr($1, length($1) - length(lib)) == "/" lib { print $1 }')
        if [ -z "$path" ]; then
            fail "$(basename "$program"): $library is not found here"
            continue
        fi
        owner=$(dpkg -S "*/$library" 2>/dev/null | grep -F ": ${path%/*}/" | head -n 1)
        [ -n "$owner" ] || owner=$(dpkg -S "*/$library" 2>/dev/null | head -n 1)
        owner=${owner%%: *}
        owner=${owner%%:*}
        if [ -z "$owner" ]; then
            fail "$(basename "$program"): no package holds $library"
        elif ! has_relation "$depends" "$owner"; then
            fail "$(basename "$program") links $library ($owner), which Depends lacks"
        fi
    done
done

# ---- Debian's own checks: lintian, whose errors and warnings fail the package; its
# informational tags are shown, and fail nothing ----
if ! lintian -I --tag-display-limit 0 --fail-on error,warning "$deb" >"$work/lintian" 2>&1; then
    fail "lintian finds errors or warnings:"
fi
grep -vx "running with root privileges is not recommended!" "$work/lintian" | sed 's/^/    lintian: /'

# The copyright file is machine-readable, the changelog's latest entry the package's version.
doc=$work/root/usr/share/doc/qusk-kit
head -n 1 "$doc/copyright" 2>/dev/null |
    grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
    fail "usr/share/doc/qusk-kit/copyright is not in Debian's machine-readable format"
if ! gzip -dc "$doc/changelog.gz" >"$work/changelog" 2>/dev/null; then
    fail "usr/share/doc/qusk-kit/changelog.gz is missing or not gzip data"
elif [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>/dev/null)" != "$version" ]; then
    fail "the changelog's latest entry is not version $version"
fi

# ---- the contents: what the install test checks, from the package ----
CI=true tree_check "$work/root" "$source_dir" "$version" "$@"
failures=$((failures + tree_failures))

if [ "$failures" -gt 0 ]; then
    say "$failures checks of $deb failed"
    exit 1
fi
say "every check passed"
echo "package: $deb"
exit 0
