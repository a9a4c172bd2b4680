#!/bin/sh
# Makes the guest of the VM test: the kernel in its ELF form (unpacked once, kept in the
# cache directory), and an initramfs with busybox, the SCSI modules (and the md and 9p
# modules, for the checks to load), the /init and, in a second cpio appended to it, qusk, the sg3-utils
# programs, mdadm, their libraries and the checks.
#
# Usage: make_guest.sh CACHE_DIR OUT_DIR QUSK_BINARY [SCRIPT [PROGRAM...]]
#   SCRIPT   what the guest runs as its checks (default guest/checks.sh; the VM benchmark
#            gives its own)
#   PROGRAM  further programs for the guest's /usr/local/bin, with their libraries
# Writes OUT_DIR/kernel (a path to the kernel to boot), OUT_DIR/initrd.img.
set -eu

cache=$1
out=$2
qusk=$3
here=$(cd "$(dirname "$0")" && pwd)
script=${4:-$here/guest/checks.sh}
shift 3
[ $# -gt 0 ] && shift

# The programs of sg3-utils the checks run.
sg_programs="sg_raw sg_map sg_readcap sg_dd sg_turs sg_inq"
# The modules the guest loads, in this order once their dependencies are resolved. The
# CRC modules are soft dependencies of t10-pi that modinfo does not list: each library
# module wants its crypto driver loaded before it.
wanted_modules="crct10dif_generic crc64_rocksoft_generic crc-t10dif crc64-rocksoft crc64
    scsi_mod sd_mod sr_mod sg st virtio_pci virtio_scsi sym53c8xx"

# The kernel: the newest /boot/vmlinuz-VERSION whose modules are installed.
version=""
for image in /boot/vmlinuz-*; do
    [ -r "$image" ] || continue
    v=${image#/boot/vmlinuz-}
    [ -d "/lib/modules/$v/kernel/drivers/scsi" ] && version="$version$v
"
done
version=$(printf '%s' "$version" | sort -V | tail -n 1)
if [ -z "$version" ]; then
    echo "make_guest: no readable /boot/vmlinuz-VERSION with its /lib/modules/VERSION" >&2
    exit 1
fi
bzimage=/boot/vmlinuz-$version

# Unpacks the bzImage's payload to the kernel's ELF form: the payload starts
# payload_offset (setup header, 0x248) bytes after the setup sectors (0x1F1, 0 meaning 4)
# and is payload_length (0x24C) bytes long. QEMU boots the ELF through its PVH entry,
# which skips the real-mode setup and the decompressor: twice as fast under emulation.
le32() { od -An -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }
unpack_kernel() {
    setup_sects=$(od -An -tu1 -j 497 -N 1 "$1" | tr -d ' ')
    [ "$setup_sects" -eq 0 ] && setup_sects=4
    start=$(( (setup_sects + 1) * 512 + $(le32 "$1" 584) ))
    length=$(le32 "$1" 588)
    magic=$(od -An -tx1 -j "$start" -N 4 "$1" | tr -d ' ')
    case $magic in
    fd377a58) unpack="xz -dc --single-stream" ;;
    1f8b*) unpack="gzip -dc" ;;
    *) return 1 ;;
    esac
    tail -c +$((start + 1)) "$1" | head -c "$length" | $unpack >"$2" 2>/dev/null || true
    [ "$(od -An -c -N 4 "$2" | tr -d ' ')" = "177ELF" ]
}

mkdir -p "$cache" "$out"
cache=$(cd "$cache" && pwd)
# (Named with the image's size and time as well: a package update may keep the version.)
elf=$cache/vmlinux-$version-$(stat -c '%s-%Y' "$bzimage")
if [ ! -s "$elf" ] && grep -q '^CONFIG_PVH=y' "/boot/config-$version" 2>/dev/null; then
    if unpack_kernel "$bzimage" "$elf.tmp"; then
        mv "$elf.tmp" "$elf"
    else
        rm -f "$elf.tmp"
    fi
fi
if [ -s "$elf" ]; then
    echo "$elf" >"$out/kernel"
else
    echo "$bzimage" >"$out/kernel"
fi

# The base archive: busybox, the modules and /init.
base=$out/base
rm -rf "$base" "$out/payload"
mkdir -p "$base/bin" "$base/sbin" "$base/usr/bin" "$base/usr/sbin" "$base/proc" "$base/sys" \
    "$base/dev" "$base/tmp" "$base/lib/modules" "$base/root"
busybox=$(command -v busybox)
cp "$busybox" "$base/bin/busybox"
for applet in $("$busybox" --list-full); do
    [ -e "$base/$applet" ] || ln -s /bin/busybox "$base/$applet"
done
cp "$here/guest/init" "$base/init"
chmod 755 "$base/init"

