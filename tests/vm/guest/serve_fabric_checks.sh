# The serve boot's checks of the fabrics and of commands side by side (sourced by checks.sh
# after serve_checks.sh, whose lab, helpers and first reads they use): the lab served over
# iSCSI on 127.0.0.1 and reached with libiscsi's tools and qusk's iSCSI backend; two qusk
# loops at once on two drives served over tcm_loop; the demo tour's reading commands through
# qusk's Linux backend against the same through QUSK_LAB.

IQN=iqn.2027-01.kit.qusk:qusklab

# The HBT[t]L port name of a served disk node (its host, channel, target and LUN from sysfs).
port_of() {
    hctl=$(basename "$(readlink -f "/sys/block/${1#/dev/}/device")")
    echo "$hctl" | awk -F: '{ printf "%d%x%x%x", $1, $2, $3, $4 }'
}

serve_iscsi_checks() {
    ip link set lo up
    export QUSK_ISCSI=iscsi://127.0.0.1/$IQN

    # A portal whose port another program listens on (busybox nc, port 3262 = 0CCEh, seen
    # listening in /proc/net/tcp): the kernel cannot listen there, and nothing of the serve
    # is left.
    check=serve-iscsi-portal
    nc -l -p 3262 </dev/null >/dev/null 2>&1 &
    listener=$!
    n=0
    while ! awk '$2 ~ /:0CCE$/ && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp &&
        [ $n -lt 300 ]; do
        sleep 0.1
        n=$((n + 1))
    done
    run q "$check" qusklab --lab "$L" serve --fabric iscsi --portal 127.0.0.1:3262
    kill "$listener" 2>/dev/null
    wait "$listener" 2>/dev/null
    left=$(ls /sys/kernel/config/target/core /sys/kernel/config/target/iscsi 2>/dev/null | grep -e user_ -e iqn. | tr '\n' ' ')
    want="qusklab: the kernel cannot listen on 127.0.0.1:3262: Invalid argument (another program may hold the port; the kernel's log says why)"
    if [ "$(rc "$check" q)" != 1 ]; then
        fail "$check" "qusklab serve's exit status is not 1"
    elif [ "$(cat "$work/$check/q.err")" != "$want" ]; then
        fail "$check" "its message is not: $want"
    elif [ -n "$left" ]; then
        fail "$check" "left in configfs: $left"
    else
        pass "$check"
    fi

    # The kernel's own authentication kept: an initiator without CHAP is not let in.
    check=serve-iscsi-auth
    if ! serve_start 3 --fabric iscsi; then
        fail "$check" "qusklab serve --fabric iscsi did not say it serves: $(cat "$S/serve3.out" "$S/serve3.err" | tr '\n' ' ')"
        return
    fi
    run s "$check" iscsi-inq "iscsi://127.0.0.1/$IQN/0"
    run q "$check" qusk 0000 -inq
    serve_stop 3
    want="qusklab: serving $L over iSCSI target $IQN at 127.0.0.1:3260:"
    if [ "$(head -n 1 "$S/serve3.out")" != "$want" ]; then
        fail "$check" "the serve's first line is not: $want"
    elif [ "$(rc "$check" s)" = 0 ] || [ "$(rc "$check" q)" = 0 ]; then
        fail "$check" "iscsi-inq or qusk logged in without CHAP"
    elif [ "$(cat "$S/serve3.rc")" != 0 ] ||
        ! grep -qx "qusklab: stopping: removing the iSCSI target and the backstores" "$S/serve3.out"; then
        fail "$check" "the serve did not stop as it should: $(cat "$S/serve3.out" "$S/serve3.err" | tr '\n' ' ')"
    else
        pass "$check"
    fi

    # --no-auth: libiscsi's tools list and ask the target; qusk reads the INQUIRY data the lab
    # gives QUSK_LAB, writes and reads back a block.
    if ! serve_start 4 --fabric iscsi --no-auth; then
        fail serve-iscsi "qusklab serve --fabric iscsi --no-auth did not say it serves: $(cat "$S/serve4.out" "$S/serve4.err" | tr '\n' ' ')"
        return
    fi
    # The kernel's target reports the LUNs of an initiator's new ACL once (a unit attention,
    # REPORTED LUNS DATA HAS CHANGED, kept with the ACL across its sessions), taken here
    # first: qusk retries it; iscsi-ls stops at it, one a run.
    check=serve-iscsi-ls
    for lun in 0 1 2 3; do
        qusk 000$lun -tur >/dev/null 2>&1
        iscsi-ls -s iscsi://127.0.0.1 >/dev/null 2>&1
    done
    run s "$check" iscsi-ls -s iscsi://127.0.0.1
    if ! grep -q "Target:$IQN Portal:127.0.0.1:3260" "$work/$check/s.out"; then
        fail "$check" "iscsi-ls does not list $IQN at 127.0.0.1:3260"
    elif [ "$(grep -c 'Lun:[0-3] ' "$work/$check/s.out")" != 4 ]; then
        fail "$check" "iscsi-ls does not list LUNs 0 to 3"
    elif ! grep -q 'Lun:3 *Type:SEQUENTIAL_ACCESS' "$work/$check/s.out"; then
        fail "$check" "iscsi-ls does not list LUN 3, the tape, as sequential access"
    else
        pass "$check"
    fi
    check=serve-iscsi-inq
    run s "$check" iscsi-inq "iscsi://127.0.0.1/$IQN/1"
    run q "$check" qusk 0000 -inq
    if ! grep -q QLAB "$work/$check/s.out" || ! grep -q "SYSTEM DRIVE 1" "$work/$check/s.out"; then
        fail "$check" "iscsi-inq of LUN 1 does not show QLAB, SYSTEM DRIVE 1"
    elif ! cmp -s "$work/$check/q.out" "$S/inq.e"; then
        fail "$check" "qusk's INQUIRY data over iSCSI differ from qusk's through the lab: $(hex_of_file "$work/$check/q.out") / $(hex_of_file "$S/inq.e")"
    else
        pass "$check"
    fi
    check=serve-iscsi-rw
    run q "$check" qusk 0001 -w 64 8 -p S -lba
    run q2 "$check" qusk 0001 -r 64 8 -p S -lba
    if [ "$(rc "$check" q)" != 0 ] || [ "$(rc "$check" q2)" != 0 ]; then
        fail "$check" "qusk's write or read over iSCSI did not end with status 0"
    else
        pass "$check"
    fi
    unset QUSK_ISCSI

    # Killed: the next serve removes the iSCSI target it left, and the block written over
    # iSCSI is on the members.
    check=serve-iscsi-leftovers
    kill -KILL "$serve_pid"
    wait "$serve_pid" 2>/dev/null
    exec 3<&-
    if ! serve_start 5; then
        fail "$check" "the next serve did not say it serves: $(cat "$S/serve5.out" "$S/serve5.err" | tr '\n' ' ')"
        return
    fi
    serve_stop 5
    run q "$check" env QUSK_LAB=$L SYSTEMDRIVE=C: qusk f: -r 64 8 -p S -lba
    if ! grep -qx "qusklab: removing what an earlier qusklab serve left in the kernel's target: 4 backstores and its iSCSI target" "$S/serve5.out"; then
        fail "$check" "the next serve did not say it removed the iSCSI target: $(cat "$S/serve5.out" | tr '\n' ' ')"
    elif [ -e "/sys/kernel/config/target/iscsi/$IQN" ]; then
        fail "$check" "the iSCSI target is still there"
    elif [ "$(rc "$check" q)" != 0 ]; then
        fail "$check" "the block written over iSCSI is not on the members"
    else
        pass "$check"
    fi
}

serve_parallel_checks() {
    if ! serve_start 6; then
        fail serve-parallel "qusklab serve did not say it serves: $(cat "$S/serve6.out" "$S/serve6.err" | tr '\n' ' ')"
        return
    fi
    # Both drives as disks before the loops: a port or node of a drive that is not there
    # yet would name nothing (qusk's port 0000: No such device).
    check=serve-parallel
    mkdir -p "$work/$check"
    e=$(served_disk "SYSTEM DRIVE 0") f=$(served_disk "SYSTEM DRIVE 1")
    if [ ! -b "$e" ] || [ ! -b "$f" ]; then
        fail "$check" "the served drives are not both disks with generic nodes: e=$e f=$f"
        { ls /sys/class/scsi_disk /sys/block; dmesg | tail -n 20; cat "$S/serve6.err"; } | indent
        serve_stop 6
        return
    fi
    pe=$(port_of "$e") pf=$(port_of "$f")
    # The kernel's unit attention for the LUNs linked after each drive's (REPORTED LUNS DATA
    # HAS CHANGED), taken first: the first TEST UNIT READY takes what sd's probe left, the
    # second answers GOOD.
    for d in "$e" "$f"; do
        sg_turs "/dev/$(sg_of "$d")" >/dev/null 2>&1
        run s "$check" sg_turs "/dev/$(sg_of "$d")"
        if [ "$(rc "$check" s)" != 0 ]; then
            fail "$check" "a second TEST UNIT READY to $d did not answer GOOD"
            serve_stop 6
            return
        fi
    done

    # Two loops at once, one on each drive through its host handle; each read back through
    # the disks' names (PHYSICALDRIVE0 and 1, the loop target's LUNs 0 and 1 in order).
    (cd "$work/$check" && timeout 120 qusk "$pe" -w 0 8 -p E -lba -n 300 -inc 8 >qe.out 2>qe.err; echo $? >qe.rc) &
    a=$!
    (cd "$work/$check" && timeout 120 qusk "$pf" -w 0 8 -p F -lba -n 300 -inc 8 >qf.out 2>qf.err; echo $? >qf.rc) &
    b=$!
    wait $a $b
    run q "$check" qusk phy0 -r 0 8 -p E -lba -n 300 -inc 8
    run q2 "$check" qusk phy1 -r 0 8 -p F -lba -n 300 -inc 8
    if [ "$(cat "$work/$check/qe.rc")" != 0 ] || [ "$(cat "$work/$check/qf.rc")" != 0 ]; then
        fail "$check" "a loop did not end with status 0: $(cat "$work/$check/qe.err" "$work/$check/qf.err" | tr '\n' ' ')"
    elif [ "$(rc "$check" q)" != 0 ] || [ "$(rc "$check" q2)" != 0 ]; then
        fail "$check" "the blocks do not read back as the loops wrote them"
    else
        pass "$check"
    fi

    # The tape, served as the lab's tape: the kernel's tape driver has it, and qusk's Linux
    # backend reads its INQUIRY data through \\.\Tape0 (hba0 -tape) as QUSK_LAB's.
    check=serve-tape
    run q "$check" qusk hba0 -tape -inq
    tapes=$(ls /sys/class/scsi_tape 2>/dev/null | tr '\n' ' ')

    # The demo tour's reading commands through the Linux backend's host handle, then
    # through QUSK_LAB once the serve has stopped: the same bytes.
    n=0
    for cmd in "-inq" "-readcap" "-vu enq" "-vu egeteci" "-ptinq 0 1"; do
        n=$((n + 1))
        run q "serve-tour-$n" qusk "$pe" $cmd
    done
    serve_stop 6
    n=0
    for cmd in "-inq" "-readcap" "-vu enq" "-vu egeteci" "-ptinq 0 1"; do
        n=$((n + 1))
        check=serve-tour-$n
        run q2 "$check" env QUSK_LAB=$L SYSTEMDRIVE=C: qusk 0000 $cmd
        if [ "$(rc "$check" q)" != 0 ] || [ "$(rc "$check" q2)" != 0 ]; then
            fail "$check" "qusk $cmd did not end with status 0 on both sides"
        elif [ ! -s "$work/$check/q.out" ] || ! cmp -s "$work/$check/q.out" "$work/$check/q2.out"; then
            fail "$check" "qusk $cmd through the served drive differs from the lab's: $(hex_of_file "$work/$check/q.out" | cut -c 1-96) / $(hex_of_file "$work/$check/q2.out" | cut -c 1-96)"
        else
            pass "$check"
        fi
    done
    check=serve-tape
    run q2 "$check" env QUSK_LAB=$L SYSTEMDRIVE=C: qusk hba0 -tape -inq
    if ! echo "$tapes" | grep -q nst0; then
        fail "$check" "the kernel's tape driver has no nst0: $tapes"
    elif [ "$(rc "$check" q)" != 0 ] || [ ! -s "$work/$check/q.out" ] ||
        ! cmp -s "$work/$check/q.out" "$work/$check/q2.out"; then
        fail "$check" "qusk hba0 -tape -inq through the served tape differs from the lab's"
    else
        pass "$check"
    fi
    # The members hold what the loops wrote.
    check=serve-parallel-members
    run q "$check" env QUSK_LAB=$L SYSTEMDRIVE=C: qusk e: -r 0 8 -p E -lba -n 300 -inc 8
    run q2 "$check" env QUSK_LAB=$L SYSTEMDRIVE=C: qusk f: -r 0 8 -p F -lba -n 300 -inc 8
    if [ "$(rc "$check" q)" != 0 ] || [ "$(rc "$check" q2)" != 0 ]; then
        fail "$check" "the loops' blocks are not on the members"
    else
        pass "$check"
    fi
}

serve_fabric_checks() {
    serve_iscsi_checks
    serve_parallel_checks
}
