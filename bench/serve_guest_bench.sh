#!/bin/sh
# The serve benchmark inside its guest (busybox sh, run by the guest's /init in place of the
# VM test's checks). A default lab served by qusklab serve over tcm_loop, and beside it the
# kernel's own file backstore (target_core_file) over a plain file of the same size on a
# tcm_loop target of its own; both files in the guest's memory, their first BYTES written
# once. On each disk's /dev/sdX: 4 KiB direct reads at random offsets in those BYTES, one in
# flight (COUNT reads) and 16 in flight (16 threads of COUNT reads). Each round measures the
# four cases one after the other. Prints "@@QVM-BENCH ROUND NAME READS NANOSECONDS" lines;
# the host works out the medians and ratios.
qvm_bench_count=2000 qvm_bench_rounds=5
for word in $(cat /proc/cmdline); do
    case $word in
    qvm_bench_count=* | qvm_bench_rounds=*) eval "${word%%=*}=\${word#*=}" ;;
    esac
done
count=$qvm_bench_count rounds=$qvm_bench_rounds
bytes=$((64 * 1024 * 1024))
T=/sys/kernel/config/target
FILE_WWN=naa.50014050071ab100 FILE_NEXUS=naa.50014050071ab101

failed() { echo "@@QVM-BENCH-FAILED $*"; exit 0; }

insmod /lib/modules/serve/configfs.ko
mount -t configfs none /sys/kernel/config
while read -r module; do
    [ "$module" = configfs.ko ] || insmod "/lib/modules/serve/$module"
done </lib/modules/serve/order
mkdir -p /run
L=/tmp/bench-lab
qusklab --lab "$L" create >/dev/null 2>&1 || failed "qusklab create"

# The disk node of a SCSI device by its model, once the kernel's sd has it (at most 30 s).
disk_of() {
    n=0
    while [ $n -lt 300 ]; do
        for b in /sys/block/sd*; do
            [ "$(sed 's/ *$//' "$b/device/model" 2>/dev/null)" = "$1" ] && echo "/dev/${b##*/}" && return 0
        done
        sleep 0.1
        n=$((n + 1))
    done
    return 1
}

# The served lab, its plain disk (adapter 1's, a sparse file of 1 GiB in the lab).
mkfifo /tmp/serve.fifo
qusklab --lab "$L" serve >/tmp/serve.fifo 2>/tmp/serve.err &
serve_pid=$!
exec 3</tmp/serve.fifo
while read -r line <&3; do case $line in *"stops the serve") break ;; esac; done
served=$(disk_of "VIRTUAL DISK") || failed "the served plain disk did not appear: $(cat /tmp/serve.err)"

# The kernel's file backstore over a plain file of the same size, on its own loop target.
truncate -s 1G /tmp/file-backstore.img
mkdir -p "$T/core/fileio_1/bench"
echo -n "fd_dev_name=/tmp/file-backstore.img,fd_dev_size=1073741824" >"$T/core/fileio_1/bench/control"
echo -n 1 >"$T/core/fileio_1/bench/enable"
mkdir -p "$T/loopback/$FILE_WWN/tpgt_1/lun/lun_0"
echo -n "$FILE_NEXUS" >"$T/loopback/$FILE_WWN/tpgt_1/nexus"
ln -s "$T/core/fileio_1/bench" "$T/loopback/$FILE_WWN/tpgt_1/lun/lun_0/bench"
file=$(disk_of "FILEIO") || failed "the file backstore's disk did not appear"

# Both disks' first BYTES written once, so that the reads find data, not holes.
for d in "$served" "$file"; do
    dd if=/dev/zero bs=1M count=$((bytes / 1048576)) 2>/dev/null | tr '\000' 'B' |
        dd of="$d" bs=1M oflag=direct 2>/dev/null || failed "the first bytes of $d could not be written"
done

r=1
while [ $r -le "$rounds" ]; do
    for side in served file; do
        eval d=\$$side
        for qd in 1 16; do
            set -- $(direct_reads "$d" $bytes $qd "$count")
            [ $# = 2 ] || failed "direct_reads $d $bytes $qd $count"
            echo "@@QVM-BENCH $r $side.qd$qd $1 $2"
        done
    done
    r=$((r + 1))
done

# Taken down: the file backstore's target, then the serve.
rm "$T/loopback/$FILE_WWN/tpgt_1/lun/lun_0/bench"
rmdir "$T/loopback/$FILE_WWN/tpgt_1/lun/lun_0"
echo -n NULL >"$T/loopback/$FILE_WWN/tpgt_1/nexus"
rmdir "$T/loopback/$FILE_WWN/tpgt_1" "$T/loopback/$FILE_WWN" "$T/core/fileio_1/bench" "$T/core/fileio_1"
kill -TERM "$serve_pid"
cat <&3 >/dev/null
echo "@@QVM-SUMMARY pass=1 fail=0"
