#!/bin/bash
# qusk's iSCSI backend against a target that misbehaves on purpose (hostile_target.py, one
# mode a case, on 127.0.0.1 at a free port). Exits 0 when every check passed, 77 when
# python3 is missing (outside CI), 1 otherwise.
#
#   - compliant abort: ABORT TASK answered with Function Complete, no answer for the task:
#     the task is aborted and the session kept (it ends with a logout); an abort refused
#     closes the connection;
#   - late GOOD: the write answered just before the abort's answer: the write stands (and
#     the connection is closed when the abort then goes unanswered);
#   - unsolicited data-in for TEST UNIT READY: a protocol error, and memory stays bounded;
#   - more data than a READ asked for, and a login answered with garbage: protocol errors;
#   - an underflow of everything after the first READ: a verified read loop ends with the
#     short transfer's error.
#
# Usage: hostile_test.sh QUSK_BINARY WORK_DIR [CASE...]
#   CASE  the cases to run (compliant-abort, abort-refused, late-good, late-silent,
#         unsolicited-data-in, overlong-read, garbage-login, underflow); all when none
set -u

here=$(cd "$(dirname "$0")" && pwd)
qusk=${1:?usage: hostile_test.sh QUSK_BINARY WORK_DIR}
work=${2:?usage: hostile_test.sh QUSK_BINARY WORK_DIR}
say() { echo "hostile_test: $*"; }
shift 2
cases=" $* "
want() { [ "$cases" = "  " ] || [[ "$cases" == *" $1 "* ]]; }

if ! command -v python3 >/dev/null 2>&1; then
    [ "${CI:-}" = true ] && { say "FAILED: python3 is missing (scripts/install-deps.sh)."; exit 1; }
    say "SKIPPED: python3 is missing; scripts/install-deps.sh installs it."
    exit 77
fi
mkdir -p "$work"
run=$(cd "$work" && pwd)/run
rm -rf "$run"
mkdir -p "$run"
qusk=$(cd "$(dirname "$qusk")" && pwd)/$(basename "$qusk")
iqn=iqn.2026-12.test.qusk:hostile

# The target of the case running, stopped by its pid in every way out.
t_pid=""
t_stop() {
    if [ -n "$t_pid" ]; then
        kill -TERM "$t_pid" 2>/dev/null
        wait "$t_pid" 2>/dev/null
    fi
    t_pid=""
}
trap t_stop EXIT
trap 'exit 1' INT TERM HUP

