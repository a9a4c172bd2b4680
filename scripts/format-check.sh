#!/bin/sh
# Checks that every C++ source of the kit is laid out as .clang-format says (Debian's
# clang-format), and names each file that is not; `make format` lays them out.
# Usage: format-check.sh [SOURCE_DIR] [--fix]
set -eu
top=${1:-$(dirname "$0")/..}
cd "$top"
fix=${2:-}
if ! command -v clang-format >/dev/null 2>&1; then
    echo "format-check: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
if [ -d .git ] || [ -f .git ]; then
    files=$(git ls-files '*.cpp' '*.h')
else
    files=$(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
if [ "$fix" = --fix ]; then
    # shellcheck disable=SC2086 # one file a word: the tree's names hold no blanks
    clang-format -i $files
    exit 0
fi
bad=""
for f in $files; do
    clang-format "$f" | cmp -s - "$f" || bad="$bad $f"
done
if [ -n "$bad" ]; then
    echo "format-check: not laid out as .clang-format says (make format lays them out):" >&2
    for f in $bad; do echo "  $f" >&2; done
    exit 1
fi
echo "format-check: $(echo "$files" | wc -l) files laid out as .clang-format says"
