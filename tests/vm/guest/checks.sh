#!/bin/sh
# The checks the VM test runs inside the guest (busybox sh). Each check runs qusk and an
# sg3-utils program on the same device and compares what they saw; it prints one line,
# "PASS name" or "FAIL name: reason" followed by both sides' commands and output
# (indented), and the last line is "@@QVM-SUMMARY pass=N fail=M".
#
# Devices are found by sg_map; the disks with a part to play carry their own product
# names: BADSECTOR (one sector fails on the host side: qvm_bad_lba), RESIZABLE (the host
# resizes it on request, for unit attentions: qvm_ua_node names it to the host).
#
# Port names follow the Linux backend: HBT[t]L names address host H, channel B, target T,
# LUN L; phyN is the N-th disk in host:channel:target:lun order.

boot=${qvm_boot:-guest}
qvm_bad_lba="" qvm_ua_node=""
for word in $(cat /proc/cmdline); do
    case $word in
    qvm_bad_lba=* | qvm_ua_node=*) eval "${word%%=*}=\${word#*=}" ;;
    esac
done

passed=0 failed=0
work=$(pwd)

# ---- reporting -------------------------------------------------------------------

indent() { sed 's/^/    /'; }

# Prints a file as text when it is text, else as hex bytes.
show_file() {
    if [ ! -s "$1" ]; then
        echo "(empty)"
    elif od -An -tu1 -v "$1" | awk '{ for (i = 1; i <= NF; i++) if ($i < 9 || ($i > 13 && $i < 32) || $i > 126) exit 1 }'; then
        head -n 40 "$1"
    else
        od -An -tx1 -v "$1" | head -n 24
    fi
}

# The commands of a check's sides, with exit status and output: q.* (qusk), w.* (qusk.exe
# under Wine), s.* (sg3).
show_side() {
    d=$1 side=$2 who=$3
    [ -f "$d/$side.cmd" ] || return 0
    echo "$who: $(cat "$d/$side.cmd")  -> exit $(cat "$d/$side.rc")"
    echo "  stdout:"
    show_file "$d/$side.out" | indent
    echo "  stderr:"
    show_file "$d/$side.err" | indent
    if [ -f "$d/$side.sense" ]; then
        echo "  sense.dat:"
        show_file "$d/$side.sense" | indent
    fi
}

pass() {
    passed=$((passed + 1))
    echo "PASS $boot:$1"
}

# fail NAME REASON: the reason, then every side the check ran.
fail() {
    failed=$((failed + 1))
    echo "FAIL $boot:$1: $(printf "%s" "$2" | tr "\n" " ")"
    {
        for side in w w2 q q2 s s2 m; do
            show_side "$work/$1" $side "$(case $side in w*) echo qusk.exe ;; q*) echo qusk ;; m) echo md ;; *) echo sg3 ;; esac)"
        done
    } | indent
}

# ---- running the two sides ---------------------------------------------------------
# run SIDE CHECK COMMAND...: runs the command in the check's directory (so qusk's sense.dat
# lands there), its output in SIDE.out, SIDE.err, its exit status in SIDE.rc.

run() {
    side=$1 check=$2
    shift 2
    mkdir -p "$work/$check"
    echo "$*" >"$work/$check/$side.cmd"
    (cd "$work/$check" && timeout 60 "$@" </dev/null >"$side.out" 2>"$side.err"; echo $? >"$side.rc")
    case $1 in qusk | qusk-wine*)
        [ -f "$work/$check/sense.dat" ] && mv "$work/$check/sense.dat" "$work/$check/$side.sense"
        ;;
    esac
    # qusk.exe's standard error is text with CR LF line ends: SIDE.err has them made LF, as
    # qusk's, and SIDE.err.crlf is what it wrote.
    case $1 in qusk-wine*)
        mv "$work/$check/$side.err" "$work/$check/$side.err.crlf"
        tr -d '\r' <"$work/$check/$side.err.crlf" >"$work/$check/$side.err"
        ;;
    esac
}

rc() { read -r status <"$work/$1/$2.rc" && echo "$status"; }

