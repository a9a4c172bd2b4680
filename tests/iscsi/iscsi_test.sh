#!/bin/bash
# qusk's iSCSI backend against a real target: tgtd on 127.0.0.1 (target_lib.sh) with two
# targets, compared with libiscsi's own tools on the same LUNs. Exits 0 when every check
# passed, 77 when a tool is missing or the test does not run as root (outside CI), 1
# otherwise.
#
#   - the rescan table and -inq against iscsi-ls and iscsi-inq, -readcap against
#     iscsi-readcapacity16, through the HBT[t]L names and phyN;
#   - stamped write loops read back with verification, and found in tgtd's backing files;
#   - the CHAP target: a wrong secret refused, the right one (environment or file) let in,
#     the secret in no output and no file, nor in a running loop's memory, which is not
#     dumpable;
#   - what is refused at the start: a secret in the URL (either form), two secrets, QUSK_LAB
#     beside QUSK_ISCSI;
#   - tgtd stopped (SIGSTOP) or killed during a loop, and a closed port.
#
# Usage: iscsi_test.sh QUSK_BINARY WORK_DIR
#   QUSK_BINARY  the qusk to test
#   WORK_DIR     the test's own directory; run/ in it is made afresh by every run
set -u

here=$(cd "$(dirname "$0")" && pwd)
qusk=${1:?usage: iscsi_test.sh QUSK_BINARY WORK_DIR}
work=${2:?usage: iscsi_test.sh QUSK_BINARY WORK_DIR}
SKIP=77

started=$(date +%s)
say() { echo "iscsi_test: $*"; }
source "$here/target_lib.sh"

# ---- what the test needs ---------------------------------------------------------

# tgtd and tgtadm live in /usr/sbin, which a user's PATH may leave out.
PATH=$PATH:/usr/sbin:/sbin
missing=()
for tool in tgtd tgtadm iscsi-ls iscsi-inq iscsi-readcapacity16 ss timeout perl od cmp truncate \
    python3 setpriv; do
    command -v $tool >/dev/null 2>&1 || missing+=("$tool")
