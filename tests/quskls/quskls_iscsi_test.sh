#!/bin/bash
# quskls over iSCSI: tgtd on 127.0.0.1 (tests/iscsi/target_lib.sh) with its two targets as
# adapters 0 and 1. Exits 0 when every check passed, 77 when a tool is missing or the test
# does not run as root (outside CI; under CI=true that fails), 1 otherwise.
#
#   - the listing of both targets, with the CHAP secret: each LUN at bus 0 target 0, the
#     disks' sizes from their backing files' sizes, the phyN names over both targets;
#   - without the secret: target 2 refused (status 1), the backend's line under quskls's
#     name before quskls's own, target 1 still listed.
#
# Usage: quskls_iscsi_test.sh QUSKLS_BINARY WORK_DIR
set -u

here=$(cd "$(dirname "$0")" && pwd)
quskls=${1:?usage: quskls_iscsi_test.sh QUSKLS_BINARY WORK_DIR}
work=${2:?usage: quskls_iscsi_test.sh QUSKLS_BINARY WORK_DIR}
SKIP=77

say() { echo "quskls_iscsi_test: $*"; }
source "$here/../iscsi/target_lib.sh"

PATH=$PATH:/usr/sbin:/sbin
missing=()
for tool in tgtd tgtadm ss timeout truncate; do
    command -v $tool >/dev/null 2>&1 || missing+=("$tool")
done
[ -x "$quskls" ] || missing+=("$quskls")
if [ ${#missing[@]} -gt 0 ]; then
    list=$(printf '%s, ' "${missing[@]}")
    if [ "${CI:-}" = true ]; then
        say "FAILED: missing ${list%, }."
        exit 1
    fi
    say "SKIPPED: missing ${list%, }; scripts/install-deps.sh installs them."
    exit $SKIP
fi
if [ "$(id -u)" != 0 ]; then
    if [ "${CI:-}" = true ]; then
        say "FAILED: tgtd needs root; the test runs as $(id -un)."
        exit 1
    fi
    say "SKIPPED: tgtd needs root; run the test as root."
    exit $SKIP
fi

mkdir -p "$work"
work=$(cd "$work" && pwd)
rm -rf "$work/run"
mkdir -p "$work/run"
trap tgt_stop EXIT
trap 'exit 1' INT TERM HUP

secret=quskls-secret-$RANDOM$RANDOM
if ! tgt_start "$work/run/tgt" "$secret"; then
    say "FAILED: $tgt_error"
    exit 1
fi

failures=0
check() { # check WHAT EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then
        say "ok: $1"
    else
        say "FAILED: $1"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
        failures=$((failures + 1))
    fi
}

# One line of the listing, in quskls's columns (quskls --help): the address in 13, the type
# in 8, vendor, product and revision in 8, 16 and 4 with a blank after each (two after the
# revision), the size right-aligned in 7, two blanks, the names.
line() { printf '%-13s%-8s%-8s %-16s %-4s  %7s  %s\n' "$@"; }

# A LUN of target_lib's rows, texts "-" being tgtd's own (IET, VIRTUAL-DISK, 0001).
lun_line() { # lun_line ADAPTER TID LUN SIZE NAMES
    local vendor product revision
    vendor=$(tgt_lun_field "$2" "$3" vendor) product=$(tgt_lun_field "$2" "$3" product)
    revision=$(tgt_lun_field "$2" "$3" revision)
    [ "$vendor" = - ] && vendor=IET product=VIRTUAL-DISK revision=0001
    line "[$1:0:0:$3]" disk "$vendor" "$product" "$revision" "$4" "$5"
}

# tgtd's LUN 0 is its controller, type 0Ch: lsscsi's "storage", no size. The disks' sizes
# in decimal units to three digits: 8388608 bytes 8.39MB, 4194304 4.19MB, 12582912 12.6MB,
# 6291456 6.29MB. phyN counts the disks over the targets in order.
controller() { line "[$1:0:0:0]" storage IET Controller 0001 - "${1}000"; }
target1=$(controller 0
    lun_line 0 1 1 8.39MB "0001 phy0"
    lun_line 0 1 2 4.19MB "0002 phy1"
    lun_line 0 1 3 12.6MB "0003 phy2")
target2=$(controller 1
    lun_line 1 2 1 6.29MB "1001 phy3")
urls="$(tgt_url 1) $(tgt_url 2)"

out=$(cd "$work/run" && env -u QUSK_LAB -u QUSK_ISCSI_CHAP_FILE QUSK_ISCSI="$urls" \
    LIBISCSI_CHAP_PASSWORD="$secret" timeout 60 "$quskls" 2>"$work/run/err")
status=$?
check "both targets: status 0" 0 "$status"
check "both targets listed" "$target1
$target2" "$out"
check "nothing on standard error" "" "$(cat "$work/run/err")"

out=$(cd "$work/run" && env -u QUSK_LAB -u QUSK_ISCSI_CHAP_FILE -u LIBISCSI_CHAP_PASSWORD \
    QUSK_ISCSI="$urls" timeout 60 "$quskls" -a 1 2>"$work/run/err")
status=$?
check "without the secret, -a 1: status 1" 1 "$status"
check "without the secret, -a 1: nothing listed" "" "$out"
check "without the secret, -a 1: the backend's line, under quskls's name, then the refusal" \
    "quskls: iSCSI target $tgt_iqn_2 at 127.0.0.1:$tgt_port: CHAP user $tgt_chap_user has no secret: set LIBISCSI_CHAP_PASSWORD or QUSK_ISCSI_CHAP_FILE
quskls: adapter 1 (\\\\.\\SCSI1:): Permission denied" "$(cat "$work/run/err")"

out=$(cd "$work/run" && env -u QUSK_LAB -u QUSK_ISCSI_CHAP_FILE -u LIBISCSI_CHAP_PASSWORD \
    QUSK_ISCSI="$urls" timeout 60 "$quskls" 2>"$work/run/err")
status=$?
check "without the secret: status 1" 1 "$status"
check "without the secret: target 1 listed" "$target1" "$out"

[ $failures = 0 ] || exit 1
say "all checks passed"
