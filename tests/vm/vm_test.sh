#!/bin/bash
# qusk on emulated SCSI adapters: boots a small Linux guest under QEMU, side by side: a
# virtio-scsi boot and an lsi53c895a boot, each with fresh disks, in which the guest runs
# qusk and sg3-utils on the same devices and compares them (guest/checks.sh); an md boot, in
# which Linux md reads copies of a host lab's member files (guest/checks.sh, md_checks) and
# finds the data qusk wrote through the lab's system drives; and, given qusk.exe, a wine
# boot, in which the guest runs qusk.exe under the host's Wine on a virtio-scsi disk and CD
# drive beside qusk and sg3-utils (guest/checks.sh, wine_checks), and the host then finds
# what qusk.exe wrote in the disk's image. Exits 0 when every check passed, 77 when a tool
# is missing (outside CI), 1 otherwise. The guest and the boots are boot_lib.sh's: KVM when
# it boots the guest, else TCG; QUSK_VM_ACCEL=kvm or tcg asks for one.
#
# Usage: vm_test.sh QUSK_BINARY WORK_DIR [QUSKLAB_BINARY QUSKDUMP_BINARY [QUSK_EXE]]
#   QUSK_BINARY  a qusk built without sanitizers (the guest has no sanitizer runtime)
#   WORK_DIR     the test's own directory in the build tree: cache/ keeps the unpacked
#                kernel and the guest's Wine prefix between runs, run/ is made afresh by
#                every run
#   QUSKLAB_BINARY, QUSKDUMP_BINARY  the same build's qusklab and quskdump, for the serve
#                boot (serve_boot.sh); without them it is not booted
#   QUSK_EXE     the Windows build's qusk.exe (x86_64), for the wine boot; without it (no
#                Windows build) the wine boot does not run, and the test says so (under
#                CI=true it fails)
set -u

here=$(cd "$(dirname "$0")" && pwd)
usage="usage: vm_test.sh QUSK_BINARY WORK_DIR [QUSKLAB_BINARY QUSKDUMP_BINARY [QUSK_EXE]]"
qusk=${1:?$usage}
work=${2:?$usage}
qusklab=${3:-} quskdump=${4:-}
qusk_exe=${5:-}
wine64=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver64
SKIP=77

started=$(date +%s)
say() { echo "vm_test: $*"; }
source "$here/boot_lib.sh"
qvm_say() { say "$@"; }

# ---- what the test needs ---------------------------------------------------------

if ! qvm_accel_init; then
    say "FAILED: $qvm_accel_error"
    exit 1
fi
qvm_missing "$qusk"
if [ -n "$qusk_exe" ]; then
    [ -x "$wine64" ] && [ -x "$wineserver" ] || qvm_missing_list+=("wine64 ($wine64, $wineserver)")
    [ -f "$qusk_exe" ] || qvm_missing_list+=("qusk.exe, $qusk_exe (make windows builds it)")