# t_start MODE: the target in that mode; t_port its port, read from its first line.
t_start() {
    local line
    mkfifo "$run/$check/port"
    python3 "$here/hostile_target.py" "$1" "$run/$check/target.log" >"$run/$check/port" &
    t_pid=$!
    exec {port_fd}<"$run/$check/port"
    read -r -t 30 -u $port_fd line
    exec {port_fd}<&-
    t_port=${line#port }
    where="qusk: iSCSI target $iqn at 127.0.0.1:$t_port: "
}

# q SIDE ARGS...: qusk ARGS against the target, bounded in time; SIDE.out, .err, .rc.
# Run through the words in `through`, if any.
through=()
q() {
    local side=$1
    shift
    (cd "$run/$check" && exec env -u QUSK_LAB -u LIBISCSI_CHAP_PASSWORD -u QUSK_ISCSI_CHAP_FILE \
        -u LIBISCSI_CHAP_USERNAME QUSK_ISCSI="iscsi://127.0.0.1:$t_port/$iqn" \
        timeout -k 5 120 "${through[@]}" "$qusk" "$@" </dev/null >"$side.out" 2>"$side.err")
    echo $? >"$run/$check/$side.rc"
}
rc() { cat "$run/$check/$1.rc"; }
errno() { perl -MPOSIX -e "print $1"; }
errtext() { perl -e '$! = shift; print "$!"' "$1"; }
# is SIDE LINE...: the side's standard error is exactly these lines.
is() {
    local side=$1
    shift
    cmp -s "$run/$check/$side.err" <(printf '%s\n' "$@")
}

passed=() failed=()
pass() { passed+=("$check"); }
fail() {
    failed+=("$check")
    say "FAILED $check: $1"
    local f
    for f in "$run/$check"/*.err "$run/$check/target.log"; do
        [ -f "$f" ] && { echo "    $(basename "$f"):"; head -n 20 "$f" | sed 's/^/      /'; }
    done
}
begin() {
    check=$1
    mkdir -p "$run/$check"
    t_start "$2"
}

e_timedout=$(errno ETIMEDOUT) e_proto=$(errno EPROTO)

# ---- compliant abort -----------------------------------------------------------------
# The write is never answered; after -t 1 it is aborted, the target answers Function
# Complete, and the command fails with ETIMEDOUT. The connection stays: the run ends with a
# logout, not a close.
if want compliant-abort; then
    begin compliant-abort abort
    q q phy0 -w 0 8 -p Q -lba -t 1
    if [ "$(rc q)" != "$e_timedout" ]; then
        fail "qusk's exit status is $(rc q), not ETIMEDOUT ($e_timedout)"
    elif ! is q "${where}LUN 0: no answer within 1 s; the task was aborted" \
        "Error $e_timedout, status zero. $(errtext $e_timedout)"; then
        fail "qusk's standard error is not the abort's line and the error"
    elif ! grep -qx abort "$run/$check/target.log" ||
        [ "$(sed -n '/^abort$/,$p' "$run/$check/target.log" | grep -c '^logout$')" != 1 ]; then
        fail "the session did not end with a logout after the abort"
    else
        pass
    fi
    t_stop
fi

# A target that refuses the abort may still hold the task: the connection is closed, and
# with it the task (no logout).
if want abort-refused; then
    begin abort-refused abort-refused
    q q phy0 -w 0 8 -p Q -lba -t 1
    if [ "$(rc q)" != "$e_timedout" ]; then
        fail "qusk's exit status is $(rc q), not ETIMEDOUT ($e_timedout)"
    elif ! is q "${where}LUN 0: no answer within 1 s; the target refused the abort (response 5)" \
        "${where}connection lost: closed after the time-out" \
        "Error $e_timedout, status zero. $(errtext $e_timedout)"; then
        fail "qusk's standard error is not the refusal's lines and the error"
    elif grep -qx logout "$run/$check/target.log"; then
        fail "the session ended with a logout, not with the connection closed"
    else
        pass
    fi
    t_stop
fi

# ---- late GOOD -------------------------------------------------------------------------
# The write's GOOD comes just before the abort's answer: the write completed, status 0, and
# a read with verification finds its data.
if want late-good; then
    begin late-good late-good
    q q phy0 -w 0 8 -p Q -lba -t 1
    q q2 phy0 -r 0 8 -p Q -lba
    if [ "$(rc q)" != 0 ]; then
        fail "qusk's exit status is $(rc q), not 0"
    elif ! is q "${where}LUN 0: no answer within 1 s; its own answer came while it was being aborted, and stands"; then
        fail "qusk's standard error is not the late answer's line"
    elif [ "$(rc q2)" != 0 ] || [ "$(wc -c <"$run/$check/q2.out")" != 4096 ]; then
        fail "the written blocks do not read back verified"
    else
        pass
    fi
    t_stop
fi

# The same, and the abort is never answered: the write stands, and after the abort's 5 s the
# connection is closed (no logout).
if want late-silent; then
    begin late-silent late-silent
    q q phy0 -w 0 8 -p Q -lba -t 1
    if [ "$(rc q)" != 0 ]; then
        fail "qusk's exit status is $(rc q), not 0"
    elif ! is q "${where}LUN 0: no answer within 1 s; its own answer came while it was being aborted, and stands" \
        "${where}connection lost: the abort was not answered"; then
        fail "qusk's standard error is not the late answer's line and the lost connection's"
    elif grep -qx logout "$run/$check/target.log"; then
        fail "the session ended with a logout, not with the connection closed"
    else
        pass
    fi
    t_stop
fi

# ---- unsolicited data-in ---------------------------------------------------------------
# TEST UNIT READY gets 15,000 Data-In PDUs of 64 KiB (960 MiB): a protocol error at the
# first, the connection closed; qusk's largest resident size stays within 64 MiB of a plain
# TEST UNIT READY's (one PDU is at most 256 KiB).
# max_rss SIDE ARGS...: q, with the process's largest resident size (KiB) in SIDE.rss.
max_rss() {
    local side=$1
    shift
    through=(python3 -c 'import resource, subprocess, sys
code = subprocess.call(sys.argv[2:])
with open(sys.argv[1], "w") as f:
    print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=f)
sys.exit(code)' "$run/$check/$side.rss")
    q "$side" "$@"
    through=()
}
if want unsolicited-data-in; then
    begin plain-tur normal
    max_rss q 0000 -tur
    plain_rss=$(cat "$run/$check/q.rss")
    plain_rc=$(rc q)
    t_stop
    begin unsolicited-data-in flood
    max_rss q 0000 -tur
    rss=$(cat "$run/$check/q.rss")
    if [ "$plain_rc" != 0 ]; then
        fail "a plain TEST UNIT READY failed ($plain_rc)"
    elif [ "$(rc q)" != "$e_proto" ]; then
        fail "qusk's exit status is $(rc q), not EPROTO ($e_proto)"
    elif ! is q "${where}connection lost: the target broke the iSCSI protocol during LUN 0's task (more data than the task asked for, or a malformed PDU)" \
        "Error $e_proto, status zero. $(errtext $e_proto)"; then
        fail "qusk's standard error is not the protocol error's line and the error"
    elif ! [[ "$rss" =~ ^[0-9]+$ && "$plain_rss" =~ ^[0-9]+$ ]]; then
        fail "the largest resident sizes were not measured ($plain_rss, $rss)"
    elif [ "$rss" -gt $((plain_rss + 65536)) ]; then
        fail "qusk grew to $rss KiB; a plain TEST UNIT READY takes $plain_rss KiB"
    else
        pass
    fi
    t_stop
fi

# ---- more data than asked, garbage at the login -----------------------------------------
if want overlong-read; then
    begin overlong-read overlong
    q q phy0 -r 0 8
    if [ "$(rc q)" != "$e_proto" ]; then
        fail "qusk's exit status is $(rc q), not EPROTO ($e_proto)"
    elif ! is q "${where}connection lost: the target broke the iSCSI protocol during LUN 0's task (more data than the task asked for, or a malformed PDU)" \
        "Error $e_proto, status zero. $(errtext $e_proto)"; then
        fail "qusk's standard error is not the protocol error's line and the error"
    else
        pass
    fi
    t_stop
fi

if want garbage-login; then
    begin garbage-login garbage-login
    q q 0000 -tur
    if [ "$(rc q)" != "$e_proto" ]; then
        fail "qusk's exit status is $(rc q), not EPROTO ($e_proto)"
    elif ! is q "${where}login failed: the target's answer to the login broke the iSCSI protocol" \
        "Error $e_proto, Error opening 0000. (\\\\.\\SCSI0:) " "$(errtext $e_proto)"; then
        fail "qusk's standard error is not the login's line and the error"
    else
        pass
    fi
    t_stop
fi

# ---- underflow after the first read -------------------------------------------------------
# The blocks are written; the read loop's first pass moves all 4096 bytes, the second none:
# a read being verified that moved less than it asked ends the run (status 275, 19 to the
# shell) at pass 2, LBA 0.
if want underflow; then
    begin underflow underflow
    q q phy0 -w 0 8 -p Q -lba
    q q2 phy0 -r 0 8 -p Q -lba -n 4
    if [ "$(rc q)" != 0 ]; then
        fail "the write failed ($(rc q))"
    elif [ "$(rc q2)" != 19 ]; then
        fail "the read loop's exit status is $(rc q2), not 19 (275)"
    elif ! grep -qxF "Error 275, Short transfer in pass 2 at LBA 0x00000000 (0): 0 of 4096 bytes moved." "$run/$check/q2.err"; then
        fail "the read loop did not say the short transfer of pass 2"
    else
        pass
    fi
    t_stop
fi

say "passed: ${passed[*]}"
if [ ${#failed[@]} -gt 0 ]; then
    say "FAILED: ${failed[*]} (the runs' files: $run)"
    exit 1
fi
exit 0
