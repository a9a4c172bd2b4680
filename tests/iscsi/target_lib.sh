# An iSCSI target for the tests and the bench: tgtd on 127.0.0.1 at a free port, with two
# targets over backing files of its own. Sourced by bash; tgtd needs root.
#
#   tgt_start DIR SECRET   starts tgtd in DIR (its log, its backing files) and sets up the
#                          targets below, CHAP secret SECRET on target 2; sets tgt_pid,
#                          tgt_port and tgt_ctl. Returns 1 with tgt_error set when it cannot.
#   tgt_stop               stops the tgtd that tgt_start started (nothing when there is none)
#   tgt_url TID            the target's URL (target 2's with its CHAP user, no secret)
#   tgt_file TID LUN       the LUN's backing file
#   tgt_lun_field TID LUN FIELD   a field of the LUN's row below (block, bytes, vendor, ...)
#
# tgt_start picks a port in tgt_port_first..tgt_port_last (20000 to 29999 unless set) that
# nothing listens on, and uses the same number as tgtd's control port (-C), so that tests
# running side by side use their own tgtd. tgtd is started in this shell, so the caller
# must not call tgt_start in a subshell, and should trap EXIT with tgt_stop.
#
# tgtd's LUN 0 of each target is its controller LUN (type 0Ch); the LUNs from 1 are these
# disks, with tgtd's own INQUIRY texts (IET, VIRTUAL-DISK, 0001) where the row has "-":
#
#   target LUN block bytes vendor product revision
tgt_lun_rows=(
    "1 1 512 8388608 - - -"
    "1 2 512 4194304 OTHERCO SECOND-LUN 2.1"
    "1 3 4096 12582912 QUSKTGT BLOCKS-4K 4.0"
    "2 1 512 6291456 QUSKTGT CHAP-LUN 1.2"
)
tgt_iqn_1=iqn.2026-12.org.qusk-kit:target.plain
tgt_iqn_2=iqn.2026-12.org.qusk-kit:target.chap
tgt_chap_user=qusk-tester

: "${tgt_port_first:=20000}" "${tgt_port_last:=29999}"
tgt_pid="" tgt_port="" tgt_ctl="" tgt_dir="" tgt_error="" tgt_owns_ctl=no
tgt_run_dir=/var/run/tgtd # where tgtd keeps its control socket and its lock

tgt_url() {
    local iqn_var=tgt_iqn_$1 user=""
    [ "$1" = 2 ] && user=$tgt_chap_user@
    echo "iscsi://${user}127.0.0.1:$tgt_port/${!iqn_var}"
}

tgt_file() { echo "$tgt_dir/t$1-lun$2.img"; }

tgt_lun_field() {
    local row field
    local -A column=([block]=3 [bytes]=4 [vendor]=5 [product]=6 [revision]=7)
    for row in "${tgt_lun_rows[@]}"; do
        set -- "$1" "$2" "$3" $row
        if [ "$4" = "$1" ] && [ "$5" = "$2" ]; then
            field=$((${column[$3]} + 3))
            echo "${!field}"
            return 0
        fi
    done
    return 1
}