fi
if [ ${#qvm_missing_list[@]} -gt 0 ]; then
    list=$(printf '%s, ' "${qvm_missing_list[@]}")
    if [ "${CI:-}" = true ]; then
        say "FAILED: missing ${list%, }."
        say "scripts/install-deps.sh installs what the test needs."
        exit 1
    fi
    say "SKIPPED: missing ${list%, }."
    say "Install what the test needs with scripts/install-deps.sh, then run make test again."
    exit $SKIP
fi

mkdir -p "$work"
work=$(cd "$work" && pwd)
run=$work/run
rm -rf "$run"
mkdir -p "$run"

# ---- the guest -------------------------------------------------------------------

t0=$(date +%s)
if ! qvm_make_guest "$work/cache" "$run/guest" "$qusk" "" $qusklab $quskdump; then
    say "FAILED: the guest could not be made:"
    sed 's/^/    /' "$run/guest/make_guest.log"
    exit 1
fi
say "guest made in $(($(date +%s) - t0)) s (kernel $qvm_kernel)"
say "accelerator: $qvm_accel_choice"
# Once a boot has found KVM failing, a boot that starts after it goes straight to TCG.
qvm_accel_file=$run/accel

# ---- the devices of a boot ---------------------------------------------------------
# Each function adds QEMU arguments to qemu_args and counts what the guest waits for.

qemu_args=() n_sg=0 n_sd=0 n_sr=0 boot_dir=""

# disk BUS TARGET LUN NAME PROPERTIES: a fresh 16 MiB raw image as a scsi-hd.
disk() {
    local bus=$1 target=$2 lun=$3 name=$4 props=$5
    truncate -s 16M "$boot_dir/$name.img"
    # (A comma in a path is doubled in QEMU's key=value lists.)
    qemu_args+=(-blockdev "driver=file,node-name=$name-file,filename=${boot_dir//,/,,}/$name.img"
        -blockdev "driver=raw,node-name=$name,file=$name-file"
        -device "scsi-hd,bus=$bus.0,scsi-id=$target,lun=$lun,drive=$name$props")
    n_sg=$((n_sg + 1)) n_sd=$((n_sd + 1))
}

# bad_disk BUS TARGET LUN NAME LBA: a disk whose reads of one 512-byte sector fail on the
# host side. blkdebug injects EIO; it sits under the raw format, whose reads raise the
# event its rule waits for. The disk reports the error instead of stopping the VM.
bad_disk() {
    local bus=$1 target=$2 lun=$3 name=$4 lba=$5
    local image="{\"driver\":\"file\",\"filename\":\"$boot_dir/$name.img\"}"
    local rule="{\"event\":\"read_aio\",\"sector\":$lba,\"errno\":5}"
    truncate -s 16M "$boot_dir/$name.img"
    qemu_args+=(-blockdev "{\"driver\":\"raw\",\"node-name\":\"$name\",\"file\":{\"driver\":\"blkdebug\",\"image\":$image,\"inject-error\":[$rule]}}"
        -device "scsi-hd,bus=$bus.0,scsi-id=$target,lun=$lun,drive=$name,vendor=QUSKVM,product=BADSECTOR,rerror=report,werror=report")
    n_sg=$((n_sg + 1)) n_sd=$((n_sd + 1))
}

# slow_disk BUS TARGET LUN NAME: a 16 MiB disk on QEMU's null-co driver that completes every
# request slow_ms milliseconds after it arrives; it reads zeroes and keeps nothing written.
slow_ms=1500
slow_disk() {
    local bus=$1 target=$2 lun=$3 name=$4
    qemu_args+=(-blockdev "driver=null-co,node-name=$name,size=16777216,latency-ns=$((slow_ms * 1000000)),read-zeroes=on"
        -device "scsi-hd,bus=$bus.0,scsi-id=$target,lun=$lun,drive=$name,vendor=QUSKVM,product=SLOWDISK")
    n_sg=$((n_sg + 1)) n_sd=$((n_sd + 1))
}

# cd_drive BUS TARGET: a CD drive with no medium.
cd_drive() {
    qemu_args+=(-device "scsi-cd,bus=$1.0,scsi-id=$2,lun=0")
    n_sg=$((n_sg + 1)) n_sr=$((n_sr + 1))
}

# virtio-scsi: host 0 holds two disks with their own vendor and product, one of them with
# 4096-byte blocks (target 1 LUN 0), a disk at LUN 3, the disk with the bad sector and a
# CD drive; host 1, an adapter that sends no parameter-change events (param_change=off),
# holds the disk that is resized for unit attentions, so the attention waits for the next
# command instead of being taken by the guest's own rescan, and at target 1 the slow disk
# (SLOWDISK), on which a command is outstanding long enough to stop its process meanwhile.
devices_virtio() {
    qemu_args=(-device virtio-scsi-pci,id=vs0,addr=0x4
        -device virtio-scsi-pci,id=vs1,addr=0x5,param_change=off)
    disk vs0 0 0 alpha ",vendor=QUSKVM,product=ALPHA,ver=1.0"
    disk vs0 1 0 beta ",vendor=OTHERCO,product=BETA-4K,ver=2.1,logical_block_size=4096,physical_block_size=4096"
    disk vs0 1 3 lun3 ""
    bad_disk vs0 2 0 bad 2048
    cd_drive vs0 3
    disk vs1 0 0 ua ",vendor=QUSKVM,product=RESIZABLE"
    slow_disk vs1 1 0 slow
    guest_args="qvm_bad_lba=2048 qvm_ua_node=ua"
}

# lsi53c895a: one host with the same disks where the adapter can have them. Its emulation
# has LUN 0 only, so there is no LUN 3 disk; and a read that fails on the host side is never
# completed to the guest (the guest's driver times the command out, then faults in its
# abort handler), so there is no bad-sector disk.
devices_lsi() {
    qemu_args=(-device lsi53c895a,id=lsi0,addr=0x4)
    disk lsi0 0 0 alpha ",vendor=QUSKVM,product=ALPHA,ver=1.0"
    disk lsi0 1 0 beta ",vendor=OTHERCO,product=BETA-4K,ver=2.1,logical_block_size=4096,physical_block_size=4096"
    cd_drive lsi0 3
    disk lsi0 4 0 ua ",vendor=QUSKVM,product=RESIZABLE"
    guest_args="qvm_ua_node=ua"
}
lsi_note="no LUN 3 disk (the adapter's emulation has LUN 0 only); no bad-sector check (a read that fails on the host side is never completed to the guest)"

# ---- the md boot: Linux md reads the lab's member files ------------------------------
# A default lab on the host (this qusk with the lab backend) gets known data through e:
# (RAID 5 over the members at channel 0, targets 0-3) and f: (RAID 1 over channel 1's),
# written and read back with the fill and LBA stamps checked, region by region
# (md_regions: DRIVE:LBA:BLOCKS). The guest builds md arrays over copies of the member
# files as docs/controller.md says and compares them with what qusk read
# (guest/checks.sh, md_checks).

md_regions="e:0:1536 e:12582400:512 f:0:128 f:4194176:128"
md_lab=$run/md-lab md_lab_problem=""

# md_lab_make: the lab, its data, md_lab/expected.img (what qusk read, the regions one after
# the other) and the drives' sizes in blocks (md_blocks_e, md_blocks_f, from READ CAPACITY).
md_lab_make() {
    local region drive lba blocks pattern=A letters=BCDEFGH d size
    mkdir -p "$md_lab"
    : >"$md_lab/expected.img"
    for region in $md_regions; do
        IFS=: read -r drive lba blocks <<<"$region"
        # (Passes of 128 blocks: the regions are whole multiples of it.)
        QUSK_LAB=$md_lab/lab SYSTEMDRIVE=C: "$qusk" "$drive:" -w "$lba" 128 -n $((blocks / 128)) \
            -inc 128 -p $pattern -lba >>"$md_lab/qusk.log" 2>&1 || return 1
        QUSK_LAB=$md_lab/lab SYSTEMDRIVE=C: "$qusk" "$drive:" -r "$lba" 128 -n $((blocks / 128)) \
            -inc 128 -p $pattern -lba >>"$md_lab/expected.img" 2>>"$md_lab/qusk.log" || return 1
        pattern=${letters:0:1} letters=${letters:1}
    done
    for d in e f; do
        size=$(QUSK_LAB=$md_lab/lab SYSTEMDRIVE=C: "$qusk" "$d:" -readcap 2>>"$md_lab/qusk.log" |
            od -An -tu1 -N 4 | awk 'NF == 4 { print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 + 1 }')
        [ -n "$size" ] || return 1
        eval "md_blocks_$d=$size"
    done
    for d in 0-c0-t0 0-c0-t1 0-c0-t2 0-c0-t3 0-c1-t0 0-c1-t1; do
        [ -f "$md_lab/lab/disks/$d.img" ] || return 1
    done
}

# image_disk BUS TARGET NAME FILE PROPERTIES: FILE as a raw scsi-hd at LUN 0.
image_disk() {
    qemu_args+=(-blockdev "driver=file,node-name=$3-file,filename=${4//,/,,}"
        -blockdev "driver=raw,node-name=$3,file=$3-file"
        -device "scsi-hd,bus=$1.0,scsi-id=$2,lun=0,drive=$3,vendor=QUSKVM$5")
    n_sg=$((n_sg + 1)) n_sd=$((n_sd + 1))
}

# The member files as docs/controller.md copies them (sparse; drive 0's with 1 MiB after
# its spans for md's version 1.0 superblock), and what qusk read.
devices_md() {
    local t
    qemu_args=(-device virtio-scsi-pci,id=vs0,addr=0x4)
    for t in 0 1 2 3; do
        cp --sparse=always "$md_lab/lab/disks/0-c0-t$t.img" "$boot_dir/e$t.img"
        truncate -s +1M "$boot_dir/e$t.img"
        image_disk vs0 "$t" "e$t" "$boot_dir/e$t.img" ",product=E-MEMBER-$t"
    done
    for t in 0 1; do
        cp --sparse=always "$md_lab/lab/disks/0-c1-t$t.img" "$boot_dir/f$t.img"
        image_disk vs0 $((4 + t)) "f$t" "$boot_dir/f$t.img" ",product=F-MEMBER-$t"
    done
    cp "$md_lab/expected.img" "$boot_dir/expected.img"
    image_disk vs0 6 expected "$boot_dir/expected.img" ",product=EXPECTED"
    guest_args="qvm_md_regions=$(echo $md_regions | tr ' ' ,) qvm_md_e=$md_blocks_e qvm_md_f=$md_blocks_f"
}

source "$here/serve_boot.sh"

if ! md_lab_make; then
    md_lab_problem="the lab's data for the md boot could not be written and read with qusk ($md_lab/qusk.log)"
fi

# ---- the wine boot: qusk.exe under Wine in the guest --------------------------------
# Two virtio-scsi adapters: on host 0 a CD drive with no medium, on host 1 a disk (WINEDISK)
# at target 5, LUN 3, so that each field of its address as Wine gives it (port 2, path 1,
# target 5, LUN 3) is its own; and two virtio-9p shares: the host's root, read-only, which
# the guest chroots into to run the host's Wine and qusk.exe, and wine_dir, read-write, with
# the guest's prefix (guest/checks.sh, wine_checks).

wine_dir=$run/wine/winedir
# The prefix is made once (wineboot, headless, under the installed Wine's version) in the
# cache and given to each run as hard links: the guest adds its dosdevices links, and Wine
# replaces a registry file it saves rather than writing into it. So the guest spends no time
# in wineboot.
wine_prefix_make() {
    local cache version
    version=$("$wine64" --version 2>/dev/null | tr -c 'A-Za-z0-9.\n' -)
    cache=$work/cache/wine-prefix-$version
    if [ ! -f "$cache/system.reg" ]; then
        rm -rf "$cache"
        env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$cache" WINEDEBUG=-all \
            WINEDLLOVERRIDES="mscoree,mshtml=" \
            "$wine64" wineboot --init </dev/null >"$run/wine/wineboot.log" 2>&1 &&
            WINEPREFIX=$cache "$wineserver" -w || return 1
        [ -f "$cache/system.reg" ] || return 1
    fi
    mkdir -p "$wine_dir"
    cp -al "$cache" "$wine_dir/prefix" 2>/dev/null ||
        { rm -rf "$wine_dir/prefix" && cp -a "$cache" "$wine_dir/prefix"; }
}

devices_wine() {
    qemu_args=(-device virtio-scsi-pci,id=vs0,addr=0x4 -device virtio-scsi-pci,id=vs1,addr=0x5
        -fsdev "local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap"
        -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot,addr=0x6
        -fsdev "local,id=winedir,path=${wine_dir//,/,,},security_model=none,multidevs=remap"
        -device virtio-9p-pci,fsdev=winedir,mount_tag=winedir,addr=0x7)
    cd_drive vs0 3
    disk vs1 5 3 wdisk ",vendor=QUSKVM,product=WINEDISK"
    guest_args="qvm_wine_dir=$wine_dir qvm_wine_exe=$qusk_exe"
}

# wine_image_check: after the boot, the 32 blocks qusk.exe wrote from LBA 5000 through
# \\.\PHYSICALDRIVE0 are in the disk's image, each stamped with its LBA (bytes 0-3,
# little-endian) and filled with W. Its line goes to run/wine/host-results.
wine_image_check() {
    local dir=$run/wine fill bad
    fill=$(printf WWWW | od -An -tu4 | tr -d ' ')
    bad=$(od -An -tu4 -v -w512 -j $((5000 * 512)) -N $((32 * 512)) "$dir/wdisk.img" 2>&1 |
        awk -v lba=5000 -v fill="$fill" '
        { if ($1 != lba + NR - 1) { print "block " NR - 1 " has the stamp " $1; bad = 1; exit }
          for (i = 2; i <= NF; i++)
              if ($i != fill) { print "block " NR - 1 " word " i - 1 " is " $i; bad = 1; exit } }
        END { if (!bad && NR != 32) print NR " blocks" }')
    if [ -n "$bad" ]; then
        echo "FAIL wine:win-image-phy0: the disk's image does not hold qusk.exe's stamped blocks at LBA 5000: $bad"
    else
        echo "PASS wine:win-image-phy0"
    fi >"$dir/host-results"
}

# ---- talking to a running guest ----------------------------------------------------

# The QMP connection: one socat coprocess per boot. qmp COMMAND_JSON leaves the reply in
# qmp_reply (in this shell: the coprocess's descriptors do not reach subshells).
qmp_open() {
    local i
    qmp_opened=yes
    for i in $(seq 50); do
        [ -S "$boot_dir/qmp.sock" ] && break
        sleep 0.1
    done
    coproc QMP { exec socat - "UNIX-CONNECT:$boot_dir/qmp.sock" 2>>"$boot_dir/qmp.log"; }
    qmp '{"execute":"qmp_capabilities"}'
}
qmp() {
    local line
    qmp_reply='{"error": "no QMP connection"}'
    [ -n "${QMP[1]:-}" ] || return 0
    echo "$1" >>"$boot_dir/qmp.log"
    echo "$1" >&"${QMP[1]}"
    # The reply is the next line with "return" or "error"; the greeting and events are not.
    while read -r -t 20 line <&"${QMP[0]}"; do
        echo "$line" >>"$boot_dir/qmp.log"
        case $line in *'"return"'* | *'"error"'*)
            qmp_reply=$line
            return 0
            ;;
        esac
    done
    qmp_reply='{"error": "no reply from QMP"}'
}

# The guest's requests: "@@QVM-REQUEST N resize NODE BYTES" on its console. The answer goes
# back on its second serial line: "@@QVM-ANSWER N ok" or "@@QVM-ANSWER N failed".
handled=0
answer_requests() {
    local number verb node size reply
    while read -r number verb node size; do
        [ "$number" -gt "$handled" ] || continue
        handled=$number
        reply=failed
        if [ "$verb" = resize ]; then
            say "$boot_name: the guest asks to resize $node to $size bytes"
            qmp "{\"execute\":\"block_resize\",\"arguments\":{\"node-name\":\"$node\",\"size\":$size}}"
            case $qmp_reply in
            *'"return"'*) reply=ok ;;
            *) say "QMP: $qmp_reply" ;;
            esac
        fi
        echo "@@QVM-ANSWER $number $reply" >&7
    done < <(tr -d '\r' <"$boot_dir/console.log" | sed -n 's/^@@QVM-REQUEST //p')
}