# Hex bytes, lower case, one space between: of a file, of qusk's sense report (the line
# after its SK/ASC header), of the raw sense bytes sg_raw -v prints.
hex_of_file() { od -An -tx1 -v "$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
hex_words() { tr 'A-F' 'a-f' | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
qusk_sense() { awk 'f { print; exit } /^------SK/ { f = 1 }' "$1" | hex_words; }
sg_raw_sense() {
    awk '/Raw sense data/ { f = 1; next } f && NF == 0 { exit } f { print }' "$1" | hex_words
}
# The first N hex words of a list.
first_words() { echo "$2" | tr ' ' '\n' | head -n "$1" | tr '\n' ' ' | sed 's/ $//'; }
word() { echo "$2" | tr ' ' '\n' | sed -n "$(($1 + 1))p"; }

# ---- the md boot: Linux md reads the lab's member files ------------------------------
# The host gives copies of a lab's member files as disks (products E-MEMBER-0 to 3, drive
# 0's, with 1 MiB after the spans; F-MEMBER-0 and 1, drive 1's) and EXPECTED, what qusk read
# from the regions qvm_md_regions lists (DRIVE:LBA:BLOCKS, one after the other in EXPECTED);
# qvm_md_e and qvm_md_f are the drives' sizes in blocks. md builds the arrays with the
# commands of docs/controller.md; each array must have its drive's size and hold at each
# region what qusk read there.

# The disk node of a product.
md_disk() {
    for b in /sys/block/sd*; do
        [ "$(sed 's/ *$//' "$b/device/model" 2>/dev/null)" = "$1" ] && echo "/dev/${b##*/}" && return 0
    done
    echo "/dev/no-$1"
}

# md_array CHECK DEVICE BLOCKS: the array made by the check's command has BLOCKS blocks.
md_array() {
    size=$(blockdev --getsz "$2" 2>/dev/null)
    if [ "$(rc "$1" m)" != 0 ]; then
        fail "$1" "mdadm's exit status is not 0"
    elif [ "$size" != "$3" ]; then
        fail "$1" "md's array has ${size:-no} blocks, the lab's drive $3"
    else
        pass "$1"
    fi
}

# md_data CHECK DRIVE DEVICE: every region of DRIVE reads from the array as qusk read it.
md_data() {
    offset=0 bad=""
    mkdir -p "$work/$1"
    for region in $(echo "$qvm_md_regions" | tr , ' '); do
        drive=${region%%:*} rest=${region#*:}
        lba=${rest%%:*} blocks=${rest#*:}
        if [ "$drive" = "$2" ]; then
            dd if="$3" of="$work/$1/md.$lba" bs=512 skip="$lba" count="$blocks" 2>/dev/null
            dd if="$(md_disk EXPECTED)" of="$work/$1/qusk.$lba" bs=512 skip="$offset" \
                count="$blocks" 2>/dev/null
            if [ "$(wc -c <"$work/$1/qusk.$lba")" != $((blocks * 512)) ] ||
                ! cmp -s "$work/$1/md.$lba" "$work/$1/qusk.$lba"; then
                bad="$bad $lba"
            fi
        fi
        offset=$((offset + blocks))
    done
    if [ -n "$bad" ]; then
        fail "$1" "md's array differs from what qusk read at LBA$bad"
    else
        pass "$1"
    fi
}

md_checks() {
    qvm_md_regions="" qvm_md_e="" qvm_md_f=""
    for word in $(cat /proc/cmdline); do
        case $word in
        qvm_md_regions=* | qvm_md_e=* | qvm_md_f=*) eval "${word%%=*}=\${word#*=}" ;;
        esac
    done
    while read -r module; do
        insmod "/lib/modules/md/$module"
    done </lib/modules/md/order
    mkdir -p /run/mdadm
    # Drive 0, RAID 5 over four members, each span the whole disk (4194304 blocks, 2097152
    # KiB): md raid5 left-symmetric, chunk 64 KiB, its version 1.0 superblock past the span.
    run m md-e-create mdadm --create /dev/md0 --run --assume-clean --metadata=1.0 --level=5 \
        --raid-devices=4 --chunk=64 --layout=left-symmetric --size=2097152 --bitmap=none \
        "$(md_disk E-MEMBER-0)" "$(md_disk E-MEMBER-1)" "$(md_disk E-MEMBER-2)" \
        "$(md_disk E-MEMBER-3)"
    md_array md-e-create /dev/md0 "$qvm_md_e"
    md_data md-e-data e /dev/md0
    # Drive 1, RAID 1 over two members: md raid1 without a superblock.
    run m md-f-build mdadm --build /dev/md1 --level=1 --raid-devices=2 --assume-clean \
        "$(md_disk F-MEMBER-0)" "$(md_disk F-MEMBER-1)"
    md_array md-f-build /dev/md1 "$qvm_md_f"
    md_data md-f-data f /dev/md1
}

if [ "$boot" = md ]; then
    md_checks
    echo "@@QVM-SUMMARY pass=$passed fail=$failed"
    exit 0
fi

# ---- the comparisons --------------------------------------------------------------

# same_bytes CHECK: qusk and sg3 both exit 0 and wrote the same bytes.
same_bytes() {
    if [ "$(rc "$1" q)" != 0 ] || [ "$(rc "$1" s)" != 0 ]; then
        fail "$1" "an exit status is not 0"
    elif [ ! -s "$work/$1/s.out" ]; then
        fail "$1" "sg3-utils returned no data"
    elif ! cmp -s "$work/$1/q.out" "$work/$1/s.out"; then
        fail "$1" "the bytes differ"
    else
        pass "$1"
    fi
}

inquiry_check() { # CHECK PORT SG
    run q "$1" qusk "$2" -inq
    run s "$1" sg_raw -r 64 -o s.out "/dev/$3" 12 00 00 00 40 00
    # sg_raw -o writes the data to the file and its report to stderr.
    same_bytes "$1"
}

# same_check_condition CHECK [SENSEKEY ASC]: sg_raw saw CHECK CONDITION; qusk (the side
# $qside, q unless set) exits with status 2, its sense report and sense.dat hold the same
# bytes, and they are the first bytes of the sense sg_raw shows. With SENSEKEY and ASC
# (sg_raw's words, as it decodes them) the device must have answered that, so the check
# tests what it is meant to.
qside=q
same_check_condition() {
    d=$work/$1
    qs=$(qusk_sense "$d/$qside.err")
    qf=$([ -f "$d/$qside.sense" ] && hex_of_file "$d/$qside.sense")
    ss=$(sg_raw_sense "$d/s.err")
    count=$(echo "$qf" | wc -w)
    if ! grep -q "SCSI Status: Check Condition" "$d/s.err"; then
        fail "$1" "sg_raw did not see CHECK CONDITION"
    elif [ -n "$2" ] && ! grep -q "Sense key: $2" "$d/s.err"; then
        fail "$1" "the device did not answer with $2"
    elif [ -n "$3" ] && ! grep -q "Additional sense: $3" "$d/s.err"; then
        fail "$1" "the device did not answer with $3"
    elif [ "$(rc "$1" $qside)" != 2 ]; then
        fail "$1" "qusk's exit status is not 2"
    elif ! grep -q "^Scsi status: 02H     Sense data (if any):" "$d/$qside.err"; then
        fail "$1" "qusk reported no CHECK CONDITION"
    elif [ "$count" -lt 14 ]; then
        fail "$1" "sense.dat holds $count bytes, fewer than the 14 asked for"
    elif [ "$qs" != "$qf" ]; then
        fail "$1" "qusk's sense report and sense.dat differ"
    elif [ "$qf" != "$(first_words "$count" "$ss")" ]; then
        fail "$1" "qusk's sense bytes are not those sg_raw shows"
    else
        pass "$1"
    fi
}

# getadd_check CHECK PORT H C T L: qusk prints the address sg_map gives for the device.
getadd_check() {
    run q "$1" qusk "$2" -getadd
    sg_map_side "$1"
    expect=$(printf 'hbtl=%x%x%x%x' "$3" "$4" "$5" "$6")
    if [ "$(rc "$1" q)" != 0 ]; then
        fail "$1" "qusk's exit status is not 0"
    elif [ "$(cat "$work/$1/q.out")" != "$expect" ]; then
        fail "$1" "sg_map gives $3:$4:$5:$6, so qusk should print $expect"
    else
        pass "$1"
    fi
}

# write_loop_check CHECK PORT SG LBA: qusk ($qusk_program) writes 4 runs of 8 blocks from LBA,
# each block filled with the letter $pattern and stamped with its LBA; reads them back with
# the same loop and its verification; sg_dd reads the 32 blocks. The two reads must be the
# same bytes, and sg_dd's must be what the stamps and the fill make: bytes 0-3 of each block
# the LBA (little-endian), every other byte the letter.
qusk_program=qusk pattern=X
write_loop_check() {
    fill_word=$(printf '%s' "$pattern$pattern$pattern$pattern" | od -An -tu4 | tr -d ' ')
    run q "$1" $qusk_program "$2" -w "$4" 8 -p $pattern -lba -n 4 -inc 8
    run q2 "$1" $qusk_program "$2" -r "$4" 8 -p $pattern -lba -n 4 -inc 8
    run s "$1" sg_dd if="/dev/$3" of=s.out bs=512 skip="$4" count=32
    d=$work/$1
    # Each block as 128 little-endian words: the stamp, then 127 words of the fill.
    bad=$(od -An -tu4 -v -w512 "$d/s.out" | awk -v lba="$4" -v fill="$fill_word" '
        { if ($1 != lba + NR - 1) { print "block " NR - 1 " has the stamp " $1; bad = 1; exit }
          for (i = 2; i <= NF; i++)
              if ($i != fill) { print "block " NR - 1 " word " i - 1 " is " $i; bad = 1; exit } }
        END { if (!bad && NR != 32) print NR " blocks" }')
    if [ "$(rc "$1" q)" != 0 ] || [ "$(rc "$1" q2)" != 0 ]; then
        fail "$1" "qusk's exit status is not 0"
    elif grep -q Miscompare "$d/q2.err"; then
        fail "$1" "qusk found a miscompare"
    elif [ "$(rc "$1" s)" != 0 ]; then
        fail "$1" "sg_dd failed"
    elif [ -n "$bad" ]; then
        fail "$1" "sg_dd did not read the stamped pattern: $bad"
    elif ! cmp -s "$d/q2.out" "$d/s.out"; then
        fail "$1" "qusk's read and sg_dd's differ"
    else
        pass "$1"
    fi
}

if [ "$boot" = serve ]; then
    . /serve_checks.sh
    serve_checks
    . /serve_fabric_checks.sh
    serve_fabric_checks
    echo "@@QVM-SUMMARY pass=$passed fail=$failed"
    exit 0
fi

# ---- the devices ----------------------------------------------------------------
# devices: "sgN H C T L TYPE MAPPED PORT", one a line, in H:C:T:L order; text/sgN holds
# vendor, product and revision as sg_map shows them (8, 16 and 4 characters).

mkdir -p "$work/text"
sg_map -i -x >"$work/sg_map.txt" 2>&1
awk -v text="$work/text" '
    match($0, /^\/dev\/sg[0-9]+ +[0-9]+ [0-9]+ [0-9]+ [0-9]+ +-?[0-9]+( +\/dev\/[^ ]+)?/) {
        head = substr($0, 1, RLENGTH); rest = substr($0, RLENGTH + 1)
        n = split(head, f, " ")
        sg = f[1]; sub(/^\/dev\//, "", sg)
        port = sprintf("%d%x%x%x", f[2], f[3], f[4], f[5])
        print sg, f[2], f[3], f[4], f[5], f[6], (n >= 7 ? f[7] : "-"), port
        printf "%s%s%s", substr(rest, 3, 8), substr(rest, 13, 16), substr(rest, 31, 4) \
            > (text "/" sg)
    }' "$work/sg_map.txt" | sort -n -k2,2 -k3,3 -k4,4 -k5,5 >"$work/devices"

if [ ! -s "$work/devices" ]; then
    failed=$((failed + 1))
    echo "FAIL $boot:sg_map: no devices listed"
    indent <"$work/sg_map.txt"
fi

# disks: "sgN H C T L PORT PHY BLOCKLEN LASTLBA PRODUCT", the disks in H:C:T:L order.
n=0
: >"$work/disks"
while read -r sg h c t l type mapped port; do
    [ "$type" = 0 ] || continue
    phy=phy$n
    n=$((n + 1))
    sg_readcap --raw "/dev/$sg" >"$work/readcap.$sg" 2>/dev/null
    set -- $(od -An -tu1 "$work/readcap.$sg")
    if [ $# -ne 8 ]; then
        failed=$((failed + 1))
        echo "FAIL $boot:disk-$port: sg_readcap gives no capacity for /dev/$sg"
        continue
    fi
    last=$(($1 * 16777216 + $2 * 65536 + $3 * 256 + $4))
    blk=$(($5 * 16777216 + $6 * 65536 + $7 * 256 + $8))
    product=$(cut -c 9-24 "$work/text/$sg" | sed 's/ *$//')
    echo "$sg $h $c $t $l $port $phy $blk $last $product" >>"$work/disks"
done <"$work/devices"

# sg_map_side CHECK: the sg3 side of a check is sg_map's list (sg_map is slow in the guest:
# it runs once, at the start).
sg_map_side() {
    mkdir -p "$work/$1"
    echo "sg_map -i -x (at the start)" >"$work/$1/s.cmd"
    cp "$work/sg_map.txt" "$work/$1/s.out"
    : >"$work/$1/s.err"
    echo 0 >"$work/$1/s.rc"
}

# Big-endian bytes of a 32-bit number, as qusk's -x and sg_raw take them.
be32() { printf '%02x %02x %02x %02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }

# ---- qusk.exe under Wine, beside qusk and sg3-utils (the wine boot) -----------------
# The host shares its root read-only (mount tag hostroot) and the run's Wine directory
# read-write (winedir), mounted at its own path in that root (qvm_wine_dir): it holds the
# prefix the host made for the guest (prefix/). qvm_wine_exe is qusk.exe's path. The guest
# mounts the root at /host with its own /dev, /proc, /sys, and a tmpfs on /run for Wine's
# server directory (TMPDIR) and the check directories (bound at /run/checks), and runs Wine
# chrooted into it, under one wineserver for the whole part. The prefix's dosdevices name
# the guest's nodes of the WINEDISK disk and the CD drive: scsiH: (H the disk's host) the
# disk's generic node, physicaldrive0 its disk node, d:: the CD drive's; so qusk.exe's HBTL
# name of the disk (qusk's too) and hbaH open \\.\SCSIH:, phy0 \\.\PHYSICALDRIVE0 and d:
# \\.\d:.
#
# What Wine cannot do is checked for qusk.exe's clear error: Wine has no RESCAN_BUS, and an
# adapter is only what a dosdevices link names, so the next one (hbaH+1) does not exist. The
# texts after the error numbers are Wine's own (its message table is not Windows'). These
# two run under Wine's cmd, whose ERRORLEVEL shows the whole exit status.

qvm_wine_dir="" qvm_wine_exe=""
for word in $(cat /proc/cmdline); do
    case $word in
    qvm_wine_dir=* | qvm_wine_exe=*) eval "${word%%=*}=\${word#*=}" ;;
    esac
done

# wine_setup: the mounts, the dosdevices links, the programs qusk-wine and qusk-wine-cmd
# (qusk.exe in the current directory, directly and under cmd) and the running wineserver.
# Returns 1 with the reason in wine_problem.
wine_setup() {
    prefix=$qvm_wine_dir/prefix
    while read -r module; do
        insmod "/lib/modules/9p/$module" || { wine_problem="insmod $module failed"; return 1; }
    done </lib/modules/9p/order
    mkdir -p /host
    mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144 hostroot /host &&
        mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 winedir "/host$qvm_wine_dir" &&
        mount -t devtmpfs dev /host/dev && mount -t proc proc /host/proc &&
        mount -t sysfs sys /host/sys && mount -t tmpfs run /host/run &&
        mkdir -p /host/run/checks /host/run/wine-tmp && mount -o bind "$work" /host/run/checks ||
        { wine_problem="the host's root or the Wine directory could not be mounted"; return 1; }
    [ -f "/host$prefix/system.reg" ] && [ -f "/host$qvm_wine_exe" ] ||
        { wine_problem="no prefix at $prefix or no $qvm_wine_exe"; return 1; }
    # qusk.exe runs from a copy on the guest's tmpfs: Wine reads a PE image's sections whose
    # file alignment is not a page's with one read each, and a read over 9p returns at most
    # msize bytes, so a section longer than that would load with a tail of zeros.
    cp "/host$qvm_wine_exe" /host/run/qusk.exe ||
        { wine_problem="qusk.exe could not be copied into the guest"; return 1; }
    qvm_wine_exe=/run/qusk.exe
    ln -s "/dev/$disk_sg" "/host$prefix/dosdevices/scsi$disk_h:" &&
        ln -s "/dev/$disk_sd" "/host$prefix/dosdevices/physicaldrive0" &&
        ln -s "/dev/$cd_sr" "/host$prefix/dosdevices/d::" ||
        { wine_problem="the dosdevices links could not be made"; return 1; }
    # Wine runs as the owner of the prefix, who then owns the nodes.
    owner=$(stat -c %u:%g "/host$prefix")
    as_owner=""
    if [ "${owner%%:*}" != 0 ]; then
        chown -R "$owner" "/dev/$disk_sg" "/dev/$disk_sd" "/dev/$cd_sr" "$work" /host/run
        as_owner="/usr/sbin/chroot --userspec=$owner /"
    fi
    wine_env="PATH=/usr/bin:/bin HOME=/run TMPDIR=/run/wine-tmp WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml="
    exe_windows="Z:$(echo "$qvm_wine_exe" | tr / '\\')"
    {
        echo '#!/bin/sh'
        echo "exec chroot /host $as_owner /usr/bin/env -i $wine_env /bin/sh -c 'cd \"\$0\" && exec /usr/lib/wine/wine64 \"\$@\"' \"/run/checks\${PWD#$work}\" \"$qvm_wine_exe\" \"\$@\""
    } >/usr/local/bin/qusk-wine
    {
        echo '#!/bin/sh'
        echo "exec chroot /host $as_owner /usr/bin/env -i $wine_env /bin/sh -c 'cd \"\$0\" && exec /usr/lib/wine/wine64 cmd /v:on /c \"\$1 & echo !ERRORLEVEL!\"' \"/run/checks\${PWD#$work}\" \"$exe_windows \$*\""
    } >/usr/local/bin/qusk-wine-cmd
    chmod 755 /usr/local/bin/qusk-wine /usr/local/bin/qusk-wine-cmd
    # The server, persistent, started before any program (it returns once it listens); then
    # Wine's first process, its streams on /dev/null, which starts Wine's services: they
    # inherit its streams and would hold a check's output open. (Bounded like every run.)
    t0=$(date +%s)
    timeout 60 chroot /host $as_owner /usr/bin/env -i $wine_env /usr/lib/wine/wineserver64 -p \
        </dev/null >/dev/null 2>&1 &&
        timeout 90 chroot /host $as_owner /usr/bin/env -i $wine_env /usr/lib/wine/wine64 cmd /c exit \
            </dev/null >/dev/null 2>&1 ||
        { wine_problem="Wine's first process failed"; return 1; }
    echo "(Wine's server and first process: $(($(date +%s) - t0)) s)"
}

# same_three CHECK: qusk.exe, qusk and sg3 all exit 0 and wrote the same bytes.
same_three() {
    d=$work/$1
    if [ "$(rc "$1" w)" != 0 ]; then
        fail "$1" "qusk.exe's exit status is not 0"
    elif [ "$(rc "$1" q)" != 0 ] || [ "$(rc "$1" s)" != 0 ]; then
        fail "$1" "qusk's or sg3's exit status is not 0"
    elif [ ! -s "$d/s.out" ]; then
        fail "$1" "sg3-utils returned no data"
    elif ! cmp -s "$d/w.out" "$d/s.out"; then
        fail "$1" "qusk.exe's bytes differ from sg3's"
    elif ! cmp -s "$d/q.out" "$d/s.out"; then
        fail "$1" "qusk's bytes differ from sg3's"
    else
        pass "$1"
    fi
}

# wine_error CHECK STATUS TEXT...: qusk.exe ended with the whole status STATUS (cmd's
# ERRORLEVEL, the last line of its output) and wrote the lines TEXT to standard error, each
# with CR LF.
wine_error() {
    check=$1 status=$2
    shift 2
    d=$work/$check
    printf '%s\r\n' "$@" >"$d/expected.err"
    if [ "$(tail -n 1 "$d/w.out" | tr -d '\r')" != "$status" ]; then
        fail "$check" "qusk.exe's whole exit status is not $status"
    elif ! cmp -s "$d/w.err.crlf" "$d/expected.err"; then
        fail "$check" "qusk.exe's standard error is not: $(printf '%s / ' "$@")"
    else
        pass "$check"
    fi
}

wine_checks() {
    set -- $(grep ' WINEDISK$' "$work/disks")
    disk_sg=${1:-} disk_h=${2:-} disk_c=${3:-} disk_t=${4:-} disk_l=${5:-} disk_port=${6:-}
    disk_phy=${7:-}
    disk_sd=$(awk -v sg="$disk_sg" '$1 == sg { sub(/^\/dev\//, "", $7); print $7 }' "$work/devices")
    set -- $(awk '$6 == 5 { sub(/^\/dev\//, "", $7); print $1, $7, $8; exit }' "$work/devices")
    cd_sg=${1:-} cd_sr=${2:-} cd_port=${3:-}
    if [ -z "$disk_sg" ] || [ -z "$disk_sd" ] || [ -z "$cd_sr" ]; then
        failed=$((failed + 1))
        echo "FAIL $boot:wine: no WINEDISK disk with its disk node, or no CD drive"
        return
    fi
    if ! wine_setup; then
        failed=$((failed + 1))
        echo "FAIL $boot:wine: $wine_problem"
        return
    fi

    # INQUIRY and READ CAPACITY through \\.\SCSIH: and \\.\PHYSICALDRIVE0.
    for names in "$disk_port:$disk_port" "phy0:$disk_phy"; do
        exe_name=${names%%:*} name=${names#*:}
        check=win-inq-$exe_name
        run w $check qusk-wine "$exe_name" -inq
        run q $check qusk "$name" -inq
        run s $check sg_raw -r 64 -o s.out "/dev/$disk_sg" 12 00 00 00 40 00
        same_three $check
        check=win-readcap-$exe_name
        run w $check qusk-wine "$exe_name" -readcap
        run q $check qusk "$name" -readcap
        run s $check sg_readcap --raw "/dev/$disk_sg"
        same_three $check
    done

    # The CD drive without a medium through \\.\d:: NOT READY, with the sense bytes qusk's
    # sense.dat holds.
    check=win-readcap-nomedium-d
    run w $check qusk-wine d: -readcap
    run q $check qusk "$cd_port" -readcap
    run s $check sg_raw -v -r 8 "/dev/$cd_sg" 25 00 00 00 00 00 00 00 00 00
    d=$work/$check
    if [ "$(rc $check q)" != 2 ] || [ ! -s "$d/q.sense" ]; then
        fail $check "qusk did not end with status 2 and its sense.dat"
    elif ! cmp -s "$d/w.sense" "$d/q.sense"; then
        fail $check "qusk.exe's sense.dat is not qusk's"
    else
        qside=w
        same_check_condition $check "Not Ready"
        qside=q
    fi

    # -getadd through \\.\PHYSICALDRIVE0: the address of the disk sg_map gives, as Wine
    # numbers it: port 2 (for the host of either adapter here), path the Linux host,
    # target and LUN (channel 0, which Wine leaves out). qusk prints sg_map's own.
    check=win-getadd-phy0
    run w $check qusk-wine phy0 -getadd
    run q $check qusk "$disk_phy" -getadd
    sg_map_side $check
    expect=$(printf 'hbtl=2%x%x%x' "$disk_h" "$disk_t" "$disk_l")
    linux=$(printf 'hbtl=%x%x%x%x' "$disk_h" "$disk_c" "$disk_t" "$disk_l")
    if [ "$(rc $check w)" != 0 ]; then
        fail $check "qusk.exe's exit status is not 0"
    elif [ "$disk_c" != 0 ]; then
        fail $check "the disk is not on channel 0"
    elif [ "$(cat "$work/$check/w.out")" != "$(printf '%s\r' "$expect")" ]; then
        fail $check "sg_map gives $disk_h:$disk_c:$disk_t:$disk_l, so qusk.exe should print $expect and CR LF"
    elif [ "$(rc $check q)" != 0 ] || [ "$(cat "$work/$check/q.out")" != "$linux" ]; then
        fail $check "qusk does not print $linux"
    else
        pass $check
    fi

    # A stamped write, read and verify loop through \\.\PHYSICALDRIVE0, which sg_dd reads
    # back; the host finds it in the disk's image after the boot (LBA 5000, the letter W).
    qusk_program=qusk-wine pattern=W
    write_loop_check win-write-loop-phy0 phy0 "$disk_sg" 5000
    qusk_program=qusk pattern=X

    # What Wine does not do.
    check=win-rescan-hba$disk_h
    run w $check qusk-wine-cmd hba$disk_h -rescan
    wine_error $check 562 "Error 50, Error rescanning bus" "Request not supported."
    next=$((disk_h + 1))
    check=win-no-adapter-hba$next
    run w $check qusk-wine-cmd hba$next -rescan
    wine_error $check 514 "Error 2, Error opening hba$next. (\\\\.\\SCSI$next:) " "File not found."

    chroot /host $as_owner /usr/bin/env -i $wine_env /usr/lib/wine/wineserver64 -k 2>/dev/null
}

if [ "$boot" = wine ]; then
    wine_checks
    echo "@@QVM-SUMMARY pass=$passed fail=$failed"
    exit 0
fi

# ---- INQUIRY and READ CAPACITY: the same bytes -------------------------------------

while read -r sg h c t l type mapped port; do
    inquiry_check "inq-$port" "$port" "$sg"
done <"$work/devices"
while read -r sg h c t l port phy blk last product; do
    inquiry_check "inq-$phy" "$phy" "$sg"
    for name in "$port" "$phy"; do
        run q "readcap-$name" qusk "$name" -readcap
        run s "readcap-$name" sg_readcap --raw "/dev/$sg"
        same_bytes "readcap-$name"
    done
    # The five-character form: target in two hex digits.
    if [ "$l" != 0 ]; then
        long=$(printf '%d%x%02x%x' "$h" "$c" "$t" "$l")
        inquiry_check "inq-$long" "$long" "$sg"
    fi
done <"$work/disks"

# ---- the completion of a failed command: status and sense --------------------------

# READ(10) of one block past the last LBA: ILLEGAL REQUEST, LBA out of range.
while read -r sg h c t l port phy blk last product; do
    lba=$(be32 $((last + 1)))
    run q "read-past-end-$port" qusk "$port" -x 28 0 $lba 0 0 1 0 -in -s "$blk"
    run s "read-past-end-$port" sg_raw -v -r "$blk" "/dev/$sg" 28 00 $lba 00 00 01 00
    same_check_condition "read-past-end-$port" "Illegal Request" "Logical block address out of range"
done <"$work/disks"

# READ CAPACITY of the CD drive, which holds no medium: NOT READY from both.
while read -r sg h c t l type mapped port; do
    [ "$type" = 5 ] || continue
    run q "readcap-nomedium-$port" qusk "$port" -readcap
    run s "readcap-nomedium-$port" sg_raw -v -r 8 "/dev/$sg" 25 00 00 00 00 00 00 00 00 00
    same_check_condition "readcap-nomedium-$port" "Not Ready"
done <"$work/devices"

# ---- the adapter's device list: -rescan and sg_map ---------------------------------
# qusk's table rows " B   TT  L     C    TEXT HEADER" become "B T L C|VENDOR|PRODUCT|REV|HEADER"
# (the texts without their padding blanks: the system keeps them blank-padded, sg_map shows
# a revision as far as its first zero byte); sg_map's devices of the host the same way,
# claimed when an upper driver's node is mapped, with the first 8 bytes of an INQUIRY of 36
# bytes from sg_raw (the system keeps what the device answered to its own INQUIRY of 36
# bytes, and a device may give another additional length to a longer one).

# The rows' texts: vendor, product and revision out of the 28 characters.
split_text() {
    awk '{ v = substr($0, 1, 8); p = substr($0, 9, 16); r = substr($0, 25, 4)
           sub(/ +$/, "", v); sub(/ +$/, "", p); sub(/ +$/, "", r); print v "|" p "|" r }'
}

for h in $(cut -d ' ' -f 2 "$work/devices" | sort -un); do
    check=rescan-hba$h
    run q "$check" qusk "hba$h" -rescan
    d=$work/$check
    sg_map_side "$check"
    awk 'NR > 3 && NF >= 12 {
            text = substr($0, 21, length($0) - 45)
            v = substr(text, 1, 8); p = substr(text, 9, 16); r = substr(text, 25, 4)
            sub(/ +$/, "", v); sub(/ +$/, "", p); sub(/ +$/, "", r)
            header = substr($0, length($0) - 23, 23)
            printf "%s %s %s %s|%s|%s|%s|%s\n", $1, $2, $3, $4, v, p, r, tolower(header)
        }' "$d/q.out" | sort >"$d/q.rows"
    : >"$d/s.rows"
    while read -r sg dh c t l type mapped port; do
        [ "$dh" = "$h" ] || continue
        sg_raw -r 36 -o "$d/inq.$sg" "/dev/$sg" 12 00 00 00 24 00 2>/dev/null
        claimed=N
        [ "$mapped" != - ] && claimed=Y
        printf '%x %x %x %s|%s|%s\n' "$c" "$t" "$l" $claimed "$(split_text <"$work/text/$sg")" \
            "$(od -An -tx1 -N 8 "$d/inq.$sg" | sed 's/^ //')" >>"$d/s.rows"
    done <"$work/devices"
    sort -o "$d/s.rows" "$d/s.rows"
    if [ "$(rc "$check" q)" != 0 ]; then
        fail "$check" "qusk's exit status is not 0"
    elif ! head -n 1 "$d/q.out" | grep -qx "InquiryData"; then
        fail "$check" "qusk printed no inquiry table"
    elif ! cmp -s "$d/q.rows" "$d/s.rows"; then
        echo "rows of qusk's table:" >"$d/q2.out"
        cat "$d/q.rows" >>"$d/q2.out"
        echo "$check rows" >"$d/q2.cmd"
        echo 0 >"$d/q2.rc"
        : >"$d/q2.err"
        echo "rows from sg_map and sg_raw INQUIRY:" >"$d/s2.out"
        cat "$d/s.rows" >>"$d/s2.out"
        echo "$check rows" >"$d/s2.cmd"
        echo 0 >"$d/s2.rc"
        : >"$d/s2.err"
        fail "$check" "the devices differ"
    else
        pass "$check"
    fi
done

# ---- addresses: -getadd and sg_map -------------------------------------------------

while read -r sg h c t l port phy blk last product; do
    getadd_check "getadd-$phy" "$phy" "$h" "$c" "$t" "$l"
done <"$work/disks"
# An HBT[t]L name opens its adapter, which answers with its first device.
while read -r sg h c t l type mapped port; do
    set -- $(awk -v h="$h" '$2 == h { print $2, $3, $4, $5; exit }' "$work/devices")
    getadd_check "getadd-$port" "$port" "$1" "$2" "$3" "$4"
done <"$work/devices"

# ---- writes and reads in a loop, and what sg_dd reads ------------------------------
# qusk counts 512-byte blocks, so the loop runs on the disks with 512-byte blocks (not on
# SLOWDISK, which keeps nothing it is sent).
first=yes
while read -r sg h c t l port phy blk last product; do
    [ "$blk" = 512 ] && [ "$product" != SLOWDISK ] || continue
    write_loop_check "write-loop-$port" "$port" "$sg" 1000
    if [ $first = yes ]; then
        write_loop_check "write-loop-$phy" "$phy" "$sg" 3000
        first=no
    fi
done <"$work/disks"

# ---- the host-side I/O error on one sector ----------------------------------------

if [ -n "$qvm_bad_lba" ]; then
    set -- $(grep ' BADSECTOR$' "$work/disks")
    if [ $# -eq 0 ]; then
        failed=$((failed + 1))
        echo "FAIL $boot:io-error: no BADSECTOR disk"
    else
        check=io-error-$6
        lba=$(be32 "$qvm_bad_lba")
        run q "$check" qusk "$6" -r "$qvm_bad_lba" 1
        run s "$check" sg_raw -v -r 512 "/dev/$1" 28 00 $lba 00 00 01 00
        d=$work/$check
        if grep -q "SCSI Status: Good" "$d/s.err"; then
            fail "$check" "the read did not fail: the error was not injected"
        elif grep -q "SCSI Status: Check Condition" "$d/s.err"; then
            if ! grep -q "^Nonzero status found at LBA 0x$(printf %08X "$qvm_bad_lba")" "$d/q.err"; then
                fail "$check" "qusk's loop did not report the failed read"
            else
                same_check_condition "$check"
            fi
        elif grep -q "^Error [0-9]*, status zero. " "$d/q.err"; then
            pass "$check" # neither side got a SCSI status
        else
            fail "$check" "sg_raw failed without a SCSI status and qusk did not say status zero."
        fi
    fi
fi

# ---- unit attentions from a resize -------------------------------------------------
# The host resizes the RESIZABLE disk when asked; its adapter sends no change event, so the
# unit attention waits for the next command. After the first resize qusk must retry the
# attention once and end with status 0; after the second, with -u, it must end with status
# 2; after the third, sg_raw shows the sense that both qusk runs must have reported.

stty -F /dev/ttyS1 raw -echo 2>/dev/null
request=0
# ask_host WORDS...: prints the request and waits for the host's answer on the second
# serial line.
ask_host() {
    request=$((request + 1))
    echo "@@QVM-REQUEST $request $*"
    while read -r -t 30 tag number answer <&5; do
        [ "$tag" = "@@QVM-ANSWER" ] && [ "$number" = $request ] || continue
        [ "$answer" = ok ]
        return
    done
    return 1
}

if [ -n "$qvm_ua_node" ]; then
    set -- $(grep ' RESIZABLE$' "$work/disks")
fi
if [ -n "$qvm_ua_node" ] && [ $# -eq 0 ]; then
    failed=$((failed + 1))
    echo "FAIL $boot:unit-attention: no RESIZABLE disk"
elif [ -n "$qvm_ua_node" ]; then
    exec 5</dev/ttyS1
    sg=$1 port=$6 size=$((($9 + 1) * $8))
    retry=ua-retry-$port report=ua-report-$port
    resized=0
    if ask_host resize "$qvm_ua_node" $((size + 1048576)); then
        resized=$((resized + 1))
        run q $retry qusk "$port" -tur
        run s $retry sg_turs "/dev/$sg"
    fi
    if ask_host resize "$qvm_ua_node" $((size + 2097152)); then
        resized=$((resized + 1))
        run q $report qusk "$port" -tur -u
    fi
    if ask_host resize "$qvm_ua_node" $((size + 3145728)); then
        resized=$((resized + 1))
        run s $report sg_raw -v "/dev/$sg" 00 00 00 00 00 00
        run s2 $report sg_readcap "/dev/$sg"
    fi
    if [ $resized != 3 ]; then
        failed=$((failed + 1))
        echo "FAIL $boot:unit-attention: the host made $resized of the 3 resizes asked for"
    else
        # The retried attention: its sense report and sense.dat, as sg_raw shows it.
        d=$work/$retry
        retries=$(grep -c "^Unit attention found, retrying...$" "$d/q.err")
        qs=$(qusk_sense "$d/q.err")
        qf=$(hex_of_file "$d/q.sense")
        ss=$(sg_raw_sense "$work/$report/s.err")
        if [ "$(rc $retry q)" != 0 ]; then
            fail $retry "qusk's exit status is not 0"
        elif [ "$retries" != 1 ]; then
            fail $retry "qusk retried $retries times, not once"
        elif [ "$(word 2 "$qf")" != 06 ] || [ "$qs" != "$qf" ]; then
            fail $retry "qusk's sense report or sense.dat is no UNIT ATTENTION"
        elif [ "$qf" != "$(first_words "$(echo "$qf" | wc -w)" "$ss")" ]; then
            echo "sg_raw -v /dev/$sg 00 00 00 00 00 00 (after the third resize)" >"$d/s2.cmd"
            cp "$work/$report/s.err" "$d/s2.err"
            : >"$d/s2.out"
            cp "$work/$report/s.rc" "$d/s2.rc"
            fail $retry "qusk's sense bytes are not those sg_raw shows"
        elif [ "$(rc $retry s)" != 0 ]; then
            fail $retry "sg_turs after qusk's retry did not find the disk ready"
        else
            pass $retry
        fi
        # The attention reported with -u.
        d=$work/$report
        if grep -q "Unit attention found" "$d/q.err"; then
            fail $report "qusk -u retried"
        elif ! grep -q "size: $((size + 3145728)) bytes" "$d/s2.out"; then
            fail $report "sg_readcap does not show the last size asked for"
        else
            same_check_condition $report "Unit Attention" "Capacity data has changed"
        fi
    fi
fi

# ---- a command is sent once, whatever signals the process gets ----------------------
# The SLOWDISK disk answers each command after about 1.5 s. While a READ is outstanding the
# process is stopped (SIGSTOP) and continued (SIGCONT), as Ctrl-Z and fg or a debugger do.
# The disk's iorequest_cnt counts the requests that reached it: one for qusk, through the
# host handle and through phyN. (SG_IO on a generic node sends a command again when the
# call is restarted; sg_raw is run the same way for comparison.)

counter() { echo $(($(cat "/sys/bus/scsi/devices/$1/$2"))); }

# stopped_once SIDE CHECK HCTL COMMAND...: runs the command in the background, stops and
# continues it while its command is outstanding at the disk, and leaves in SIDE.count the
# requests the disk received for it and in SIDE.stopped whether the stop came in time.
stopped_once() {
    side=$1 check=$2 hctl=$3
    shift 3
    d=$work/$check
    mkdir -p "$d"
    echo "$* (stopped and continued while its command is outstanding)" >"$d/$side.cmd"
    before=$(counter "$hctl" iorequest_cnt) done_before=$(counter "$hctl" iodone_cnt)
    (cd "$d" && exec "$@" </dev/null >"$side.out" 2>"$side.err") &
    pid=$!
    # The command is outstanding once the disk has it and has not completed it.
    i=0
    while [ "$(counter "$hctl" iorequest_cnt)" -le "$before" ] && [ $i -lt 200 ]; do
        sleep 0.05
        i=$((i + 1))
    done
    kill -STOP $pid
    while [ "$(awk '{ print $3 }' /proc/$pid/stat 2>/dev/null)" != T ] && kill -0 $pid 2>/dev/null; do
        sleep 0.01
    done
    if [ "$(counter "$hctl" iodone_cnt)" = "$done_before" ]; then echo yes; else echo no; fi \
        >"$d/$side.stopped"
    kill -CONT $pid
    wait $pid
    echo $? >"$d/$side.rc"
    echo $(($(counter "$hctl" iorequest_cnt) - before)) >"$d/$side.count"
    [ -f "$d/sense.dat" ] && mv "$d/sense.dat" "$d/$side.sense"
}

set -- $(grep ' SLOWDISK$' "$work/disks")
if [ $# -gt 0 ]; then
    sg=$1 hctl=$2:$3:$4:$5 port=$6 phy=$7
    for name in "$port" "$phy"; do
        check=sent-once-$name
        stopped_once q "$check" "$hctl" qusk "$name" -r 0 1
        stopped_once s "$check" "$hctl" sg_raw -r 512 -o s.data "/dev/$sg" 28 00 00 00 00 00 00 00 01 00
        d=$work/$check
        if [ "$(cat "$d/q.stopped")" != yes ]; then
            fail "$check" "the command completed before qusk was stopped"
        elif [ "$(rc "$check" q)" != 0 ] || [ "$(wc -c <"$d/q.out")" != 512 ]; then
            fail "$check" "qusk's read did not end with status 0 and 512 bytes"
        elif [ "$(cat "$d/q.count")" != 1 ]; then
            fail "$check" "the disk received $(cat "$d/q.count") requests for qusk's one command (sg_raw's: $(cat "$d/s.count"))"
        else
            pass "$check"
        fi
    done
elif [ "$boot" = virtio ]; then
    failed=$((failed + 1))
    echo "FAIL $boot:sent-once: no SLOWDISK disk"
fi

# ---- a host with more devices than qusk's inquiry buffer holds ----------------------
# scsi_debug with 64 targets of 4 LUNs: 256 devices on one host, where qusk's 2048-byte
# inquiry buffer holds 42. (no_uld: generic nodes only, no disk driver for 256 disks.) The
# inquiry data lists the first 42 in target, LUN order and -rescan's notice line counts the
# rest; a command to a device past them goes to it as sg_turs's and sg_raw's do. Only in the
# virtio boot: the check is the backend's, whatever the adapter.

many_devices_checks() {
    local sd_host sd_root="/sys/bus/scsi/devices" total i d at check port sg expect
    insmod /lib/modules/ondemand/scsi_debug.ko max_luns=4 num_tgts=64 no_uld=1 delay=0 || {
        failed=$((failed + 1))
        echo "FAIL $boot:many-devices: scsi_debug did not load"
        return
    }
    sd_host=""
    for d in /sys/class/scsi_host/host*; do
        [ "$(cat "$d/proc_name" 2>/dev/null)" = scsi_debug ] && sd_host=${d##*/host}
    done
    # The handshake with the host's scan: a scan asked through its scan attribute waits for the
    # scan that loading the module started (both hold the host's scan lock), and returns once
    # every device it found has been added, its generic node with it.
    [ -n "$sd_host" ] && echo "- - -" >"/sys/class/scsi_host/host$sd_host/scan"
    total=$(ls -d "$sd_root/$sd_host":0:*:* 2>/dev/null | wc -l)
    if [ -z "$sd_host" ] || [ "$sd_host" -gt 9 ] || [ "$total" != 256 ]; then
        failed=$((failed + 1))
        echo "FAIL $boot:many-devices: scsi_debug's host (${sd_host:-none}) has $total devices, not 256 at a one-digit host number"
        return
    fi

    check=many-rescan-hba$sd_host
    run q "$check" qusk "hba$sd_host" -rescan
    sg_map_side "$check"
    d=$work/$check
    awk 'NR > 3 && NF >= 12 { print $1, $2, $3, $4 }' "$d/q.out" >"$d/q.rows"
    ls -d "$sd_root/$sd_host":0:*:* | sed 's|.*/||' | awk -F: '{ print $3, $4 }' |
        sort -n -k1,1 -k2,2 | head -n 42 | awk '{ printf "0 %x %x N\n", $1, $2 }' >"$d/s.rows"
    expect="qusk: devices not listed: $((total - 42)) (they did not fit the 2048-byte inquiry data; commands still reach them)"
    if [ "$(rc "$check" q)" != 0 ]; then
        fail "$check" "qusk's exit status is not 0"
    elif ! cmp -s "$d/q.rows" "$d/s.rows"; then
        fail "$check" "the table's rows are not the host's first 42 devices in target, LUN order"
    elif [ "$(cat "$d/q.err")" != "$expect" ]; then
        fail "$check" "the notice line is not: $expect"
    else
        pass "$check"
    fi

    # Devices past the first 42: the last one, and the first left out (target 10, LUN 2).
    for at in 63:3 10:2; do
        port=$(printf '%d0%02x%x' "$sd_host" "${at%:*}" "${at#*:}")
        sg=$(ls "$sd_root/$sd_host:0:$at/scsi_generic")
        check=many-tur-$port
        # A new scsi_debug device answers its first command with a power-on unit
        # attention: taken here, so both sides meet a ready device.
        sg_turs "/dev/$sg" >/dev/null 2>&1
        run q "$check" qusk "$port" -tur
        run s "$check" sg_turs "/dev/$sg"
        if [ "$(rc "$check" s)" != 0 ]; then
            fail "$check" "sg_turs did not find the device ready"
        elif [ "$(rc "$check" q)" != 0 ]; then
            fail "$check" "qusk's exit status is not 0, where sg_turs's is"
        else
            pass "$check"
        fi
        inquiry_check "many-inq-$port" "$port" "$sg"
    done
}

[ "$boot" = virtio ] && many_devices_checks

echo "@@QVM-SUMMARY pass=$passed fail=$failed"
