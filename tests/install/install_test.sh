#!/bin/bash
# The kit installed: `cmake --install BUILD --prefix /usr` into a temporary DESTDIR, then the
# tree's checks (tree_lib.sh): every program's help from DESTDIR/usr/bin, every man page
# rendered without a warning, the bash completion, the documentation and the examples, and
# nothing else. Exits 0 when every check passed, 77 when something could not be checked (a
# program not built yet, man missing; outside CI), 1 otherwise.
#
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION PROGRAM...
#   CMAKE       the cmake that configured the build
#   BUILD_DIR   the configured and built tree to install
#   SOURCE_DIR  the kit's sources
#   VERSION     the project's version
#   PROGRAM...  the programs whose targets the build has (empty arguments are passed over)
set -u

here=$(cd "$(dirname "$0")" && pwd)
cmake=${1:?usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION PROGRAM...}
build=${2:?usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION PROGRAM...}
source_dir=${3:?usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION PROGRAM...}
version=${4:?usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION PROGRAM...}
shift 4
SKIP=77

say() { echo "install_test: $*"; }
source "$here/tree_lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/qusk-install.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

if ! DESTDIR=$work/root "$cmake" --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
    say "FAILED: cmake --install $build --prefix /usr:"
    sed 's/^/    /' "$work/install.log"
    exit 1
fi
say "installed $(grep -c '^-- Installing' "$work/install.log") files into DESTDIR/usr"

tree_check "$work/root" "$source_dir" "$version" "$@"
if [ "$tree_failures" -gt 0 ]; then
    say "$tree_failures checks failed"
    exit 1
fi
if [ ${#tree_skipped[@]} -gt 0 ]; then
    say "SKIPPED in part: what is marked \"not checked\" above."
    exit $SKIP
fi
say "every check passed"
exit 0
