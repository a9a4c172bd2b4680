#!/bin/sh
# The repeat loop against a lab disk, set against a plain pread/pwrite loop on the same
# backing file; then the same loops on the controller's system drives, whose data lives on
# their member disks. Usage: bench/loop_bench.sh BUILD_DIR [COUNT [RAID_COUNT]]
set -eu
build=$(cd "${1:-build}" && pwd)
count=${2:-200000}
raid_count=${3:-$count}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lab="$work/lab"
qusk="$build/qusk/qusk"
qusklab="$build/lab/qusklab"
plain="$build/bench/plain_file_loop"
cd "$work"

"$qusklab" --lab "$lab" create
export QUSK_LAB="$lab"
# The first command creates the disk's backing file at its full size.
"$qusk" 1000 -tur
disk=$(ls "$lab"/disks/*1-0-0-0*.img 2>/dev/null | head -n 1)
[ -n "$disk" ] || { echo "loop_bench: no backing file for the disk at 1000 in $lab/disks" >&2; exit 1; }

now() { date +%s%N; }

# Runs a loop of COUNT commands (or of the count in $loops) and prints its nanoseconds per
# command.
per_command() {
    start=$(now)
    "$@" > /dev/null
    end=$(now)
    echo $(( (end - start) / ${loops:-$count} ))
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

report() {
    name=$1; ns=$2; base=$3
    printf '%-44s %8d ns/command  %6s x plain\n' "$name" "$ns" "$(ratio "$ns" "$base")"
}

# The same, with the goal beside the ratio.
report_goal() {
    name=$1; ns=$2; base=$3; goal=$4
    printf '%-44s %8d ns/command  %6s x plain (goal %s)\n' "$name" "$ns" \
        "$(ratio "$ns" "$base")" "$goal"
}

echo "loop of $count commands of 8 blocks, LBA stepping by 8, on the lab disk 1000"
# An untimed pass first, so that every timed loop finds the file's blocks allocated and cached.
"$plain" "$disk" write "$count" 8 8
"$plain" "$disk" read "$count" 8 8
plain_read=$(per_command "$plain" "$disk" read "$count" 8 8)
plain_write=$(per_command "$plain" "$disk" write "$count" 8 8)
printf '%-44s %8d ns/command\n' "plain pread loop" "$plain_read"
printf '%-44s %8d ns/command\n' "plain pwrite loop" "$plain_write"

"$qusklab" --lab "$lab" trace on
report "qusk -r 0 8 -inc 8, trace on" "$(per_command "$qusk" 1000 -r 0 8 -n "$count" -inc 8)" "$plain_read"
report "qusk -w 0 8 -p X -inc 8, trace on" "$(per_command "$qusk" 1000 -w 0 8 -p X -n "$count" -inc 8)" "$plain_write"
lines=$("$qusklab" --lab "$lab" trace | wc -l)
"$qusklab" --lab "$lab" trace clear
"$qusklab" --lab "$lab" trace off
report "qusk -r 0 8 -inc 8, trace off" "$(per_command "$qusk" 1000 -r 0 8 -n "$count" -inc 8)" "$plain_read"
report "qusk -w 0 8 -p X -inc 8, trace off" "$(per_command "$qusk" 1000 -w 0 8 -p X -n "$count" -inc 8)" "$plain_write"
echo "trace lines kept with tracing on (the trace keeps its last 16 to 32 MiB): $lines"

# The cost per command must not grow with the number of commands: a run ten times as long
# costs the same per command.
short=$((count / 10))
start=$(now); "$qusk" 1000 -r 0 8 -n "$short" -inc 8 > /dev/null; end=$(now)
short_ns=$(( (end - start) / short ))
printf '%-44s %8d ns/command (%d commands)\n' "qusk -r, trace off, a tenth as many" "$short_ns" "$short"

# The loop statistics: the same loop measured (-statsjson: the histogram and the series over
# time, nothing allocated per command) and unmeasured, then with the latency log as well (a
# line per command into its file): five rounds of the three in turn, the best of each, so that
# a busy moment of the machine falls on all three alike.
cost() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f%%", (a - b) * 100 / b }'; }
least() { if [ -z "$1" ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }
bare=; measured=; logged=
for round in 1 2 3 4 5; do
    bare=$(least "$bare" "$(per_command "$qusk" 1000 -r 0 8 -n "$count" -inc 8)")
    measured=$(least "$measured" \
        "$(per_command "$qusk" 1000 -r 0 8 -n "$count" -inc 8 -statsjson "$work/stats.json")")
    logged=$(least "$logged" "$(per_command "$qusk" 1000 -r 0 8 -n "$count" -inc 8 \
        -statsjson "$work/stats.json" -latlog "$work/lat.log")")
done
printf '%-44s %8d ns/command (best of 5)\n' "qusk -r, trace off" "$bare"
printf '%-44s %8d ns/command  %6s per command (goal under +5%%)\n' \
    "qusk -r, trace off, -statsjson" "$measured" "$(cost "$measured" "$bare")"
printf '%-44s %8d ns/command  %6s per command\n' \
    "qusk -r, trace off, -statsjson -latlog" "$logged" "$(cost "$logged" "$bare")"

# The system drives: drive 0 (e:) is RAID 5 over 4 disks, drive 1 (f:) RAID 1 over 2. qusk
# takes drive letters only with SYSTEMDRIVE set. Each loop gets an untimed pass first (the
# write's pass allocates the member files' blocks, so the reads find them on a warm file);
# the baseline is the plain loop above, same I/O of 8 blocks.
export SYSTEMDRIVE=C:
loops=$raid_count
"$qusklab" --lab "$lab" trace off
echo
echo "loop of $raid_count commands of 8 blocks, LBA stepping by 8, on the system drives, trace off"
"$qusk" e: -w 0 8 -p X -n "$raid_count" -inc 8
"$qusk" e: -r 0 8 -n "$raid_count" -inc 8 > /dev/null
report_goal "RAID 5 e: qusk -r 0 8 -inc 8" \
    "$(per_command "$qusk" e: -r 0 8 -n "$raid_count" -inc 8)" "$plain_read" 1.5
report_goal "RAID 5 e: qusk -w 0 8 -p X -inc 8" \
    "$(per_command "$qusk" e: -w 0 8 -p X -n "$raid_count" -inc 8)" "$plain_write" 4.5
"$qusk" f: -w 0 8 -p X -n "$raid_count" -inc 8
report_goal "RAID 1 f: qusk -w 0 8 -p X -inc 8" \
    "$(per_command "$qusk" f: -w 0 8 -p X -n "$raid_count" -inc 8)" "$plain_write" 2.5
# Member 0:1 dies: a quarter of the reads make their blocks from the other three members.
"$qusk" 0000 -vu startdev 0 1 0
"$qusk" e: -r 0 8 -n "$raid_count" -inc 8 > /dev/null
report_goal "RAID 5 e: qusk -r 0 8 -inc 8, 0:1 dead" \
    "$(per_command "$qusk" e: -r 0 8 -n "$raid_count" -inc 8)" "$plain_read" 5