# ---- one boot ----------------------------------------------------------------------
# run_boot NAME: boots the guest with the boot's devices (devices_NAME), answers its
# requests until it powers off, and leaves in run/NAME what qvm_boot leaves (console.txt,
# qemu.err, ...) and: results (what the guest printed between its result markers), problem
# (empty when the boot itself went well), seconds, accel (the accelerator of the last
# attempt), tried (the accelerators tried) and booted (whether the guest booted).

run_boot() {
    local name=$1 t_start=$SECONDS problem
    boot_name=$name boot_dir=$run/$name
    mkdir -p "$boot_dir"
    qvm_boot "$name" "$boot_dir" prepare_boot watch_boot finish_boot

    sed -n '/^@@QVM-RESULTS-BEGIN$/,/^@@QVM-RESULTS-END$/p' "$boot_dir/console.txt" |
        sed '1d; $d' >"$boot_dir/results"
    echo $((SECONDS - t_start)) >"$boot_dir/seconds"
    echo "$qvm_accel" >"$boot_dir/accel"
    echo "$qvm_tried" >"$boot_dir/tried"
    echo "$qvm_booted" >"$boot_dir/booted"
    if [ $qvm_booted = no ] && [ -n "$qvm_kvm_problem" ]; then
        problem="the guest did not boot under KVM ($qvm_kvm_problem) or TCG ($qvm_problem)"
    elif [ $qvm_booted = no ]; then
        problem="the guest did not boot under $(qvm_accel_name "$qvm_accel"): $qvm_problem"
    elif [ -n "$qvm_problem" ] && [ "$qvm_accel" = kvm ] && [ $qvm_stopped_at_limit = no ]; then
        problem="KVM failed after the guest booted: $qvm_problem"
    elif [ -n "$qvm_problem" ]; then
        problem="$qvm_problem (under $(qvm_accel_name "$qvm_accel"))"
    elif ! grep -q '^@@QVM-RESULTS-END$' "$boot_dir/console.txt"; then
        problem="the guest stopped before the end of its results"
    elif ! grep -q '^@@QVM-SUMMARY ' "$boot_dir/results"; then
        problem="the guest's checks did not finish"
    else
        problem=""
    fi
    if [ -n "$problem" ]; then echo "$problem"; fi >"$boot_dir/problem"
}

