# The serve boot's checks (sourced by checks.sh, whose pass, fail, run and md_disk they use):
# qusklab serve puts a default lab (L) on the kernel's SCSI target, and its units are reached
# through tcm_loop as the guest's own SCSI devices. What the lab answers there is compared
# with what qusk reads from the same lab through QUSK_LAB before and after the serve.

L=/tmp/serve-lab
S=$work/serve

# serve_start N [OPTION...]: starts qusklab serve with the options (its output in
# $S/serveN.out, .err) and waits for its line saying it serves (through a FIFO, read on
# descriptor 3). Sets serve_pid.
serve_start() {
    serve_n=$1
    shift
    rm -f "$S/serve.fifo"
    mkfifo "$S/serve.fifo"
    qusklab --lab "$L" serve "$@" >"$S/serve.fifo" 2>"$S/serve$serve_n.err" &
    serve_pid=$!
    exec 3<"$S/serve.fifo"
    : >"$S/serve$serve_n.out"
    while read -r line <&3; do
        echo "$line" >>"$S/serve$serve_n.out"
        case $line in *"stops the serve") return 0 ;; esac
    done
    return 1
}

# serve_stop N: SIGTERM, then the rest of its output; its exit status in $S/serveN.rc.
serve_stop() {
    kill -TERM "$serve_pid"
    cat <&3 >>"$S/serve$1.out"
    wait "$serve_pid"
    echo $? >"$S/serve$1.rc"
    exec 3<&-
}

# The disk node of a served unit by its product, once the kernel's sd has probed it and its
# generic node is there; "/dev/no-PRODUCT" when it has not come within 30 s (so that a check
# can say so, with the kernel's log, before the boot's own limit). sd probes the LUNs in the
# background, its commands answered by the serve like any other: a unit's disk comes after
# the serve says it serves.
served_disk() {
    n=0
    while [ $n -lt 300 ]; do
        d=$(md_disk "$1")
        [ -b "$d" ] && [ -n "$(sg_of "$d")" ] && echo "$d" && return 0
        sleep 0.1
        n=$((n + 1))
    done
    echo "/dev/no-$1"
}
# The generic node of a disk node.
sg_of() { ls "/sys/block/${1#/dev/}/device/scsi_generic" 2>/dev/null | head -n 1; }

# One check of the serve's messages: CHECK EXPECTED_STATUS EXPECTED_LINE (stderr's whole).
message_check() {
    run q "$1" qusklab --lab "$L" serve
    if [ "$(rc "$1" q)" != "$2" ]; then
        fail "$1" "qusklab serve's exit status is not $2"
    elif [ "$(cat "$work/$1/q.err")" != "$3" ]; then
        fail "$1" "its message is not: $3"
    else
        pass "$1"
    fi
}

# A 4096-byte block of its own: "serve block N" over and over.
block_of() { awk -v n="$1" 'BEGIN { s = ""; while (length(s) < 4096) s = s sprintf("serve block %06d ", n); printf "%s", substr(s, 1, 4096) }'; }

# The rebuild's blocks done as the served lab's `qusklab show` gives them (its snapshot, read
# while the serve holds the lab), "none" when no rebuild runs.
shown_rebuild() {
    qusklab --lab "$L" show 2>/dev/null |
        sed -n 's/^  rebuild: device 0:1, \([0-9]*\) of [0-9]* blocks rebuilt$/\1/p' | grep . || echo none
}
# The trace's lines, as the served lab's `qusklab trace` gives them.
traced_lines() { qusklab --lab "$L" trace 2>/dev/null | wc -l; }

