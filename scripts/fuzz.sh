#!/bin/sh
# Runs every libFuzzer harness of a QUSK_FUZZ build for a set time, each from its own seeds
# and the inputs kept in fuzz/corpus/NAME, with a working corpus in BUILD_DIR/corpus/NAME.
# An input that makes a harness fail is left in BUILD_DIR/crashes/NAME; copy it into
# fuzz/corpus/NAME so that `make test` replays it from then on.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -eu
build=$(cd "$1" && pwd)
seconds=$2
kept=$(cd "$(dirname "$0")/../fuzz" && pwd)/corpus
failed=""
for fuzzer in "$build"/fuzz/*_fuzzer; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer" _fuzzer)
    corpus=$build/corpus/$name crashes=$build/crashes/$name
    rm -rf "$crashes"
    mkdir -p "$corpus" "$crashes"
    QUSK_FUZZ_SEEDS=$corpus "$fuzzer" 2>/dev/null || true # (seeds already there are kept)
    echo "fuzz: $name for $seconds s"
    set -- "$corpus"
    [ -d "$kept/$name" ] && set -- "$corpus" "$kept/$name"
    # (-close_fd_mask=3: what the programs print goes nowhere; libFuzzer reports on its own.)
    if ! "$fuzzer" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 -close_fd_mask=3 \
        -artifact_prefix="$crashes/" "$@" >"$build/$name.log" 2>&1; then
        failed="$failed $name"
        tail -n 30 "$build/$name.log"
    fi
    grep -a -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$name.log" |
        sed "s/^/fuzz: $name: /"
done
if [ -n "$failed" ]; then
    echo "fuzz: FAILED:$failed (inputs in $build/crashes/)"
    exit 1
fi
echo "fuzz: every harness ran clean"
