#!/bin/bash
# run_examples.sh on the small pages of fixtures/: what runs and how (good.md, good.1.scd),
# and what it reports (bad.md): the FILE:LINE of each failure with its command, status and
# output, a block stopped at its first failure, a block still running at its limit (2
# seconds here), the blocks it cannot run; and nothing it started is left running.
#
#   run_examples_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
runner=$source_dir/tests/docs/run_examples.sh
fixtures=$source_dir/tests/docs/fixtures
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

out=$(mktemp -d)
background=""
trap '[ -n "$background" ] && kill -KILL "$background" 2>/dev/null; rm -rf "$out"' EXIT
export FIXTURE_OUT=$out EXPECTED_QUSK=$build/qusk/qusk EXPECTED_QUSKLAB=$build/lab/qusklab
export RUN_EXAMPLES_BLOCK_SECONDS=2

# The line of a fixture that holds TEXT (the first).
line_of() { grep -n -F -- "$2" "$fixtures/$1" | head -n 1 | cut -d: -f1; }

# ---- pages whose examples all run ---------------------------------------------------------
report=$(bash "$runner" "$build" "$source_dir" "$fixtures/good.md" "$fixtures/good.1.scd" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "good.md and good.1.scd: status $status: $report"
for mark in first-block-ran second-block-ran indented-block-ran man-block-ran man-literal-block-ran; do
    [ -e "$out/$mark" ] || fail "no $mark: $report"
done
# The sleep the first block left in the background was stopped with the block (a zombie
# left for its new parent to reap counts as stopped).
background=$(cat "$out/background.pid" 2>/dev/null)
if [ -z "$background" ]; then
    fail "the background command did not start"
else
    stopped=0
    for _ in $(seq 1000); do
        state=$(awk '{print $3}' "/proc/$background/stat" 2>/dev/null)
        if [ -z "$state" ] || [ "$state" = Z ]; then
            stopped=1
            break
        fi
        sleep 0.01
    done
    [ "$stopped" -eq 1 ] || fail "the block's background sleep ($background) is still running"
fi

# ---- a page whose examples do not ---------------------------------------------------------
report=$(bash "$runner" "$build" "$source_dir" "$fixtures/bad.md" 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "bad.md: status $status"
bad=tests/docs/fixtures/bad.md # as the runner names it: from the source directory
expect_in_report() {
    printf '%s\n' "$report" | grep -q -F -x -- "$1" || fail "bad.md: no line '$1' in: $report"
}
expect_in_report "$bad:$(line_of bad.md '$ false'): \$ false"
expect_in_report "  exit status 1, expected 0; its output:"
expect_in_report "$bad:$(line_of bad.md 'some output'): \$ echo some output; true  # exit 3"
expect_in_report "  exit status 0, expected 3; its output:"
expect_in_report "  | some output"
expect_in_report "$bad:$(($(line_of bad.md 'goes on') + 1)): a command line goes on past the end of its block"
expect_in_report "$bad:$(($(line_of bad.md 'no command here') - 1)): a runnable block without a command line"
expect_in_report "$bad:$(line_of bad.md 'sleep 60'): still running after 2 seconds; its output:"
expect_in_report "$bad:$(($(line_of bad.md 'never closed') - 1)): the block that starts here has no closing fence"
expect_in_report "run_examples: 6 failure(s) in the examples"
printf '%s\n' "$report" | grep -q SHOULD-NOT-RUN && fail "bad.md: the block went on after its failure"

# ---- nothing to run ------------------------------------------------------------------------
printf '# No examples\n\n```console\n$ true\n```\n' >"$out/none.md"
report=$(bash "$runner" "$build" "$source_dir" "$out/none.md" 2>&1)
[ $? -eq 1 ] || fail "a page without a runnable block passed: $report"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "run_examples.sh runs and reports as it says"