# Degraded and rebuilt while served (the ext4 files of serve-ext4 on drive 0, node $1): member
# 0:1 failed with qusklab during direct reads of the files, which still read; a rebuild at one
# stripe unit a step that `qusklab show` sees advance with no command sent (the trace stays as
# it is); the files intact after it.
serve_rebuild_checks() {
    check=serve-degraded
    mkdir -p "$work/$check"
    ok=yes
    mount -t ext4 "$1" /mnt/served || ok="the mount failed"
    (
        while [ ! -e "$work/$check/stop" ]; do
            for n in 1 2 3; do dd if="/mnt/served/file$n" of=/dev/null bs=4096 iflag=direct 2>/dev/null; done
        done
    ) &
    reader=$!
    run q "$check" qusklab --lab "$L" fault 0:c0:t1 fail EIO
    [ "$(rc "$check" q)" = 0 ] || ok="qusklab fault did not reach the serve: $(cat "$work/$check/q.err")"
    # The first MiB of the drive spans every member: 0:1 is read, fails and is taken out.
    dd if="$1" of=/dev/null bs=65536 count=16 iflag=direct 2>/dev/null
    n=0
    until qusklab --lab "$L" show 2>/dev/null | grep -q "^  device 0:1 type=00 cfgstat=01 state=DEAD(00) " || [ $n -ge 100 ]; do
        sleep 0.1
        n=$((n + 1))
    done
    touch "$work/$check/stop"
    wait "$reader"
    qusklab --lab "$L" show >"$work/$check/show" 2>&1
    echo 3 >/proc/sys/vm/drop_caches
    for n in 1 2 3; do
        dd if="/mnt/served/file$n" of="$work/$check/read$n" bs=4096 iflag=direct 2>/dev/null
        cmp -s "$work/$check/read$n" "$work/serve-ext4/file$n" || ok="file$n does not read as written while 0:1 is out"
    done
    umount /mnt/served
    if [ "$ok" != yes ]; then
        fail "$check" "$ok"
    elif ! grep -q "^  device 0:1 type=00 cfgstat=01 state=DEAD(00) " "$work/$check/show" ||
        ! grep -q "^  drive 0 RAID 5 write-through state=CRITICAL(04) " "$work/$check/show"; then
        fail "$check" "qusklab show does not see 0:1 dead and drive 0 critical: $(grep -e '^  device 0:1' -e '^  drive 0' "$work/$check/show" | tr '\n' ' ')"
    else
        pass "$check"
    fi

    # The fault cleared (handed to the serve too), then rebuildctrl 0 1 1 (20h 1Fh) through
    # the kernel; nothing sends a command after it.
    check=serve-rebuild-clock
    mkdir -p "$work/$check"
    qusklab --lab "$L" clear >"$work/$check/clear.out" 2>&1
    run s "$check" sg_raw "/dev/$(sg_of "$1")" 20 00 1f 00 01 01 00 00 00 00
    n=0
    while [ "$(shown_rebuild)" = none ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
    first=$(shown_rebuild) lines=$(traced_lines)
    n=0
    second=$first
    while [ "$second" = "$first" ] && [ $n -lt 100 ]; do
        sleep 0.1
        second=$(shown_rebuild)
        n=$((n + 1))
    done
    after=$(traced_lines)
    if [ "$(rc "$check" s)" != 0 ]; then
        fail "$check" "sg_raw's rebuildctrl failed: $(cat "$work/$check/s.err")"
    elif [ "$first" = none ] || [ "$second" = none ] || [ "$second" -le "$first" ]; then
        fail "$check" "qusklab show does not see the rebuild advance: $first, then $second blocks"
    elif [ "$after" != "$lines" ]; then
        fail "$check" "commands reached the lab meanwhile: the trace went from $lines to $after lines"
    else
        pass "$check"
    fi

    # Its end, hastened by reads of the drive (each command takes it on a unit too), 0:1
    # online, and the files as written.
    check=serve-rebuilt
    n=0
    while [ "$(shown_rebuild)" != none ] && [ $n -lt 100 ]; do
        dd if="$1" of=/dev/null bs=4096 count=256 iflag=direct 2>/dev/null
        n=$((n + 1))
    done
    qusklab --lab "$L" show >"$work/$check.show" 2>&1
    ok=yes
    echo 3 >/proc/sys/vm/drop_caches
    mount -t ext4 "$1" /mnt/served || ok="the mount failed"
    for n in 1 2 3; do
        cmp -s "/mnt/served/file$n" "$work/serve-ext4/file$n" || ok="file$n does not read as written after the rebuild"
    done
    umount /mnt/served
    if [ "$(shown_rebuild)" != none ]; then
        fail "$check" "the rebuild did not end: $(shown_rebuild) blocks"
    elif ! grep -q "^  device 0:1 type=00 cfgstat=01 state=ONLINE(03) " "$work/$check.show"; then
        fail "$check" "0:1 is not online after the rebuild"
    elif [ "$ok" != yes ]; then
        fail "$check" "$ok"
    else
        pass "$check"
    fi
}

serve_checks() {
    mkdir -p "$S" /run
    qusklab --lab "$L" create >"$S/create.out" 2>&1
    # What qusk reads from the lab before it is served: the INQUIRY data of both drives, the
    # enquiry block decoded.
    for d in e f; do
        (cd "$S" && QUSK_LAB=$L SYSTEMDRIVE=C: qusk "$d:" -inq >"inq.$d" 2>"inq.$d.err")
    done
    (cd "$S" && QUSK_LAB=$L SYSTEMDRIVE=C: qusk e: -vu enq 2>enq.err | quskdump >enq.lab.txt)

    # The kernel's target missing, piece by piece.
    message_check serve-no-configfs 1 \
        "qusklab: configfs is not mounted on /sys/kernel/config (mount -t configfs none /sys/kernel/config)"
    insmod /lib/modules/serve/configfs.ko
    mount -t configfs none /sys/kernel/config
    message_check serve-no-target 1 \
        "qusklab: the kernel's SCSI target is not loaded: /sys/kernel/config/target is missing (modprobe target_core_mod)"
    while read -r module; do
        [ "$module" = configfs.ko ] || insmod "/lib/modules/serve/$module"
    done </lib/modules/serve/order

    # Served: the drives as the guest's disks.
    if ! serve_start 1; then
        fail serve-start "qusklab serve did not say it serves: $(cat "$S/serve1.out" "$S/serve1.err" | tr '\n' ' ')"
        return
    fi
    pass serve-start
    e=$(served_disk "SYSTEM DRIVE 0") f=$(served_disk "SYSTEM DRIVE 1") p=$(served_disk "VIRTUAL DISK")
    if [ -b "$e" ] && [ -b "$f" ] && [ -b "$p" ]; then
        pass serve-disks
    else
        fail serve-disks "the served units are not all disks: e=$e f=$f plain=$p; $(ls /sys/block /sys/bus/scsi/devices | tr '\n' ' ')"
        serve_stop 1
        { cat "$S/serve1.out" "$S/serve1.err"; dmesg | tail -n 12; qusklab --lab "$L" trace | tail -n 20; } | indent
        return
    fi

    # INQUIRY: sg_inq's strings, and sg_raw's 64 bytes against qusk's through the lab.
    for d in e f; do
        eval dev=\$$d
        sg=$(sg_of "$dev")
        check=serve-inq-$d
        run s "$check" sg_inq "/dev/$sg"
        run s2 "$check" sg_raw -r 64 -o "$work/$check/inq.raw" "/dev/$sg" 12 00 00 00 40 00
        n=$([ $d = e ] && echo 0 || echo 1)
        if ! grep -q "Vendor identification: QLAB" "$work/$check/s.out" ||
            ! grep -q "Product identification: SYSTEM DRIVE $n" "$work/$check/s.out" ||
            ! grep -q "Product revision level: 1.00" "$work/$check/s.out"; then
            fail "$check" "sg_inq does not show QLAB, SYSTEM DRIVE $n, 1.00"
        elif ! cmp -s "$work/$check/inq.raw" "$S/inq.$d"; then
            fail "$check" "sg_raw's INQUIRY data differ from qusk's through the lab: $(hex_of_file "$work/$check/inq.raw") / $(hex_of_file "$S/inq.$d")"
        else
            pass "$check"
        fi
    done

    # The enquiry block (20h 05h) through the kernel, decoded as qusk's through the lab. The
    # kernel's target reports the LUNs linked after LUN 0 to it once (a unit attention,
    # REPORTED LUNS DATA HAS CHANGED), taken here first.
    check=serve-enq
    sg_turs "/dev/$(sg_of "$e")" >/dev/null 2>&1
    run s "$check" sg_raw -r 100 -o "$work/$check/enq.raw" "/dev/$(sg_of "$e")" 20 00 05 00 00 00 00 00 64 00
    quskdump <"$work/$check/enq.raw" >"$work/$check/enq.txt" 2>&1
    if [ "$(rc "$check" s)" != 0 ] || [ ! -s "$S/enq.lab.txt" ]; then
        fail "$check" "sg_raw's exit status is not 0, or qusk read no enquiry block"
    elif ! cmp -s "$work/$check/enq.txt" "$S/enq.lab.txt"; then
        fail "$check" "quskdump of sg_raw's bytes differs from quskdump of qusk's: $(diff "$S/enq.lab.txt" "$work/$check/enq.txt" | head -n 8 | tr '\n' ' ')"
    else
        pass "$check"
    fi

    # REPORT LUNS, which the kernel's target answers itself: the loop target's LUNs 0 to 3
    # (32 bytes of LUNs after the header), in an order of the kernel's.
    check=serve-report-luns
    run s "$check" sg_raw -r 64 -o "$work/$check/luns.raw" "/dev/$(sg_of "$e")" a0 00 00 00 00 00 00 00 00 40 00 00
    want="00 00 00 20 00 00 00 00 | 00 00 00 00 00 00 00 00 | 00 01 00 00 00 00 00 00 | 00 02 00 00 00 00 00 00 | 00 03 00 00 00 00 00 00"
    got=$(od -An -tx1 -w8 -v "$work/$check/luns.raw" | sed 's/^ //' | { read -r head; echo "$head"; sort; } |
        tr '\n' '|' | sed 's/|$//; s/|/ | /g')
    if [ "$got" = "$want" ]; then
        pass "$check"
    else
        fail "$check" "REPORT LUNS gave $got, not $want"
    fi

    # A file system on the RAID 5 drive: files written, read back after a fresh mount.
    check=serve-ext4
    mkdir -p "$work/$check" /mnt/served
    for n in 1 2 3; do
        block_of "$n" >"$work/$check/block"
        : >"$work/$check/file$n"
        i=0
        while [ $i -lt $((n * 16)) ]; do cat "$work/$check/block" >>"$work/$check/file$n"; i=$((i + 1)); done
    done
    run m "$check" mkfs.ext4 -F -q -O ^has_journal -E lazy_itable_init=1,nodiscard "$e"
    ok=yes
    if [ "$(rc "$check" m)" != 0 ] || ! mount -t ext4 "$e" /mnt/served; then
        ok="mkfs.ext4 or the mount failed"
    else
        cp "$work/$check/file1" "$work/$check/file2" "$work/$check/file3" /mnt/served/ || ok="the files could not be written"
        umount /mnt/served
        echo 3 >/proc/sys/vm/drop_caches
        mount -t ext4 "$e" /mnt/served || ok="the second mount failed"
        for n in 1 2 3; do
            cmp -s "/mnt/served/file$n" "$work/$check/file$n" || ok="file$n does not read back as written"
        done
        umount /mnt/served
    fi
    [ "$ok" = yes ] && pass "$check" || fail "$check" "$ok"
    serve_rebuild_checks "$e"

    # Killed mid-write: a loop of direct 4 KiB writes to drive 1 while the server is killed
    # (SIGKILL); a second serve cleans up what the first left (serving its rings meanwhile)
    # and every write that completed is on the lab's members, as qusk reads them afterwards.
    check=serve-kill
    mkdir -p "$work/$check"
    : >"$work/$check/done"
    # (The writes go to the disk opened once, as descriptor 4: dd given the node's name would
    # make a regular file of that name once the second serve has removed the disk, and the
    # node of the next disk by that name, drive 1's in serve-parallel, would never come.)
    (
        exec 4<>"$f"
        i=0
        while [ $i -lt 400 ]; do
            block_of "$i" | dd of=/proc/self/fd/4 bs=4096 seek=$i count=1 oflag=direct conv=notrunc 2>/dev/null || break
            echo $i >>"$work/$check/done"
            i=$((i + 1))
        done
    ) &
    writer=$!
    n=0
    while [ "$(wc -l <"$work/$check/done")" -lt 20 ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
    kill -KILL "$serve_pid"
    wait "$serve_pid" 2>/dev/null
    exec 3<&-
    if ! serve_start 2; then
        fail "$check" "the second serve did not say it serves: $(cat "$S/serve2.out" "$S/serve2.err" | tr '\n' ' ')"
        kill "$writer" 2>/dev/null
        return
    fi
    wait "$writer"
    serve_stop 2
    written=$(wc -l <"$work/$check/done")
    bad=""
    for i in $(cat "$work/$check/done"); do
        block_of "$i" >"$work/$check/want"
        (cd "$work/$check" && QUSK_LAB=$L SYSTEMDRIVE=C: qusk f: -r $((i * 8)) 8 >got 2>got.err)
        cmp -s "$work/$check/got" "$work/$check/want" || bad="$bad $i"
    done
    if ! grep -q "removing what an earlier qusklab serve left in the kernel's target: 4 backstores and its tcm_loop target" "$S/serve2.out"; then
        fail "$check" "the second serve did not say it removed the first's leftovers: $(cat "$S/serve2.out" | tr '\n' ' ')"
    elif [ "$written" -lt 20 ]; then
        fail "$check" "only $written writes completed before the kill"
    elif [ -n "$bad" ]; then
        fail "$check" "completed writes not on the members at blocks$bad"
    elif [ "$(cat "$S/serve2.rc")" != 0 ]; then
        fail "$check" "the second serve's exit status is not 0"
    else
        pass "$check"
    fi

    # Stopped: nothing of the serve is left in the kernel's target.
    check=serve-clean
    left=$(ls /sys/kernel/config/target/core /sys/kernel/config/target/loopback 2>/dev/null | grep -e user_ -e naa. | tr '\n' ' ')
    if [ -n "$left" ]; then
        fail "$check" "left in configfs: $left"
    elif ls /sys/block | grep -q sd; then
        fail "$check" "disks left: $(ls /sys/block | tr '\n' ' ')"
    elif [ -n "$(find /dev -maxdepth 1 -type f)" ]; then
        fail "$check" "regular files made in /dev: $(find /dev -maxdepth 1 -type f | tr '\n' ' ')"
    else
        pass "$check"
    fi
}
