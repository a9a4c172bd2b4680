# Boots the VM test's guest under QEMU: what the tools and the guest need, the choice of
# accelerator, and one boot with given devices and kernel command line, its console kept.
# Sourced (by bash) by tests/vm/vm_test.sh and by the VM benchmark; it defines functions and
# qvm_* variables only.
#
# The accelerator: KVM when it boots the guest, TCG otherwise. A boot under KVM that fails
# (QEMU exits before the guest has booted or with an error, the guest does not print
# "@@QVM-BOOTED" within qvm_kvm_limit seconds, or QEMU or the console shows "KVM internal
# error" or "KVM: entry failed", after which the guest stops where it is) is booted again
# under TCG. QUSK_VM_ACCEL=kvm or tcg asks for one accelerator, with no second attempt.
#
# The caller sets qvm_kernel and qvm_initrd (qvm_make_guest does), and may change after
# sourcing:
qvm_limit=${QUSK_VM_BOOT_LIMIT:-150} # seconds a boot may take before QEMU is stopped
qvm_kvm_limit=30    # seconds a boot under KVM has to reach @@QVM-BOOTED (it needs about 1)
qvm_accel_file=""   # a file the boots of one run share: "tcg" once KVM has failed
qvm_cpus=1          # the guest's processors (QEMU's -smp)
qvm_say() { echo "$*"; } # how the library's lines are printed

qvm_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# ---- what the boots need -----------------------------------------------------------

# qvm_missing QUSK_BINARY: lists in qvm_missing_list what is missing to make and boot the
# guest, tools and kernel, and the guest's qusk. Returns 1 when something is.
qvm_missing() {
    local tool image found=no
    qvm_missing_list=()
    for tool in qemu-system-x86_64 busybox sg_raw sg_map sg_readcap sg_dd sg_turs cpio xz \
        socat modinfo ldd timeout truncate mkfifo mdadm sg_inq mkfs.ext4 iscsi-inq iscsi-ls; do
        command -v "$tool" >/dev/null 2>&1 || qvm_missing_list+=("$tool")
    done
    for image in /boot/vmlinuz-*; do
        [ -r "$image" ] && [ -d "/lib/modules/${image#/boot/vmlinuz-}/kernel/drivers/scsi" ] &&
            found=yes
    done
    [ $found = yes ] ||
        qvm_missing_list+=("a readable /boot/vmlinuz-VERSION with its /lib/modules/VERSION")
    [ -x "$1" ] || qvm_missing_list+=("the guest's qusk, $1 (built when qemu-system-x86_64 is found at configure time)")
    [ ${#qvm_missing_list[@]} -eq 0 ]
}

# qvm_make_guest CACHE_DIR OUT_DIR QUSK_BINARY [MORE...]: makes the guest (make_guest.sh,
# given all the arguments; its output in OUT_DIR/make_guest.log) and sets qvm_kernel and
# qvm_initrd.
qvm_make_guest() {
    mkdir -p "$2" || return 1
    sh "$qvm_here/make_guest.sh" "$@" >"$2/make_guest.log" 2>&1 || return 1
    qvm_kernel=$(cat "$2/kernel")
    qvm_initrd=$2/initrd.img
}

# ---- the accelerator ---------------------------------------------------------------

# qvm_accel_init: reads QUSK_VM_ACCEL. Sets qvm_accels, the accelerators a boot tries in
# turn, and qvm_accel_choice, the choice in words. Returns 1 for a value that is neither
# kvm nor tcg, with the reason in qvm_accel_error.
qvm_accel_init() {
    case ${QUSK_VM_ACCEL-} in
    "") qvm_accels="kvm tcg" qvm_accel_choice="KVM if it boots the guest, else TCG" ;;
    kvm) qvm_accels=kvm qvm_accel_choice="KVM (QUSK_VM_ACCEL=kvm)" ;;
    tcg) qvm_accels=tcg qvm_accel_choice="TCG (QUSK_VM_ACCEL=tcg)" ;;
    *)
        qvm_accel_error="QUSK_VM_ACCEL=$QUSK_VM_ACCEL: the accelerator must be kvm or tcg (unset: KVM if it boots the guest, else TCG)"
        return 1
        ;;
    esac
}

# An accelerator's name in messages.
qvm_accel_name() { case $1 in kvm) echo KVM ;; tcg) echo TCG ;; *) echo "$1" ;; esac; }

