#!/bin/sh
# The VM benchmark inside its guest (busybox sh, run by the guest's /init in place of the
# VM test's checks). On the one virtio-scsi disk, times qusk through a host handle (the
# HBT[t]L name) and through phy0 against sg_turs and sg_dd on the disk's generic node: the
# cost per command (the slope between a run of one command and a run of N) and the start-up
# (a run of one command, averaged over several). Each round measures every case once, one
# after the other, so that a round's figures share the emulator's pace of the moment.
# Prints "@@QVM-BENCH ROUND NAME NANOSECONDS" lines; the host works out medians and ratios.
qvm_bench_n=2000 qvm_bench_rounds=7 qvm_bench_startups=20
for word in $(cat /proc/cmdline); do
    case $word in
    qvm_bench_n=* | qvm_bench_rounds=* | qvm_bench_startups=*) eval "${word%%=*}=\${word#*=}" ;;
    esac
done
n=$qvm_bench_n rounds=$qvm_bench_rounds startups=$qvm_bench_startups

timed() { /usr/local/bin/run_timed "$@"; }

set -- $(sg_map -i -x 2>/dev/null | awk '$6 == 0 { sub(/^\/dev\//, "", $1); print $1, $2, $3, $4, $5; exit }')
if [ $# -lt 5 ]; then
    echo "@@QVM-BENCH-FAILED no disk"
    exit 0
fi
sg=$1 port=$(printf '%d%x%x%x' "$2" "$3" "$4" "$5")
qusk=$(command -v qusk) sg_turs=$(command -v sg_turs) sg_dd=$(command -v sg_dd)
blocks=$((n * 8))

# slope ROUND NAME ONE_RUN... -- N_RUN...: (time of the run of N - time of the run of one) /
# (N - 1).
slope() {
    round=$1 name=$2
    shift 2
    one=""
    while [ "$1" != -- ]; do one="$one $1"; shift; done
    shift
    t1=$(timed 1 $one) || { echo "@@QVM-BENCH-FAILED $name: $one"; return; }
    tn=$(timed 1 "$@") || { echo "@@QVM-BENCH-FAILED $name: $*"; return; }
    echo "@@QVM-BENCH $round $name.per_command $(((tn - t1) / (n - 1)))"
}

# startup ROUND NAME COMMAND...: the mean time of a run of one command.
startup() {
    round=$1 name=$2
    shift 2
    t=$(timed "$startups" "$@") || { echo "@@QVM-BENCH-FAILED $name: $*"; return; }
    echo "@@QVM-BENCH $round $name.startup $((t / startups))"
}

# Warm: every program loaded once, the disk's blocks read once.
timed 1 "$sg_dd" if="/dev/$sg" of=/dev/null bs=512 bpt=8 count=$blocks >/dev/null 2>&1
for name in "$port" phy0; do timed 1 "$qusk" "$name" -tur >/dev/null 2>&1; done

r=1
while [ $r -le "$rounds" ]; do
    slope $r sg_turs "$sg_turs" "/dev/$sg" -- "$sg_turs" -n "$n" "/dev/$sg"
    slope $r qusk_host_tur "$qusk" "$port" -tur -- "$qusk" "$port" -tur -n "$n"
    slope $r qusk_phy_tur "$qusk" phy0 -tur -- "$qusk" phy0 -tur -n "$n"
    slope $r sg_dd "$sg_dd" if="/dev/$sg" of=/dev/null bs=512 bpt=8 count=8 -- \
        "$sg_dd" if="/dev/$sg" of=/dev/null bs=512 bpt=8 count=$blocks
    slope $r qusk_host_read "$qusk" "$port" -r 0 8 -inc 8 -- "$qusk" "$port" -r 0 8 -inc 8 -n "$n"
    slope $r qusk_phy_read "$qusk" phy0 -r 0 8 -inc 8 -- "$qusk" phy0 -r 0 8 -inc 8 -n "$n"
    startup $r sg_turs "$sg_turs" "/dev/$sg"
    startup $r qusk_host_tur "$qusk" "$port" -tur
    startup $r qusk_phy_tur "$qusk" phy0 -tur
    r=$((r + 1))
done
echo "@@QVM-SUMMARY pass=1 fail=0"