done
[ -x "$qusk" ] || missing+=("$qusk")
if [ ${#missing[@]} -gt 0 ]; then
    list=$(printf '%s, ' "${missing[@]}")
    if [ "${CI:-}" = true ]; then
        say "FAILED: missing ${list%, }."
        say "scripts/install-deps.sh installs what the test needs."
        exit 1
    fi
    say "SKIPPED: missing ${list%, }."
    say "Install what the test needs with scripts/install-deps.sh, then run make test again."
    exit $SKIP
fi
# tgtd keeps its control socket in /var/run/tgtd, which only root may write.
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
run=$work/run
rm -rf "$run"
mkdir -p "$run"
qusk=$(cd "$(dirname "$qusk")" && pwd)/$(basename "$qusk")

# The qusk running in the background (q_start), if any, and tgtd (target_lib's) are
# stopped in every way out; the secret files go too.
q_pid=""
cleanup() {
    if [ -n "$q_pid" ]; then
        kill -TERM "$q_pid" 2>/dev/null
        wait "$q_pid" 2>/dev/null
    fi
    tgt_stop
    rm -rf "$run/secret"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The secrets: the right one, set on target 2, and a wrong one. Neither may appear in any
# output or in any file a run writes. The file QUSK_ISCSI_CHAP_FILE names is the test's.
secret=Qk-chap-7Wv2-secret-$$
wrong=Qk-wrong-3Jx9-secret-$$
mkdir -m 700 "$run/secret"
(umask 077 && printf '%s\n' "$secret" >"$run/secret/right" && printf '%s\n' "$wrong" >"$run/secret/wrong")

if ! tgt_start "$run/target" "$secret"; then
    say "FAILED: tgtd could not be started: $tgt_error"
    [ -s "$run/target/tgtd.log" ] && sed 's/^/    tgtd: /' "$run/target/tgtd.log" | tail -n 20
    exit 1
fi
say "tgtd (pid $tgt_pid) at 127.0.0.1:$tgt_port, control port $tgt_ctl"
url1=$(tgt_url 1) url2=$(tgt_url 2)

# errno numbers and the system's text for them.
errno() { perl -MPOSIX -e "print $1"; }
errtext() { perl -e '$! = shift; print "$!"' "$1"; }

# ---- reporting -------------------------------------------------------------------

passed=() failed=()
indent() { sed 's/^/    /'; }

# Prints a file as text when it is text, else as hex bytes.
show_file() {
    if [ ! -s "$1" ]; then
        echo "(empty)"
    elif od -An -tu1 -v "$1" | awk '{ for (i = 1; i <= NF; i++) if ($i < 9 || ($i > 13 && $i < 32) || $i > 126) exit 1 }'; then
        head -n 40 "$1"
    else
        od -An -tx1 -v "$1" | head -n 16
    fi
}

# The sides of a check: q, q2, ... (qusk), s, s2, ... (libiscsi's tools), each with its
# command, exit status and output.
show_sides() {
    local d=$run/$1 cmd side
    for cmd in "$d"/*.cmd; do
        [ -f "$cmd" ] || continue
        side=$(basename "$cmd" .cmd)
        echo "$side: $(cat "$cmd")  -> exit $(cat "$d/$side.rc" 2>/dev/null)"
        echo "  stdout:"
        show_file "$d/$side.out" | indent
        echo "  stderr:"
        show_file "$d/$side.err" | indent
    done
}

pass() { passed+=("$1"); }
# fail CHECK REASON: the reason, then every side the check ran.
fail() {
    failed+=("$1")
    say "FAILED $1: $2"
    show_sides "$1" | indent
}

# ---- running ---------------------------------------------------------------------
# qusk runs with the environment in qenv (NAME=VALUE words) and none of the variables of
# qusk's backends from the test's own environment; the shown commands hide the secrets.

qenv=()
shown() {
    local word out=""
    for word in "$@"; do
        word=${word//"$secret"/(the secret)}
        word=${word//"$wrong"/(a wrong secret)}
        out="$out${out:+ }$word"
    done
    echo "$out"
}
clean_env=(env -u QUSK_LAB -u QUSK_ISCSI -u LIBISCSI_CHAP_PASSWORD -u QUSK_ISCSI_CHAP_FILE
    -u LIBISCSI_CHAP_USERNAME -u LIBISCSI_DEBUG -u QUSK_ISCSI_INITIATOR -u SYSTEMDRIVE)

# q CHECK SIDE ARGS...: qusk ARGS in the check's directory (so sense.dat lands there),
# bounded in time; SIDE.out, SIDE.err, SIDE.rc, and SIDE.ms its time in milliseconds.
q() {
    local check=$1 side=$2 t0
    shift 2
    mkdir -p "$run/$check"
    shown "${qenv[@]}" qusk "$@" >"$run/$check/$side.cmd"
    t0=$(date +%s%N)
    (cd "$run/$check" && exec "${clean_env[@]}" "${qenv[@]}" timeout -k 5 60 "$qusk" "$@" \
        </dev/null >"$side.out" 2>"$side.err")
    echo $? >"$run/$check/$side.rc"
    echo $((($(date +%s%N) - t0) / 1000000)) >"$run/$check/$side.ms"
}

# q_start CHECK SIDE LIMIT ARGS...: the same in the background, bounded by LIMIT seconds;
# leaves its pid in q_pid and its start in q_t0. q_wait then waits for it.
q_start() {
    local check=$1 side=$2 limit=$3
    shift 3
    mkdir -p "$run/$check"
    shown "${qenv[@]}" qusk "$@" >"$run/$check/$side.cmd"
    q_check=$check q_side=$side q_t0=$(date +%s%N)
    (cd "$run/$check" && exec "${clean_env[@]}" "${qenv[@]}" timeout -k 5 "$limit" "$qusk" "$@" \
        </dev/null >"$side.out" 2>"$side.err") &
    q_pid=$!
}
# first_output DIR: a loop started with its standard output on the FIFO DIR/q.pipe has
# written data (0; its first bytes are kept in DIR/q.out, the rest is drained) or ended
# without any (1). The FIFO is the handshake: opening it waits for the loop's end, reading it
# for the loop's first write or its exit.
first_output() {
    local dir=$1
    exec 3<"$dir/q.pipe"
    head -c 1 <&3 >"$dir/q.out"
    cat <&3 >/dev/null &
    exec 3<&-
    [ -s "$dir/q.out" ]
}
q_wait() {
    wait "$q_pid"
    echo $? >"$run/$q_check/$q_side.rc"
    q_end=$(date +%s%N) q_pid=""
    echo $(((q_end - q_t0) / 1000000)) >"$run/$q_check/$q_side.ms"
}

# s CHECK SIDE COMMAND...: one of libiscsi's tools (target 2's URL carries the CHAP user,
# the secret comes from the environment).
s() {
    local check=$1 side=$2
    shift 2
    mkdir -p "$run/$check"
    shown "$@" >"$run/$check/$side.cmd"
    (cd "$run/$check" && exec "${clean_env[@]}" LIBISCSI_CHAP_PASSWORD="$secret" timeout -k 5 30 "$@" \
        </dev/null >"$side.out" 2>"$side.err")
    echo $? >"$run/$check/$side.rc"
}

rc() { cat "$run/$1/$2.rc"; }
# The HBT[t]L name of LUN L of target T: adapter T-1, bus 0, target 0.
port_of() { printf '%x00%x' $(($1 - 1)) "$2"; }
ms() { cat "$run/$1/$2.ms"; }
# running PID: the process runs (not ended, not a zombie).
running() {
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ]
}
# Big-endian 32-bit number at an offset of a file.
be32_at() { od -An -tu1 -j "$2" -N 4 "$1" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }'; }
# A field of a libiscsi tool's "Name:value" output, the value as printed.
tool_field() { sed -n "s/^$2://p" "$1" | head -n 1; }

# ---- the targets as libiscsi's tools see them ------------------------------------
# luns_T: target T's LUNs as iscsi-ls lists them ("LUN TYPE"), in LUN order.

check=iscsi-ls
s $check s iscsi-ls -s "iscsi://$tgt_chap_user@127.0.0.1:$tgt_port"
for t in 1 2; do
    iqn_var=tgt_iqn_$t
    awk -v iqn="${!iqn_var}" '
        /^Target:/ { this = (substr($1, 8) == iqn) }
        this && /^Lun:/ { print substr($1, 5), substr($2, 6) }' "$run/$check/s.out" |
        sort -n >"$run/luns_$t"
done
# Every LUN of the targets must be there, or the comparisons below leave some out.
expected_luns() {
    local row tid lun rest
    echo 0
    for row in "${tgt_lun_rows[@]}"; do
        read -r tid lun rest <<<"$row"
        [ "$tid" = "$1" ] && echo "$lun"
    done
}
if [ "$(rc $check s)" != 0 ]; then
    fail $check "iscsi-ls failed"
elif ! cmp -s <(expected_luns 1) <(cut -d ' ' -f 1 "$run/luns_1") ||
    ! cmp -s <(expected_luns 2) <(cut -d ' ' -f 1 "$run/luns_2"); then
    fail $check "iscsi-ls does not list the LUNs target_lib.sh set up ($(expected_luns 1 | tr '\n' ' ')on target 1, $(expected_luns 2 | tr '\n' ' ')on target 2)"
else
    pass $check
fi

# ---- INQUIRY: -inq against iscsi-inq ---------------------------------------------
# Both sides become the fields iscsi-inq prints, one "Name:value" a line: the peripheral
# qualifier and type as numbers, the flags of bytes 1 to 7, vendor, product, revision, and
# the version descriptors that the 64 bytes hold (bytes 58 to 63).

# The names iscsi-inq prints for peripheral qualifiers and device types (libiscsi's
# scsi-lowlevel.h).
inq_names='
    q CONNECTED 0   q DISCONNECTED 1   q NOT_SUPPORTED 3
    t DIRECT_ACCESS 0   t SEQUENTIAL_ACCESS 1   t PRINTER 2   t PROCESSOR 3   t WRITE_ONCE 4
    t MMC 5   t SCANNER 6   t OPTICAL_MEMORY 7   t MEDIA_CHANGER 8   t COMMUNICATIONS 9
    t STORAGE_ARRAY_CONTROLLER 12   t ENCLOSURE_SERVICES 13   t SIMPLIFIED_DIRECT_ACCESS 14
    t OPTICAL_CARD_READER 15   t BRIDGE_CONTROLLER 16   t OSD 17   t AUTOMATION 18
    t SEQURITY_MANAGER 19   t WELL_KNOWN_LUN 30   t UNKNOWN 31'

inq_fields_of_bytes() {
    od -An -tu1 -v "$1" | tr -s ' \n' '\n\n' | sed '/^$/d' | awk '
        { b[NR - 1] = $1 }
        function bit(byte, n) { return int(b[byte] / 2 ^ n) % 2 }
        function text(from, n,   s, i) { for (i = from; i < from + n; i++) s = s sprintf("%c", b[i]); return s }
        END {
            print "Peripheral Qualifier:" int(b[0] / 32)
            print "Peripheral Device Type:" b[0] % 32
            print "Removable:" bit(1, 7)
            print "Version:" b[2]
            print "NormACA:" bit(3, 5)
            print "HiSup:" bit(3, 4)
            print "ReponseDataFormat:" b[3] % 16
            print "SCCS:" bit(5, 7)
            print "ACC:" bit(5, 6)
            print "TPGS:" int(b[5] / 16) % 4
            print "3PC:" bit(5, 3)
            print "Protect:" bit(5, 0)
            print "EncServ:" bit(6, 6)
            print "MultiP:" bit(6, 4)
            print "SYNC:" bit(7, 4)
            print "CmdQue:" bit(7, 1)
            print "Vendor:" text(8, 8)
            print "Product:" text(16, 16)
            print "Revision:" text(32, 4)
            for (i = 58; i < 64; i += 2)
                if (b[i] + b[i + 1] != 0) printf "Version Descriptor:%02x%02x\n", b[i], b[i + 1]
        }'
}

# iscsi-inq's output as those fields: its descriptors as far as the 64 bytes reach.
inq_fields_of_tool() {
    awk -v names="$inq_names" '
        BEGIN { n = split(names, w, " "); for (i = 1; i < n; i += 3) code[w[i], w[i + 1]] = w[i + 2] }
        function value() { return substr($0, index($0, ":") + 1) }
        /^Peripheral Qualifier:/ { v = value(); print "Peripheral Qualifier:" (("q", v) in code ? code["q", v] : v); next }
        /^Peripheral Device Type:/ { v = value(); print "Peripheral Device Type:" (("t", v) in code ? code["t", v] : v); next }
        /^Version Descriptor:/ { if (++descriptors <= 3) { split(value(), d, " "); print "Version Descriptor:" d[1] }; next }
        /^Version:/ { split(value(), d, " "); print "Version:" d[1]; next }
        /^(Removable|NormACA|HiSup|ReponseDataFormat|SCCS|ACC|TPGS|3PC|Protect|EncServ|MultiP|SYNC|CmdQue|Vendor|Product|Revision):/ { print }
    ' "$1"
}

# Every LUN of both targets, through the HBT[t]L name of its target (target n is hba n,
# its LUNs at bus 0, target 0).
qenv=(QUSK_ISCSI="$url1 $url2" LIBISCSI_CHAP_PASSWORD="$secret")
for t in 1 2; do
    url_var=url$t
    while read -r lun type; do
        port=$(port_of $t $lun)
        check=inq-$port
        q $check q $port -inq
        s $check s iscsi-inq "${!url_var}/$lun"
        d=$run/$check
        inq_fields_of_bytes "$d/q.out" >"$d/q.fields"
        inq_fields_of_tool "$d/s.out" >"$d/s.fields"
        if [ "$(rc $check q)" != 0 ] || [ "$(rc $check s)" != 0 ]; then
            fail $check "an exit status is not 0"
        elif [ -s "$d/q.err" ]; then
            fail $check "qusk wrote to standard error"
        elif [ "$(wc -c <"$d/q.out")" != 64 ]; then
            fail $check "qusk -inq wrote $(wc -c <"$d/q.out") bytes, not 64"
        elif [ "$(wc -l <"$d/s.fields")" -lt 19 ]; then
            fail $check "iscsi-inq printed fewer fields than the test compares"
        elif ! cmp -s "$d/q.fields" "$d/s.fields"; then
            {
                echo "the fields of qusk's bytes|the fields iscsi-inq printed"
                paste -d '|' "$d/q.fields" "$d/s.fields"
            } >"$d/q2.out"
            echo "the fields side by side" >"$d/q2.cmd"
            echo 0 >"$d/q2.rc"
            : >"$d/q2.err"
            fail $check "qusk's INQUIRY bytes do not carry the fields iscsi-inq printed"
        else
            pass $check
        fi
    done <"$run/luns_$t"
done

# ---- the rescan table --------------------------------------------------------------
# Built from the format of the table (docs/linux.md, "A worked example"): one row per LUN that
# iscsi-ls lists, bus 0, target 0, the LUN, claimed N, vendor, product and revision as
# iscsi-inq printed them, and the first 8 bytes of the LUN's INQUIRY data (those whose
# fields the inq checks compared with iscsi-inq's).

rescan_check() { # T SEPARATOR: hba T-1, with the two URLs joined by SEPARATOR
    local t=$1 hba=$(($1 - 1)) lun type d inq
    local check=rescan-hba$hba
    qenv=(QUSK_ISCSI="$url1$2$url2" LIBISCSI_CHAP_PASSWORD="$secret")
    q $check q hba$hba -rescan
    d=$run/$check
    {
        echo "InquiryData"
        echo "Bus TID LUN Claimed String                       Inquiry Header"
        echo "--- --- --- ------- ---------------------------- -----------------------"
        while read -r lun type; do
            inq=$run/inq-$(port_of "$t" "$lun")
            printf ' %x   %2x  %x     %s    %.28s ' 0 0 "$lun" N \
                "$(tool_field "$inq/s.out" Vendor)$(tool_field "$inq/s.out" Product)$(tool_field "$inq/s.out" Revision)"
            printf '%02X ' $(od -An -tu1 -N 8 "$inq/q.out")
            printf '\n'
        done <"$run/luns_$t"
        echo
    } >"$d/expected"
    if [ "$(rc $check q)" != 0 ]; then
        fail $check "qusk's exit status is not 0"
    elif [ -s "$d/q.err" ]; then
        fail $check "qusk wrote to standard error"
    elif ! cmp -s "$d/q.out" "$d/expected"; then
        cp "$d/expected" "$d/s2.out"
        echo "the table built from iscsi-ls, iscsi-inq and -inq's first 8 bytes" >"$d/s2.cmd"
        echo 0 >"$d/s2.rc"
        : >"$d/s2.err"
        fail $check "the table is not the one built from iscsi-ls and iscsi-inq"
    else
        pass $check
    fi
}
rescan_check 1 " "
rescan_check 2 ","

# ---- READ CAPACITY: -readcap against iscsi-readcapacity16 --------------------------
# Through n00L and through phyN, the N-th direct-access LUN over both targets in order.
# The capacity must also be the backing file's, so the LUNs are the ones target_lib made.

qenv=(QUSK_ISCSI="$url1 $url2" LIBISCSI_CHAP_PASSWORD="$secret")
: >"$run/disks"
n=0
for t in 1 2; do
    url_var=url$t
    while read -r lun type; do
        [ "$type" = DIRECT_ACCESS ] || continue
        port=$(port_of $t $lun)
        s readcap-$port s iscsi-readcapacity16 "${!url_var}/$lun"
        out=$run/readcap-$port/s.out
        last=$(tool_field "$out" "RETURNED LOGICAL BLOCK ADDRESS")
        block=$(tool_field "$out" "LOGICAL BLOCK LENGTH IN BYTES")
        echo "$t $lun $port phy$n ${last:-none} ${block:-none}" >>"$run/disks"
        n=$((n + 1))
    done <"$run/luns_$t"
done

while read -r t lun port phy last block; do
    for name in $port $phy; do
        check=readcap-$name
        [ $name = $phy ] && s $check s iscsi-readcapacity16 "$(tgt_url $t)/$lun"
        q $check q $name -readcap
        d=$run/$check
        bytes=$(stat -c %s "$(tgt_file $t $lun)")
        if [ "$(rc $check s)" != 0 ] || [ "$last" = none ] || [ "$block" = none ]; then
            fail $check "iscsi-readcapacity16 gave no capacity"
        elif [ $((block * (last + 1))) != "$bytes" ]; then
            fail $check "iscsi-readcapacity16's capacity is not the backing file's $bytes bytes"
        elif [ "$(rc $check q)" != 0 ]; then
            fail $check "qusk's exit status is not 0"
        elif [ -s "$d/q.err" ]; then
            fail $check "qusk wrote to standard error"
        elif [ "$(wc -c <"$d/q.out")" != 8 ]; then
            fail $check "qusk -readcap wrote $(wc -c <"$d/q.out") bytes, not 8"
        elif [ "$(be32_at "$d/q.out" 0)" != "$last" ] || [ "$(be32_at "$d/q.out" 4)" != "$block" ]; then
            fail $check "qusk's last LBA $(be32_at "$d/q.out" 0) and block length $(be32_at "$d/q.out" 4) are not iscsi-readcapacity16's $last and $block"
        else
            pass $check
        fi
    done
done <"$run/disks"

# A drive letter names nothing.
check=drive-letter
qenv=(QUSK_ISCSI="$url1" SYSTEMDRIVE=C:)
q $check q e: -tur
expected_lines=("Error $(errno ENOENT), Error opening e:. (\\\\.\\e:) " "$(errtext "$(errno ENOENT)")")
if [ "$(rc $check q)" != "$(errno ENOENT)" ]; then
    fail $check "qusk's exit status is not ENOENT ($(errno ENOENT))"
elif ! cmp -s "$run/$check/q.err" <(printf '%s\n' "${expected_lines[@]}"); then
    fail $check "qusk's standard error is not: $(printf '"%s" ' "${expected_lines[@]}")"
else
    pass $check
fi

# ---- write loops with stamps, read back, and in the backing file -------------------
# qusk writes PASSES runs of COUNT blocks from LBA and reads them back with the same loop
# and its verification. qusk's blocks are 512 bytes: a pass moves COUNT * 512 bytes, or
# SIZE bytes (-s) on the LUN of 4096-byte blocks, all of them PATTERN but for the stamps,
# the pass's LBA + k (little-endian) at byte k * 512 for k below COUNT. The backing file at
# LBA * the LUN's block length must hold that, the same bytes as qusk's read returned, and
# the blocks on either side of the range must be untouched.
#
#   PORT LBA COUNT SIZE PASSES PATTERN   (LBA "end": the last PASSES * COUNT blocks)
write_loops=(
    "0001 1000 8 - 4 X"
    "0002 end 8 - 4 Q"
    "0003 100 3 12288 4 Y"
)

qenv=(QUSK_ISCSI="$url1 $url2" LIBISCSI_CHAP_PASSWORD="$secret")
for row in "${write_loops[@]}"; do
    read -r port lba count size passes pattern <<<"$row"
    read -r t lun _ _ last block < <(awk -v p=$port '$3 == p' "$run/disks")
    [ "$lba" = end ] && lba=$((last + 1 - passes * count))
    [ "$size" = - ] && size=$((count * 512))
    size_arg=()
    [ "$size" != $((count * 512)) ] && size_arg=(-s "$size")
    check=write-loop-$port
    d=$run/$check
    q $check q $port -w $lba $count "${size_arg[@]}" -p $pattern -lba -n $passes -inc $count
    q $check q2 $port -r $lba $count "${size_arg[@]}" -p $pattern -lba -n $passes -inc $count
    file=$(tgt_file $t $lun)
    # The range in the file, and a block on either side.
    dd if="$file" of="$d/file.range" bs=$block skip=$lba count=$((passes * count)) status=none
    dd if="$file" of="$d/file.before" bs=$block skip=$((lba - 1)) count=1 status=none
    dd if="$file" of="$d/file.after" bs=$block skip=$((lba + passes * count)) count=1 status=none
    fill=$(printf '%s' "$pattern$pattern$pattern$pattern" | od -An -tu4 | tr -d ' ')
    # Word by word: the stamps at each 512 bytes of the first COUNT * 512 of a pass.
    bad=$(od -An -tu4 -v -w4 "$d/file.range" | awk -v lba=$lba -v count=$count -v size=$size -v fill=$fill '
        { o = (NR - 1) * 4; pass = int(o / size); in_pass = o % size
          if (in_pass % 512 == 0 && in_pass / 512 < count) want = lba + pass * count + in_pass / 512
          else want = fill
          if ($1 != want) { printf "byte %d of the range holds the word %d, not %d\n", o, $1, want; exit } }')
    if [ "$(rc $check q)" != 0 ] || [ "$(rc $check q2)" != 0 ]; then
        fail $check "qusk's exit status is not 0"
    elif grep -q Miscompare "$d/q2.err"; then
        fail $check "qusk found a miscompare"
    elif [ -s "$d/q.err" ] || [ -s "$d/q2.err" ]; then
        fail $check "qusk wrote to standard error"
    elif [ "$(wc -c <"$d/q2.out")" != $((passes * size)) ]; then
        fail $check "qusk read $(wc -c <"$d/q2.out") bytes, not $((passes * size))"
    elif [ "$(wc -c <"$d/file.range")" != $((passes * size)) ]; then
        fail $check "the range is not $((passes * size)) bytes of the backing file"
    elif [ -n "$bad" ]; then
        fail $check "the backing file at $((lba * block)) does not hold the stamped pattern: $bad"
    elif ! cmp -s "$d/q2.out" "$d/file.range"; then
        fail $check "qusk's read is not what the backing file holds at $((lba * block))"
    elif [ -n "$(tr -d '\0' <"$d/file.before")" ] || [ -n "$(tr -d '\0' <"$d/file.after")" ]; then
        fail $check "a block beside the range in the backing file was written"
    else
        pass $check
    fi
done

# A read that meets another pattern than the one written ends with status 300: the
# verification compares what it reads (the stamp of LBA 1000 is the first byte it meets).
check=miscompare-0001
qenv=(QUSK_ISCSI="$url1")
q $check q 0001 -r 1000 8 -p Z -n 1
if [ "$(rc $check q)" != 44 ]; then
    fail $check "qusk's exit status is not 44 (300)"
elif ! grep -qx "Error 300, Miscompare (1) detected at LBA 1000 (0x000003E8) offset 0. Exit" "$run/$check/q.err"; then
    fail $check "qusk did not report the miscompare at LBA 1000"
else
    pass $check
fi

# ---- the CHAP target ------------------------------------------------------------------
# Target 2 only (its LUN 1 is 0001), the secret from the environment or from a file: a
# wrong one is refused at login (EACCES), the right one lets every command through.
#
#   CHECK ENVIRONMENT WHAT   (WHAT: refused, or the capacity iscsi-readcapacity16 gives)
chap_cases=(
    "chap-wrong-env LIBISCSI_CHAP_PASSWORD=$wrong refused"
    "chap-wrong-file QUSK_ISCSI_CHAP_FILE=$run/secret/wrong refused"
    "chap-env LIBISCSI_CHAP_PASSWORD=$secret readcap"
    "chap-file QUSK_ISCSI_CHAP_FILE=$run/secret/right readcap"
)
refused_prefix="qusk: iSCSI target $tgt_iqn_2 at 127.0.0.1:$tgt_port: login refused: "
read -r _ _ _ _ chap_last chap_block < <(awk '$3 == "1001"' "$run/disks")
for row in "${chap_cases[@]}"; do
    read -r check variable what <<<"$row"
    qenv=(QUSK_ISCSI="$url2" "$variable")
    q $check q 0001 -readcap
    d=$run/$check
    if [ $what = refused ]; then
        expected_lines=("Error $(errno EACCES), Error opening 0001. (\\\\.\\SCSI0:) " "$(errtext "$(errno EACCES)")")
        if [ "$(rc $check q)" != "$(errno EACCES)" ]; then
            fail $check "qusk's exit status is not EACCES ($(errno EACCES))"
        elif [ "$(wc -l <"$d/q.err")" != 3 ] || [ "$(head -c ${#refused_prefix} "$d/q.err")" != "$refused_prefix" ]; then
            fail $check "qusk's standard error is not the line \"$refused_prefix...\" and qusk's two"
        elif ! cmp -s <(tail -n 2 "$d/q.err") <(printf '%s\n' "${expected_lines[@]}"); then
            fail $check "qusk's error lines are not: $(printf '"%s" ' "${expected_lines[@]}")"
        elif [ -s "$d/q.out" ]; then
            fail $check "qusk wrote data"
        else
            pass $check
        fi
    elif [ "$(rc $check q)" != 0 ]; then
        fail $check "qusk's exit status is not 0"
    elif [ "$(be32_at "$d/q.out" 0)" != "$chap_last" ] || [ "$(be32_at "$d/q.out" 4)" != "$chap_block" ]; then
        fail $check "qusk's capacity is not iscsi-readcapacity16's: last LBA $chap_last, block length $chap_block"
    else
        pass $check
    fi
done

# A target with a CHAP user and no secret fails its open; the other target still works.
check=chap-no-secret
qenv=(QUSK_ISCSI="$url1 $url2")
q $check q 1001 -readcap
q $check q2 0001 -readcap
read -r _ _ _ _ last block < <(awk '$3 == "0001"' "$run/disks")
expected_lines=("qusk: iSCSI target $tgt_iqn_2 at 127.0.0.1:$tgt_port: CHAP user $tgt_chap_user has no secret: set LIBISCSI_CHAP_PASSWORD or QUSK_ISCSI_CHAP_FILE"
    "Error $(errno EACCES), Error opening 1001. (\\\\.\\SCSI1:) " "$(errtext "$(errno EACCES)")")
if [ "$(rc $check q)" != "$(errno EACCES)" ]; then
    fail $check "qusk's exit status is not EACCES ($(errno EACCES))"
elif ! cmp -s "$run/$check/q.err" <(printf '%s\n' "${expected_lines[@]}"); then
    fail $check "qusk's standard error is not: $(printf '"%s" ' "${expected_lines[@]}")"
elif [ "$(rc $check q2)" != 0 ] || [ "$(be32_at "$run/$check/q2.out" 0)" != "$last" ]; then
    fail $check "target 0 did not answer READ CAPACITY"
else
    pass $check
fi

# The secret in use with qusk's verbose and debug output, a loop, and the rescan.
check=chap-verbose
qenv=(QUSK_ISCSI="$url1,$url2" LIBISCSI_CHAP_PASSWORD="$secret")
q $check q 1001 -v -z -w 0 8 -p S -lba -n 2 -inc 8
q $check q2 1001 -v -z -r 0 8 -p S -lba -n 2 -inc 8
q $check q3 hba1 -rescan -v -z
if [ "$(rc $check q)" != 0 ] || [ "$(rc $check q2)" != 0 ] || [ "$(rc $check q3)" != 0 ]; then
    fail $check "an exit status is not 0"
elif [ "$(wc -c <"$run/$check/q2.out")" != 8192 ]; then
    fail $check "qusk read $(wc -c <"$run/$check/q2.out") bytes, not 8192"
else
    pass $check
fi

# The secret from a file, in a read loop that runs as another user (nobody): once logged in,
# the process holds no copy of the secret in the memory a core dump would write (read by
# root through /proc), and it is not dumpable (its /proc files belong to root, not to the
# user it runs as).
check=chap-core
d=$run/$check
mkdir -p "$d/secret"
(umask 077 && printf '%s\n' "$secret" >"$d/secret/right")
chown -R 65534:65534 "$d"
qenv=(QUSK_ISCSI="$url2" QUSK_ISCSI_CHAP_FILE="$d/secret/right")
shown "${qenv[@]}" setpriv --reuid=65534 qusk 0001 -r 0 1 -n 100000000 >"$d/q.cmd"
q_check=$check q_side=q q_t0=$(date +%s%N)
mkfifo "$d/q.pipe"
(cd "$d" && exec "${clean_env[@]}" "${qenv[@]}" timeout -k 5 60 \
    setpriv --reuid=65534 --regid=65534 --clear-groups "$qusk" 0001 -r 0 1 -n 100000000 \
    </dev/null 2>q.err) >"$d/q.pipe" &
q_pid=$!
first_output "$d"
# timeout's child is setpriv, which became qusk.
loop_pid=$(cat "/proc/$q_pid/task/$q_pid/children" 2>/dev/null)
loop_pid=${loop_pid%% *}
owner=$(stat -c %u "/proc/$loop_pid/mem" 2>/dev/null)
copies=$(python3 "$here/memory_copies.py" "$loop_pid" "$d/secret/right" 2>"$d/copies.err")
kill -TERM "$q_pid" 2>/dev/null
q_wait
if [ -z "$loop_pid" ] || [ ! -s "$d/q.out" ]; then
    fail $check "the loop ended before it read anything"
elif [ -z "$copies" ]; then
    fail $check "the loop's memory could not be read: $(tail -n 1 "$d/copies.err")"
elif [ "$copies" != 0 ]; then
    fail $check "the loop's memory holds $copies copies of the secret"
elif [ "$owner" != 0 ]; then
    fail $check "the loop is dumpable: /proc/$loop_pid/mem belongs to user $owner, not root"
else
    pass $check
fi

# ---- a target with more LUNs than qusk's inquiry buffer holds -----------------------------
# Target 3, made here and removed after: LUN 0 (tgtd's controller) and 43 disks, 44 LUNs
# where qusk's 2048-byte inquiry buffer holds 42. The table lists LUNs 0 to 29h and the
# notice line counts the 2 left out; the last LUN, left out, is still reached (phy42, the
# 43rd disk), and answers as iscsi-inq finds it.

many_luns_checks() {
    local iqn=${tgt_iqn_1%:*}:target.many lun url check d listed
    mkdir -p "$run/many"
    {
        tgtadm_ --mode target --op new --tid 3 --targetname "$iqn" &&
            for ((lun = 1; lun <= 43; lun++)); do
                truncate -s 1M "$run/many/lun$lun.img" &&
                    tgtadm_ --mode logicalunit --op new --tid 3 --lun $lun \
                        --backing-store "$run/many/lun$lun.img" || return 1
            done &&
            tgtadm_ --mode logicalunit --op update --tid 3 --lun 43 --params product_id=LUN-43 &&
            tgtadm_ --mode target --op bind --tid 3 --initiator-address ALL
    } >>"$run/many/tgtadm.log" 2>&1 || {
        fail many-luns "tgtadm could not make target 3: $(tail -n 1 "$run/many/tgtadm.log")"
        return
    }
    url=iscsi://127.0.0.1:$tgt_port/$iqn
    qenv=(QUSK_ISCSI="$url")

    check=many-luns-rescan
    q $check q hba0 -rescan
    d=$run/$check
    listed=$(awk 'NR > 3 && NF >= 12 { printf "%s ", $3 }' "$d/q.out")
    if [ "$(rc $check q)" != 0 ]; then
        fail $check "qusk's exit status is not 0"
    elif [ "$listed" != "$(for ((lun = 0; lun < 42; lun++)); do printf '%x ' $lun; done)" ]; then
        fail $check "the table does not list LUNs 0 to 29h in order: $listed"
    elif [ "$(cat "$d/q.err")" != "qusk: devices not listed: 2 (they did not fit the 2048-byte inquiry data; commands still reach them)" ]; then
        fail $check "the notice line does not count the 2 LUNs left out"
    else
        pass $check
    fi

    check=many-luns-phy42
    q $check q phy42 -inq
    s $check s iscsi-inq "$url/43"
    d=$run/$check
    if [ "$(rc $check q)" != 0 ] || [ "$(rc $check s)" != 0 ]; then
        fail $check "an exit status is not 0"
    elif [ "$(tool_field "$d/s.out" Product | sed "s/ *$//")" != LUN-43 ]; then
        fail $check "iscsi-inq does not find LUN 43's product LUN-43"
    elif [ "$(od -An -c -j 16 -N 6 "$d/q.out" | tr -d ' ')" != LUN-43 ]; then
        fail $check "qusk's INQUIRY of phy42 is not LUN 43's"
    else
        pass $check
    fi
    tgtadm_ --mode target --op delete --force --tid 3 >>"$run/many/tgtadm.log" 2>&1
}
many_luns_checks

# ---- refused at the start ----------------------------------------------------------------
# Before anything is opened, with status 274 (18 as the shell sees it) and one line: a URL
# that carries the secret (not repeated), both ways of giving the secret, QUSK_LAB beside
# QUSK_ISCSI (no lab is made).
#
#   CHECK|QUSK_ISCSI|MORE ENVIRONMENT|THE LINE
refusals=(
    "url-with-secret|iscsi://$tgt_chap_user%$secret@127.0.0.1:$tgt_port/$tgt_iqn_2||qusk: QUSK_ISCSI: target 0: the URL carries a CHAP secret: give it in LIBISCSI_CHAP_PASSWORD or in the file QUSK_ISCSI_CHAP_FILE names"
    "url-with-colon-secret|iscsi://$tgt_chap_user:$secret@127.0.0.1:$tgt_port/$tgt_iqn_2||qusk: QUSK_ISCSI: target 0: the URL carries a CHAP secret: give it in LIBISCSI_CHAP_PASSWORD or in the file QUSK_ISCSI_CHAP_FILE names"
    "two-secrets|$url2|LIBISCSI_CHAP_PASSWORD=$secret QUSK_ISCSI_CHAP_FILE=$run/secret/right|qusk: both LIBISCSI_CHAP_PASSWORD and QUSK_ISCSI_CHAP_FILE are set: unset one"
    "lab-and-iscsi|$url1|QUSK_LAB=$run/lab-and-iscsi/lab|qusk: QUSK_LAB and QUSK_ISCSI are both set: unset one of them"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r check urls more line <<<"$row"
    read -ra more <<<"$more"
    qenv=(QUSK_ISCSI="$urls" "${more[@]}")
    q $check q 0001 -tur
    if [ "$(rc $check q)" != 18 ]; then
        fail $check "qusk's exit status is not 18 (274)"
    elif ! cmp -s "$run/$check/q.err" <(echo "$line"); then
        fail $check "qusk's standard error is not the line: $(shown "$line")"
    elif [ -e "$run/$check/lab" ]; then
        fail $check "qusk made the lab directory"
    else
        pass $check
    fi
done

# ---- tgtd stopped, killed, gone ----------------------------------------------------------
# A read loop runs against LUN 1 of target 1; once its output grows (the session is up and
# commands complete), tgtd is stopped or killed. Every qusk run is bounded by timeout.

# loop_until_running CHECK LIMIT T: starts the loop with -t T, bounded by LIMIT seconds;
# 0 once data arrives, else (the loop ended without any) 1.
loop_until_running() {
    local d=$run/$1
    mkdir -p "$d"
    shown "${qenv[@]}" qusk 0001 -r 0 1 -n 100000000 -t "$3" >"$d/q.cmd"
    mkfifo "$d/q.pipe"
    q_check=$1 q_side=q q_t0=$(date +%s%N)
    (cd "$d" && exec "${clean_env[@]}" "${qenv[@]}" timeout -k 5 "$2" "$qusk" 0001 -r 0 1 \
        -n 100000000 -t "$3" </dev/null 2>q.err) >"$d/q.pipe" &
    q_pid=$!
    first_output "$d" && return 0
    q_wait
    return 1
}
# ends_with CHECK LINE...: qusk's standard error ends with these lines (the backend's, then
# qusk's); what_end the same lines for a message.
ends_with() {
    local check=$1
    shift
    cmp -s <(tail -n $# "$run/$check/q.err") <(printf '%s\n' "$@")
}
what_end() { printf '"%s" ' "$@"; }
where="qusk: iSCSI target $tgt_iqn_1 at 127.0.0.1:$tgt_port: "
qenv=(QUSK_ISCSI="$url1")

# Stopped: the command gets no answer, nor does its abort; -t 2 ends it with ETIMEDOUT
# after 2 s, the 5 s the abort is given, and a few seconds' grace for a busy machine. The
# connection is then closed.
check=target-stopped
limit_ms=$((2000 + 8000))
if ! loop_until_running $check 30 2; then
    fail $check "the loop ended before it read anything"
else
    kill -STOP "$tgt_pid"
    stopped_at=$(date +%s%N)
    q_wait
    took=$(((q_end - stopped_at) / 1000000))
    echo $took >"$run/$check/q.after"
    kill -CONT "$tgt_pid"
    e=$(errno ETIMEDOUT)
    lines=("${where}LUN 1: no answer within 2 s; the abort was not answered either"
        "${where}connection lost: closed after the time-out" "Error $e, status zero. $(errtext $e)")
    if [ "$(rc $check q)" != $e ]; then
        fail $check "qusk's exit status is not ETIMEDOUT ($e), $took ms after tgtd was stopped"
    elif ! ends_with $check "${lines[@]}"; then
        fail $check "qusk's standard error does not end with $(what_end "${lines[@]}")"
    elif [ $took -gt $limit_ms ] || [ $took -lt 1500 ]; then
        fail $check "qusk ended $took ms after tgtd was stopped, not after its 2 s and within the grace for its abort (1500 to $limit_ms ms)"
    else
        pass $check
    fi
fi

# Killed: the connection is lost; qusk says so at once, well within its -t 10.
check=target-killed
if ! tgt_alive; then
    fail $check "tgtd did not live through the stop and continue"
elif ! loop_until_running $check 30 10; then
    fail $check "the loop ended before it read anything"
else
    killed_port=$tgt_port
    killed_at=$(date +%s%N)
    tgt_kill
    q_wait
    took=$(((q_end - killed_at) / 1000000))
    echo $took >"$run/$check/q.after"
    e=$(errno ECONNRESET)
    lines=("${where}connection lost: the connection closed while LUN 1's task was outstanding"
        "Error $e, status zero. $(errtext $e)")
    if [ "$(rc $check q)" != $e ]; then
        fail $check "qusk's exit status is not ECONNRESET ($e), $took ms after tgtd was killed"
    elif ! ends_with $check "${lines[@]}"; then
        fail $check "qusk's standard error does not end with $(what_end "${lines[@]}")"
    elif [ $took -gt 10000 ]; then
        fail $check "qusk ended $took ms after tgtd was killed, beyond its time-out of 10 s"
    else
        pass $check
    fi
fi

# Gone: nothing listens on the port; the open fails at once, long before -t 30.
check=target-gone
if [ -z "${killed_port:-}" ]; then
    fail $check "tgtd was not killed (see target-killed)"
elif [ -n "$(ss -ltnH "sport = :$killed_port")" ]; then
    fail $check "the port is in use again (another program took it)"
else
    q $check q 0001 -tur -t 30
    e=$(errno ECONNREFUSED)
    lines=("${where}cannot connect: $(errtext $e)"
        "Error $e, Error opening 0001. (\\\\.\\SCSI0:) " "$(errtext $e)")
    if [ "$(rc $check q)" != $e ]; then
        fail $check "qusk's exit status is not ECONNREFUSED ($e)"
    elif ! cmp -s "$run/$check/q.err" <(printf '%s\n' "${lines[@]}"); then
        fail $check "qusk's standard error is not $(what_end "${lines[@]}")"
    elif [ "$(ms $check q)" -gt 2000 ]; then
        fail $check "qusk took $(ms $check q) ms, not at once"
    else
        pass $check
    fi
fi

# ---- the end -----------------------------------------------------------------------------

# Neither secret in any output of any run or in any file the runs wrote, outside tgtd's
# own directory and the secret files.
check=chap-secret-nowhere
leaks=$(grep -rlF -e "$secret" -e "$wrong" "$run" --exclude-dir=target --exclude-dir=secret)
if [ -n "$leaks" ]; then
    fail $check "a secret is in: $(echo $leaks)"
else
    pass $check
fi

total=$(($(date +%s) - started))
say "passed:"
echo "${passed[@]}" | fold -s -w 92 | sed 's/^/      /'
if [ ${#failed[@]} -eq 0 ]; then
    say "PASSED in $total s"
    exit 0
fi
say "FAILED in $total s: $(echo "${failed[@]}")"
say "the runs' files: $run"
exit 1