# ---- one boot ----------------------------------------------------------------------
# qvm_boot NAME DIR PREPARE [WATCH [FINISH]]: boots the guest under the accelerators of
# qvm_accels in turn until one boots it. Before each attempt PREPARE sets qvm_args (QEMU's
# arguments for the devices and anything else the caller wants) and qvm_append (words for
# the kernel command line); it makes the devices afresh, as an attempt before may have
# changed them. WATCH runs about five times a second while QEMU runs (qvm_booted tells
# whether the guest has printed @@QVM-BOOTED), FINISH when QEMU has ended.
#
# Leaves in DIR: console.log (the guest's first serial line as written), console.txt
# (without carriage returns), qemu.err, qemu.out; kvm-console.txt and kvm-qemu.err from a
# failed attempt under KVM. Sets qvm_accel (the accelerator of the last attempt),
# qvm_tried (the accelerators tried), qvm_booted (yes or no), qvm_status (QEMU's exit
# status), qvm_problem: empty when the guest booted and QEMU ended by itself with status
# 0, else what went wrong; and qvm_kvm_problem: what went wrong under KVM when TCG was
# tried after it. Returns 1 when qvm_problem is set.
qvm_boot() {
    local name=$1 dir=$2 prepare=$3 watch=${4:-:} finish=${5:-:} accel accels=$qvm_accels
    if [ "$accels" = "kvm tcg" ] && [ -n "$qvm_accel_file" ] &&
        [ "$(cat "$qvm_accel_file" 2>/dev/null)" = tcg ]; then
        qvm_say "$name: KVM failed in an earlier boot: booting under TCG"
        accels=tcg
    fi
    qvm_tried="" qvm_kvm_problem=""
    for accel in $accels; do
        qvm_tried="$qvm_tried${qvm_tried:+ }$accel"
        qvm_attempt "$dir" "$accel" "$prepare" "$watch" "$finish"
        if [ -z "$qvm_problem" ] || [ "$accel" != kvm ] || [ "$accels" = kvm ]; then
            break
        fi
        # A guest that booted and then ran out of time has nothing left to learn from TCG.
        [ "$qvm_booted" = yes ] && [ "$qvm_stopped_at_limit" = yes ] && break
        qvm_kvm_problem=$qvm_problem
        qvm_say "$name: KVM failed: $qvm_problem; booting again under TCG"
        [ -n "$qvm_accel_file" ] && echo tcg >"$qvm_accel_file"
        mv "$dir/console.txt" "$dir/kvm-console.txt"
        mv "$dir/qemu.err" "$dir/kvm-qemu.err"
    done
    [ -z "$qvm_problem" ]
}

# qvm_attempt DIR ACCEL PREPARE WATCH FINISH: one QEMU run of qvm_boot.
qvm_attempt() {
    local dir=$1 accel=$2 prepare=$3 watch=$4 finish=$5 t_start=$SECONDS error
    qvm_accel=$accel qvm_booted=no qvm_problem="" qvm_stopped_at_limit=no
    rm -f "$dir/console.log" "$dir/console.txt" "$dir/qemu.out" "$dir/qemu.err"
    : >"$dir/console.log"
    qvm_args=() qvm_append=""
    "$prepare"
    # QEMU runs under timeout, which ends it after the limit even if this script is killed.
    timeout -k 5 "$qvm_limit" qemu-system-x86_64 -machine pc -accel "$accel" -m 512 -smp "$qvm_cpus" \
        -nographic -nodefaults -no-reboot -monitor none -kernel "$qvm_kernel" \
        -initrd "$qvm_initrd" -append "console=ttyS0 panic=-1 quiet $qvm_append" \
        -serial "file:$dir/console.log" "${qvm_args[@]}" \
        </dev/null >"$dir/qemu.out" 2>"$dir/qemu.err" &
    qvm_pid=$!
    trap '[ -n "$qvm_pid" ] && kill "$qvm_pid" 2>/dev/null; exit 1' INT TERM
    while kill -0 "$qvm_pid" 2>/dev/null; do
        if [ $qvm_booted = no ] && grep -q '@@QVM-BOOTED' "$dir/console.log"; then
            qvm_booted=yes
        fi
        if [ "$accel" = kvm ]; then
            error=$(grep -h -e 'KVM internal error' -e 'KVM: entry failed' "$dir/qemu.err" \
                "$dir/console.log" | head -n 1 | tr -d '\r')
            if [ -n "$error" ]; then
                qvm_problem="QEMU: $error"
            elif [ $qvm_booted = no ] && [ $((SECONDS - t_start)) -ge "$qvm_kvm_limit" ]; then
                qvm_problem="the guest did not print @@QVM-BOOTED within $qvm_kvm_limit s"
            fi
            if [ -n "$qvm_problem" ]; then
                kill "$qvm_pid" 2>/dev/null
                break
            fi
        fi
        "$watch"
        sleep 0.2
    done
    wait "$qvm_pid"
    qvm_status=$?
    qvm_pid=""
    trap - INT TERM
    "$finish"
    [ $qvm_booted = no ] && grep -q '@@QVM-BOOTED' "$dir/console.log" && qvm_booted=yes
    tr -d '\r' <"$dir/console.log" >"$dir/console.txt"
    [ -n "$qvm_problem" ] && return 0
    error=$(grep -m 1 . "$dir/qemu.err" | tr -d '\r' | cut -c 1-200)
    if [ $qvm_status -eq 124 ] || [ $qvm_status -eq 137 ]; then
        qvm_stopped_at_limit=yes
        qvm_problem="stopped after $qvm_limit s"
    elif [ $qvm_status -ne 0 ]; then
        qvm_problem="QEMU exited with status $qvm_status${error:+: $error}"
    elif [ $qvm_booted = no ]; then
        qvm_problem="QEMU ended before the guest printed @@QVM-BOOTED${error:+: $error}"
    fi
    return 0
}