# Each module after the modules it depends on, each once, into the directory $into (its
# list of names in $order); a module already in the boot's list is not added again.
: >"$out/modules.order"
: >"$out/md-modules.order"
# (The recursion runs each level's dependencies first and only then names its own file,
# as plain sh has no local variables.)
add_module() {
    for dep in $(modinfo -k "$version" -F depends "$1" | tr ',' ' '); do
        add_module "$dep"
    done
    file=$(modinfo -k "$version" -F filename "$1")
    cat "$out/modules.order" "$order" | grep -qx "$(basename "$file")" && return 0
    cp "$file" "$into/"
    basename "$file" >>"$order"
}
into=$base/lib/modules order=$out/modules.order
for m in $wanted_modules; do add_module "$m"; done

# Modules the checks load themselves, with parameters of their own, in
# /lib/modules/ondemand (their dependencies load at boot): scsi_debug, for a host with
# more devices than qusk's inquiry buffer holds.
ondemand_modules="scsi_debug"
mkdir -p "$base/lib/modules/ondemand"
for m in $ondemand_modules; do
    for dep in $(modinfo -k "$version" -F depends "$m" | tr ',' ' '); do
        add_module "$dep"
    done
    cp "$(modinfo -k "$version" -F filename "$m")" "$base/lib/modules/ondemand/"
done
cp "$out/modules.order" "$base/lib/modules/order"
# The md modules, which the md checks load themselves (lib/modules/md/order): RAID 5 and
# RAID 1. libcrc32c wants a crc32c driver loaded before it (a soft dependency).
md_modules="crc32c_generic libcrc32c md_mod raid456 raid1"
mkdir -p "$base/lib/modules/md"
into=$base/lib/modules/md order=$out/md-modules.order
for m in $md_modules; do add_module "$m"; done
cp "$out/md-modules.order" "$base/lib/modules/md/order"
# The 9p modules, which the Windows checks load themselves (lib/modules/9p/order): the host's
# root and the run's Wine directory reach the guest over virtio-9p.
p9_modules="netfs fscache 9pnet 9pnet_virtio 9p"
: >"$out/9p-modules.order"
mkdir -p "$base/lib/modules/9p"
into=$base/lib/modules/9p order=$out/9p-modules.order
for m in $p9_modules; do add_module "$m"; done
cp "$out/9p-modules.order" "$base/lib/modules/9p/order"

# The modules of qusklab serve's checks (lib/modules/serve/order): the kernel's SCSI target,
# its user and file backstores (the file backstore for the benchmark), its loopback and iSCSI
# fabrics, and ext4 for a file system on a served drive.
serve_modules="configfs uio target_core_mod target_core_user target_core_file tcm_loop
    iscsi_target_mod crc16 mbcache jbd2 crc32c_generic ext4"
: >"$out/serve-modules.order"
mkdir -p "$base/lib/modules/serve"
into=$base/lib/modules/serve order=$out/serve-modules.order
for m in $serve_modules; do add_module "$m"; done
cp "$out/serve-modules.order" "$base/lib/modules/serve/order"

# The payload archive: qusk and sg3-utils, the shared libraries ldd lists for them (the
# dynamic loader among them), and the checks.
payload=$out/payload
mkdir -p "$payload/usr/local/bin" "$payload/usr/bin"
cp "$qusk" "$payload/usr/local/bin/qusk"
programs="$payload/usr/local/bin/qusk $base/bin/busybox" # (a static busybox lists nothing)
for p in "$@"; do
    cp "$p" "$payload/usr/local/bin/$(basename "$p")"
    programs="$programs $payload/usr/local/bin/$(basename "$p")"
done
for p in $sg_programs; do
    cp "$(command -v "$p")" "$payload/usr/bin/$p"
    programs="$programs $payload/usr/bin/$p"
done
# mdadm, for the md checks.
mkdir -p "$payload/usr/sbin"
cp "$(command -v mdadm)" "$payload/usr/sbin/mdadm"
programs="$programs $payload/usr/sbin/mdadm"
# mkfs.ext4, and libiscsi's iscsi-inq and iscsi-ls (with libiscsi, which the guest's qusk
# loads for QUSK_ISCSI), for the serve checks.
cp "$(command -v mkfs.ext4)" "$payload/usr/sbin/mkfs.ext4"
programs="$programs $payload/usr/sbin/mkfs.ext4"
for p in iscsi-inq iscsi-ls; do
    cp "$(command -v "$p")" "$payload/usr/bin/$p"
    programs="$programs $payload/usr/bin/$p"
done
for lib in $(ldd $programs | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p' |
    sort -u); do
    mkdir -p "$payload$(dirname "$lib")"
    cp -L "$lib" "$payload$lib"
done
cp "$script" "$payload/checks.sh"
chmod 755 "$payload/checks.sh"
cp "$here/guest/serve_checks.sh" "$payload/serve_checks.sh"
cp "$here/guest/serve_fabric_checks.sh" "$payload/serve_fabric_checks.sh"

archive() { (cd "$1" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet); }
{ archive "$base"; archive "$payload"; } >"$out/initrd.img"