# The hooks of qvm_boot. Before each attempt: fresh disks, the answer line, the kernel
# command line with the numbers of devices the guest waits for.
prepare_boot() {
    n_sg=0 n_sd=0 n_sr=0 handled=0 qmp_opened=no
    rm -f "$boot_dir"/*.img "$boot_dir/answer.in" "$boot_dir/answer.out" "$boot_dir/qmp.sock"
    "devices_$boot_name"
    mkfifo "$boot_dir/answer.in" "$boot_dir/answer.out"
    # Held open both ways, so that neither QEMU nor this script blocks on opening it.
    exec 7<>"$boot_dir/answer.in"
    qvm_append="qvm_boot=$boot_name qvm_sg=$n_sg qvm_sd=$n_sd qvm_sr=$n_sr $guest_args"
    qvm_args=("${qemu_args[@]}" -serial "pipe:$boot_dir/answer"
        -qmp "unix:$boot_dir/qmp.sock,server=on,wait=off")
}
# While QEMU runs: once the guest is up, the QMP connection, and the guest's requests.
watch_boot() {
    [ $qvm_booted = yes ] || return 0
    [ $qmp_opened = yes ] || qmp_open
    answer_requests
}
finish_boot() {
    local pid=${QMP_PID:-}
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    exec 7>&-
}

# The accelerators of a list ("kvm tcg") in words ("KVM or TCG").
accel_words() {
    local a words=""
    for a in $1; do words="$words${words:+ or }$(qvm_accel_name "$a")"; done
    echo "$words"
}

# report_boot NAME: the boot's counts, each failed check with what both sides printed, and
# what went wrong with the boot itself. Adds to the totals and to problems ("NAME boot:
# what went wrong"); a boot whose guest did not boot goes to unbooted as well, and the
# accelerators it tried to unbooted_tried.
total_pass=0 total_fail=0 problems=() unbooted=() unbooted_tried=""
report_boot() {
    local name=$1 dir=$run/$1 n_pass n_fail h_pass h_fail
    sed 's/^/  /' "$run/$name.log"
    # (host-results: the host's checks after the boot, which the guest's summary does not count.)
    n_pass=$(grep -c '^PASS ' "$dir/results" 2>/dev/null)
    n_fail=$(grep -c '^FAIL ' "$dir/results" 2>/dev/null)
    h_pass=$(grep -c '^PASS ' "$dir/host-results" 2>/dev/null)
    h_fail=$(grep -c '^FAIL ' "$dir/host-results" 2>/dev/null)
    total_pass=$((total_pass + ${n_pass:-0} + ${h_pass:-0}))
    total_fail=$((total_fail + ${n_fail:-0} + ${h_fail:-0}))
    say "$name boot: $((${n_pass:-0} + ${h_pass:-0})) checks passed, $((${n_fail:-0} + ${h_fail:-0})) failed, in $(cat "$dir/seconds" 2>/dev/null) s under $(qvm_accel_name "$(cat "$dir/accel" 2>/dev/null)")"
    if [ $((${n_pass:-0} + ${h_pass:-0})) -gt 0 ]; then
        say "  passed:"
        cat "$dir/results" "$dir/host-results" 2>/dev/null | sed -n "s/^PASS $name://p" |
            tr '\n' ' ' | fold -s -w 92 | sed 's/^/      /'
        echo
    fi
    # A failed check is its FAIL line and the indented lines after it.
    cat "$dir/results" "$dir/host-results" 2>/dev/null |
        awk '/^FAIL / { show = 1; print; next } /^[^ ]/ { show = 0 } show'
    if [ "$(cat "$dir/booted" 2>/dev/null)" != yes ]; then
        unbooted+=("$name")
        unbooted_tried="$unbooted_tried $(cat "$dir/tried" 2>/dev/null)"
    fi
    if [ -s "$dir/problem" ] || [ ! -f "$dir/problem" ]; then
        problems+=("$name boot: $(cat "$dir/problem" 2>/dev/null)")
        say "$name boot FAILED: $(cat "$dir/problem" 2>/dev/null)"
        if [ -f "$dir/kvm-console.txt" ]; then
            say "  the end of its console under KVM:"
            tail -n 10 "$dir/kvm-console.txt" | awk '{ print "    " $0 }'
            [ -s "$dir/kvm-qemu.err" ] && sed 's/^/    qemu: /' "$dir/kvm-qemu.err"
        fi
        say "  the end of its console:"
        tail -n 40 "$dir/console.txt" 2>/dev/null | awk '{ print "    " $0 }'
        [ -s "$dir/qemu.err" ] && sed 's/^/    qemu: /' "$dir/qemu.err"
    elif ! grep -qx "@@QVM-SUMMARY pass=$n_pass fail=$n_fail" "$dir/results"; then
        problems+=("$name boot: the console lost results")
        say "$name boot FAILED: the console lost results: $(grep '^@@QVM-SUMMARY' "$dir/results")"
    elif [ "${n_pass:-0}" -eq 0 ]; then
        problems+=("$name boot: no check ran")
        say "$name boot FAILED: no check ran"
    fi
}

# ---- the boots, side by side ------------------------------------------------------

# The wine boot makes its prefix first; its image is read once the boot has ended.
run_wine_boot() {
    mkdir -p "$run/wine"
    if ! wine_prefix_make; then
        echo "the guest's Wine prefix could not be made ($run/wine/wineboot.log)" >"$run/wine/problem"
        return
    fi
    run_boot wine
    [ -s "$run/wine/problem" ] || wine_image_check
}

boots="virtio lsi md"
[ -n "$qusklab" ] && boots="$boots serve"
[ -n "$qusk_exe" ] && boots="$boots wine"
pids=()
for name in $boots; do
    if [ $name = md ] && [ -n "$md_lab_problem" ]; then
        mkdir -p "$run/md" && echo "$md_lab_problem" >"$run/md/problem" && : >"$run/md.log"
        continue
    fi
    if [ $name = wine ]; then
        run_wine_boot >"$run/$name.log" 2>&1 &
    else
        run_boot $name >"$run/$name.log" 2>&1 &
    fi
    pids+=($!)
done
trap 'kill "${pids[@]}" 2>/dev/null; exit 1' INT TERM
wait "${pids[@]}"
trap - INT TERM

for name in $boots; do report_boot $name; done
say "lsi53c895a boot: $lsi_note"
if [ -z "$qusk_exe" ]; then
    say "wine boot: not run: no qusk.exe (make windows builds it; make test gives it)"
    if [ "${CI:-}" = true ]; then
        problems+=("wine boot: not run without qusk.exe")
    fi
fi

total=$(($(date +%s) - started))
if [ ${#problems[@]} -eq 0 ] && [ $total_fail -eq 0 ]; then
    say "PASSED: $total_pass checks in $total s"
    exit 0
fi
# What failed: the guest that booted in neither boot, and under what, or each boot's problem;
# the checks that failed.
if [ ${#unbooted[@]} -eq $(echo $boots | wc -w) ]; then
    tried=""
    for a in kvm tcg; do
        case " $unbooted_tried " in *" $a "*) tried="$tried $a" ;; esac
    done
    reasons=("the guest did not boot under $(accel_words "$tried")")
else
    reasons=("${problems[@]}")
fi
[ $total_fail -gt 0 ] && reasons+=("$total_fail of $((total_pass + total_fail)) checks failed")
say "FAILED: $(printf '%s; ' "${reasons[@]}" | sed 's/; $//'), in $total s"
say "the boots' consoles and files: $run"
exit 1