# tgt_alive: the started tgtd still runs (a zombie does not).
tgt_alive() {
    local state
    [ -n "$tgt_pid" ] || return 1
    state=$(awk '{ print $3 }' "/proc/$tgt_pid/stat" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# tgt_listening: the addresses the started tgtd listens on, one a line.
tgt_listening() {
    ss -ltnpH 2>/dev/null | awk -v who="pid=$tgt_pid," 'index($0, who) { print $4 }' | sort -u
}

# tgt_holds_lock: the started tgtd holds the lock of its control socket, so tgtadm -C
# reaches it and no other tgtd.
tgt_holds_lock() {
    local inode
    inode=$(stat -c %i "$tgt_run_dir/socket.$tgt_ctl.lock" 2>/dev/null) || return 1
    awk -v pid="$tgt_pid" -v suffix=":$inode" \
        '$2 == "POSIX" && $5 == pid && substr($6, length($6) - length(suffix) + 1) == suffix { found = 1 }
         END { exit !found }' /proc/locks
}

tgtadm_() { timeout 10 tgtadm -C "$tgt_ctl" --lld iscsi "$@"; }

# tgt_kill: SIGKILL, and the process reaped. Its control socket and lock go too once it
# has held the lock (tgtd leaves them behind); a tgtd that never held it leaves them to
# the tgtd that does.
tgt_kill() {
    [ -n "$tgt_pid" ] || return 0
    kill -KILL "$tgt_pid" 2>/dev/null
    { wait "$tgt_pid"; } 2>/dev/null # (bash reports a job killed by a signal)
    if [ $tgt_owns_ctl = yes ]; then
        rm -f "$tgt_run_dir/socket.$tgt_ctl" "$tgt_run_dir/socket.$tgt_ctl.lock"
    fi
    tgt_pid="" tgt_owns_ctl=no
}

# tgt_stop: tgtd ignores SIGTERM; it ends when asked through its control socket once it
# has no targets. Whatever is left after a bounded wait gets SIGKILL.
tgt_stop() {
    local i tid
    [ -n "$tgt_pid" ] || return 0
    kill -CONT "$tgt_pid" 2>/dev/null # a stopped tgtd answers nothing
    if tgt_alive && tgt_holds_lock; then
        for tid in 1 2; do
            tgtadm_ --mode target --op delete --force --tid $tid >/dev/null 2>&1
        done
        tgtadm_ --mode system --op delete >/dev/null 2>&1
        for ((i = 0; i < 50; i++)); do
            tgt_alive || break
            sleep 0.1
        done
    fi
    tgt_kill
}

# tgt_try_start PORT: one attempt; 0 when tgtd runs, holds its control socket and listens
# on 127.0.0.1:PORT and nowhere else (tgtd binds every address at port 3260 when the port
# it was given is taken).
tgt_try_start() {
    local port=$1 i
    tgt_port=$port tgt_ctl=$port
    tgtd -f --iscsi "portal=127.0.0.1:$port" -C "$tgt_ctl" </dev/null >>"$tgt_dir/tgtd.log" 2>&1 &
    tgt_pid=$!
    for ((i = 0; i < 100; i++)); do
        tgt_alive || break
        tgt_holds_lock && tgt_owns_ctl=yes
        if [ $tgt_owns_ctl = yes ] && [ -n "$(tgt_listening)" ] &&
            tgtadm_ --mode target --op show >/dev/null 2>&1; then
            if [ "$(tgt_listening)" = "127.0.0.1:$port" ]; then
                return 0
            fi
            tgt_error="tgtd at port $port listens on $(tgt_listening | tr '\n' ' ')"
            tgt_kill
            return 1
        fi
        sleep 0.1
    done
    if tgt_alive; then
        tgt_error="tgtd at port $port was not ready within 10 s"
    else
        tgt_error="tgtd at port $port ended: $(tail -n 1 "$tgt_dir/tgtd.log")"
    fi
    tgt_kill
    return 1
}

# tgt_setup SECRET: the targets, their LUNs and the CHAP account.
tgt_setup() {
    local row tid lun block bytes vendor product revision file
    tgtadm_ --mode target --op new --tid 1 --targetname "$tgt_iqn_1" &&
        tgtadm_ --mode target --op new --tid 2 --targetname "$tgt_iqn_2" || return 1
    for row in "${tgt_lun_rows[@]}"; do
        read -r tid lun block bytes vendor product revision <<<"$row"
        file=$(tgt_file "$tid" "$lun")
        rm -f "$file"
        truncate -s "$bytes" "$file" || return 1
        tgtadm_ --mode logicalunit --op new --tid "$tid" --lun "$lun" \
            --backing-store "$file" --blocksize "$block" || return 1
        if [ "$vendor" != - ]; then
            tgtadm_ --mode logicalunit --op update --tid "$tid" --lun "$lun" \
                --params "vendor_id=$vendor,product_id=$product,product_rev=$revision" || return 1
        fi
    done
    tgtadm_ --mode target --op bind --tid 1 --initiator-address ALL &&
        tgtadm_ --mode target --op bind --tid 2 --initiator-address ALL &&
        tgtadm_ --mode account --op new --user "$tgt_chap_user" --password "$1" &&
        tgtadm_ --mode account --op bind --tid 2 --user "$tgt_chap_user"
}

tgt_start() {
    local secret=$2 attempt port span
    tgt_dir=$1 tgt_error=""
    mkdir -p "$tgt_dir" || return 1
    span=$((tgt_port_last - tgt_port_first + 1))
    for ((attempt = 0; attempt < 20; attempt++)); do
        port=$((tgt_port_first + (RANDOM * 32768 + RANDOM) % span))
        [ -z "$(ss -ltnH "sport = :$port" 2>/dev/null)" ] || continue
        [ -e "$tgt_run_dir/socket.$port.lock" ] && continue
        tgt_try_start "$port" || continue
        if tgt_setup "$secret" >>"$tgt_dir/tgtadm.log" 2>&1; then
            return 0
        fi
        tgt_error="tgtadm could not set up the targets at port $port: $(tail -n 1 "$tgt_dir/tgtadm.log")"
        tgt_stop
        return 1
    done
    tgt_error="no port of $tgt_port_first..$tgt_port_last worked in 20 attempts${tgt_error:+; the last: $tgt_error}"
    return 1
}
