#!/bin/bash
# qusk over iSCSI against libiscsi's own iscsi-perf and a bare libiscsi loop, on a tgtd
# target on the loopback address (tests/iscsi/target_lib.sh starts it; tgtd needs root).
# Times, per command, qusk's 8-block read loop (`-r 0 8 -inc 8`) and TEST UNIT READY loop
# (`-tur`) against bench/iscsi_sync_loop doing the same on one session, and the read loop
# against `iscsi-perf -m 1 -b 8` (one command in flight). qusk's and the loop's cost per
# command is the slope between a run of one command and a run of N; iscsi-perf's is one
# second over its average IOPS. Prints the medians of the rounds and of each round's ratio.
#
# Usage: bench/iscsi_bench.sh BUILD_DIR [N [ROUNDS]]
#   BUILD_DIR  a release build: its qusk/qusk and bench/iscsi_sync_loop
#   N          commands in the long runs (default 20000)
#   ROUNDS     rounds of measurements (default 5)
set -u
build=$(cd "${1:-build}" && pwd)
n=${2:-20000}
rounds=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
qusk=$build/qusk/qusk
loop=$build/bench/iscsi_sync_loop
say() { echo "iscsi_bench: $*"; }

missing=()
for tool in tgtd tgtadm iscsi-perf ss; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x "$qusk" ] || missing+=("$qusk")
[ -x "$loop" ] || missing+=("$loop")
if [ ${#missing[@]} -gt 0 ] || [ "$(id -u)" -ne 0 ]; then
    [ "$(id -u)" -eq 0 ] || missing+=("root (tgtd)")
    list=$(printf '%s, ' "${missing[@]}")
    say "skipped: missing ${list%, } (scripts/install-deps.sh installs the tools)"
    exit 0
fi

source "$here/../tests/iscsi/target_lib.sh"
# A LUN of its own, 1 GiB (sparse), so a long read loop never runs past its end.
tgt_lun_rows+=("1 9 512 1073741824 - - -")
work=$(mktemp -d)
trap 'tgt_stop; rm -rf "$work"' EXIT
if ! tgt_start "$work/tgt" bench-secret-unused; then
    say "tgtd could not be started: $tgt_error"
    exit 1
fi
cd "$work" # qusk writes its sense.dat where it runs
export QUSK_ISCSI
QUSK_ISCSI=$(tgt_url 1)
lun_url="$(tgt_url 1)/9"
port_name=0009

now() { date +%s%N; }
# elapsed COMMAND...: nanoseconds the command took, its output discarded.
elapsed() {
    local start end
    start=$(now)
    "$@" >/dev/null 2>&1 || { say "failed: $*"; exit 1; }
    end=$(now)
    echo $((end - start))
}
# slope NAME COMMAND-FOR-N...: the cost per command from a run of 1 and a run of N, where
# the command's count is the word @N@.
slope() {
    local one many args=("${@:2}")
    one=$(elapsed "${args[@]/@N@/1}")
    many=$(elapsed "${args[@]/@N@/$n}")
    echo "$1 $(((many - one) / (n - 1)))"
}
perf_ns() {
    local iops
    iops=$(timeout 20 iscsi-perf -m 1 -b 8 -t 3 "$lun_url" 2>&1 | tr '\r' '\n' |
        awk '/iops average/ { for (i = 1; i <= NF; i++) if ($i == "average") v = $(i + 1) } END { print v + 0 }')
    [ "${iops:-0}" -gt 0 ] || { say "iscsi-perf reported no IOPS"; exit 1; }
    echo "perf $((1000000000 / iops))"
}

say "tgtd at 127.0.0.1:$tgt_port; $n commands in the long runs, $rounds rounds"
"$qusk" "$port_name" -tur >/dev/null 2>&1 # an untimed first pass warms the cache
"$qusk" "$port_name" -r 0 8 -n "$n" -inc 8 >/dev/null 2>&1
results=$work/results
for ((r = 1; r <= rounds; r++)); do
    {
        slope qusk_read "$qusk" "$port_name" -r 0 8 -n @N@ -inc 8
        slope loop_read "$loop" "$lun_url" read @N@
        perf_ns
        slope qusk_tur "$qusk" "$port_name" -tur -n @N@
        slope loop_tur "$loop" "$lun_url" tur @N@
    } | sed "s/^/$r /" >>"$results"
done

# row LABEL NAME BASELINE: the median of NAME over the rounds and of its ratio to BASELINE.
row() {
    awk -v label="$1" -v name="$2" -v base="$3" '
        function median(a, k,   i, j, t) {
            for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) {
                t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
        }
        $2 == name { v[$1] = $3 }
        $2 == base { b[$1] = $3 }
        END {
            k = 0
            for (r in v) if (r in b && b[r] > 0) { k++; vs[k] = v[r]; rs[k] = v[r] / b[r] }
            if (k == 0) { printf "%-44s (no figure)\n", label; exit }
            if (name == base) printf "%-44s %7.1f us\n", label, median(vs, k) / 1000
            else printf "%-44s %7.1f us  %5.2f x\n", label, median(vs, k) / 1000, median(rs, k)
        }' "$results"
}
echo "per command, medians of $rounds rounds (ratios: the medians of each round's own ratio)"
row "iscsi_sync_loop read 8 blocks" loop_read loop_read
row "iscsi-perf -m 1 -b 8" perf perf
row "qusk -r 0 8 -inc 8 vs iscsi_sync_loop" qusk_read loop_read
row "qusk -r 0 8 -inc 8 vs iscsi-perf" qusk_read perf
row "iscsi_sync_loop TEST UNIT READY" loop_tur loop_tur
row "qusk -tur vs iscsi_sync_loop" qusk_tur loop_tur
