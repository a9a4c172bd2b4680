#!/bin/bash
# qusklab serve against the kernel's own file backstore, in one boot of the VM test's guest
# (QEMU; KVM when it boots the guest, else TCG). Inside, bench/serve_guest_bench.sh serves a
# default lab over tcm_loop and sets up target_core_file over a plain file on a second
# tcm_loop target, and times 4 KiB direct reads through each one's /dev/sdX
# (bench/direct_reads): one read in flight (the latency) and 16 in flight (the reads a
# second). Prints the medians over the rounds and the medians of each round's ratios.
#
# Usage: bench/serve_bench.sh BUILD_DIR [COUNT [ROUNDS]]
#   BUILD_DIR  a build without sanitizers: its qusk, qusklab and bench/direct_reads go to the
#              guest
#   COUNT      reads per thread in each run (default 2000)
#   ROUNDS     rounds of measurements (default 5)
# QUSK_BENCH_CPUS gives the guest that many processors (default 1); QUSK_VM_ACCEL=kvm or tcg
# asks for one accelerator.
set -u
build=$(cd "${1:-build}" && pwd)
count=${2:-2000}
rounds=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
qusk=$build/qusk/qusk
qusklab=$build/lab/qusklab
direct_reads=$build/bench/direct_reads
say() { echo "serve_bench: $*"; }
source "$here/../tests/vm/boot_lib.sh"
qvm_say() { say "$@"; }

if ! qvm_accel_init; then
    say "$qvm_accel_error"
    exit 1
fi
if ! qvm_missing "$qusk" || [ ! -x "$qusklab" ] || [ ! -x "$direct_reads" ]; then
    [ -x "$qusklab" ] || qvm_missing_list+=("$qusklab")
    [ -x "$direct_reads" ] || qvm_missing_list+=("$direct_reads")
    list=$(printf '%s, ' "${qvm_missing_list[@]}")
    say "skipped: missing ${list%, } (scripts/install-deps.sh installs the tools)"
    exit 0
fi

work=$build/serve_bench
rm -rf "$work/run"
mkdir -p "$work/run/boot"
if ! qvm_make_guest "$work/cache" "$work/run/guest" "$qusk" "$here/serve_guest_bench.sh" \
    "$qusklab" "$direct_reads"; then
    say "the guest could not be made:"
    sed 's/^/    /' "$work/run/guest/make_guest.log"
    exit 1
fi

# No disk of QEMU's: the guest's disks are the kernel target's.
prepare() {
    qvm_args=()
    qvm_append="qvm_boot=servebench qvm_sg=0 qvm_sd=0 qvm_sr=0 qvm_bench_count=$count qvm_bench_rounds=$rounds"
}
qvm_limit=${QUSK_VM_BOOT_LIMIT:-900}
qvm_cpus=${QUSK_BENCH_CPUS:-1}
say "one boot, $qvm_accel_choice; $count reads per thread in each run, $rounds rounds"
if ! qvm_boot servebench "$work/run/boot" prepare; then
    say "the boot failed: $qvm_problem"
    tail -n 20 "$work/run/boot/console.txt" 2>/dev/null | sed 's/^/    /'
    exit 1
fi
results=$work/run/boot/console.txt
if grep -q '^@@QVM-BENCH-FAILED' "$results"; then
    grep '^@@QVM-BENCH-FAILED' "$results" | sed 's/^@@QVM-BENCH-FAILED /serve_bench: failed: /'
    exit 1
fi

# row LABEL KIND SIDE: the median over the rounds of SIDE's figure (KIND qd1: microseconds a
# read; qd16: reads a second) and the median of the rounds' ratios to the file backstore's.
row() {
    awk -v label="$1" -v kind="$2" -v side="$3" '
        function median(a, k,   i, j, t) {
            for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) {
                t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
        }
        function figure(reads, ns) { return kind == "qd1" ? ns / reads / 1000 : reads * 1e9 / ns }
        $1 == "@@QVM-BENCH" && $3 == side "." kind { v[$2] = figure($4, $5) }
        $1 == "@@QVM-BENCH" && $3 == "file." kind { b[$2] = figure($4, $5) }
        END {
            k = 0
            for (r in v) if (r in b && b[r] > 0) { k++; vs[k] = v[r]; rs[k] = v[r] / b[r] }
            if (k == 0) { printf "%-44s (no figure)\n", label; exit }
            printf "%-44s %9.1f %s  %5.2f x\n", label, median(vs, k),
                kind == "qd1" ? "us a read" : "reads/s  ", median(rs, k)
        }' "$results"
}
say "under $(qvm_accel_name "$qvm_accel"), 4 KiB direct reads through /dev/sdX, medians of the rounds:"
row "target_core_file, 1 in flight" qd1 file
row "qusklab serve (plain disk), 1 in flight" qd1 served
row "target_core_file, 16 in flight" qd16 file
row "qusklab serve (plain disk), 16 in flight" qd16 served
say "targets: 1 in flight at most 1.5 x the file backstore's latency; 16 in flight at least 0.5 x its reads a second"
