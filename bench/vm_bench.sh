#!/bin/bash
# qusk against sg3-utils on one emulated disk, in one boot of the VM test's guest (QEMU,
# virtio-scsi; KVM when it boots the guest, else TCG). Inside, bench/vm_guest_bench.sh times
# `qusk HBTL -tur`, `qusk phy0 -tur` and `qusk HBTL|phy0 -r 0 8 -inc 8` against `sg_turs` and
# `sg_dd bpt=8` on the disk's generic node: the cost per command (the slope between a run of
# one command and a run of N) and the start-up (a run of one command). Prints the figures
# and their ratios.
#
# Usage: bench/vm_bench.sh BUILD_DIR [N [ROUNDS]]
#   BUILD_DIR  a build without sanitizers: its qusk/qusk and bench/run_timed go to the guest
#   N          commands in the long runs (default 2000)
#   ROUNDS     rounds of measurements (default 7); the figures are their medians
set -u
build=$(cd "${1:-build}" && pwd)
n=${2:-2000}
rounds=${3:-7}
here=$(cd "$(dirname "$0")" && pwd)
qusk=$build/qusk/qusk
run_timed=$build/bench/run_timed
say() { echo "vm_bench: $*"; }
source "$here/../tests/vm/boot_lib.sh"
qvm_say() { say "$@"; }

if ! qvm_accel_init; then
    say "$qvm_accel_error"
    exit 1
fi
if ! qvm_missing "$qusk" || [ ! -x "$run_timed" ]; then
    [ -x "$run_timed" ] || qvm_missing_list+=("$run_timed")
    list=$(printf '%s, ' "${qvm_missing_list[@]}")
    say "skipped: missing ${list%, } (scripts/install-deps.sh installs the tools)"
    exit 0
fi

work=$build/vm_bench
rm -rf "$work/run"
mkdir -p "$work/run"
if ! qvm_make_guest "$work/cache" "$work/run/guest" "$qusk" "$here/vm_guest_bench.sh" "$run_timed"; then
    say "the guest could not be made:"
    sed 's/^/    /' "$work/run/guest/make_guest.log"
    exit 1
fi

# One 32 MiB disk on virtio-scsi, made afresh for every attempt.
prepare() {
    local image=$work/run/boot/disk.img
    rm -f "$image"
    truncate -s 32M "$image"
    qvm_args=(-device virtio-scsi-pci,id=vs0,addr=0x4
        -blockdev "driver=file,node-name=disk-file,filename=${image//,/,,}"
        -blockdev "driver=raw,node-name=disk,file=disk-file"
        -device "scsi-hd,bus=vs0.0,scsi-id=0,lun=0,drive=disk,vendor=QUSKVM,product=BENCH")
    qvm_append="qvm_boot=bench qvm_sg=1 qvm_sd=1 qvm_sr=0 qvm_bench_n=$n qvm_bench_rounds=$rounds"
}
mkdir -p "$work/run/boot"
qvm_limit=${QUSK_VM_BOOT_LIMIT:-900}
say "one boot, $qvm_accel_choice; $n commands in the long runs"
if ! qvm_boot bench "$work/run/boot" prepare; then
    say "the boot failed: $qvm_problem"
    tail -n 20 "$work/run/boot/console.txt" 2>/dev/null | sed 's/^/    /'
    exit 1
fi
results=$work/run/boot/console.txt
if grep -q '^@@QVM-BENCH-FAILED' "$results"; then
    grep '^@@QVM-BENCH-FAILED' "$results" | sed 's/^@@QVM-BENCH-FAILED /vm_bench: failed: /'
    exit 1
fi

# row LABEL NAME BASELINE: the median of NAME over the rounds, and the median of the rounds'
# ratios NAME / BASELINE.
row() {
    awk -v label="$1" -v name="$2" -v base="$3" '
        function median(a, k,   i, j, t) {
            for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) {
                t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
        }
        $1 == "@@QVM-BENCH" && $3 == name { v[$2] = $4 }
        $1 == "@@QVM-BENCH" && $3 == base { b[$2] = $4 }
        END {
            k = 0
            for (r in v) if (r in b && b[r] > 0) { k++; vs[k] = v[r]; rs[k] = v[r] / b[r] }
            if (k == 0) { printf "%-34s (no figure)\n", label; exit }
            printf "%-34s %9.1f us  %5.2f x\n", label, median(vs, k) / 1000, median(rs, k)
        }' "$results"
}
say "under $(qvm_accel_name "$qvm_accel"), per command (slope between 1 and $n commands), median of the rounds:"
row "sg_turs" sg_turs.per_command sg_turs.per_command
row "qusk HBTL -tur (host handle)" qusk_host_tur.per_command sg_turs.per_command
row "qusk phy0 -tur (device handle)" qusk_phy_tur.per_command sg_turs.per_command
row "sg_dd bpt=8" sg_dd.per_command sg_dd.per_command
row "qusk HBTL -r 0 8 -inc 8" qusk_host_read.per_command sg_dd.per_command
row "qusk phy0 -r 0 8 -inc 8" qusk_phy_read.per_command sg_dd.per_command
say "start-up (a run of one command):"
row "sg_turs" sg_turs.startup sg_turs.startup
row "qusk HBTL -tur" qusk_host_tur.startup sg_turs.startup
row "qusk phy0 -tur" qusk_phy_tur.startup sg_turs.startup
