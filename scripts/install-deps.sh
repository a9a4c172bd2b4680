#!/bin/sh
# Installs the Debian packages the kit needs to build and test, with apt-get.
# Idempotent: packages already installed are left alone, and nothing runs when all are there.
set -eu

packages="g++ make cmake libgtest-dev libgmock-dev"
# The VM test (tests/vm): QEMU, a kernel with its modules, and the guest's tools.
packages="$packages qemu-system-x86 linux-image-amd64 busybox-static sg3-utils cpio xz-utils socat"
# The VM test's md check of the lab's member files (docs/controller.md): mdadm in the guest.
packages="$packages mdadm"
# make fuzz: Debian's clang with its libFuzzer runtime; make format-check: clang-format.
packages="$packages clang libclang-rt-14-dev clang-format"
# The iSCSI backend and its test: libiscsi, a target (tgt) and libiscsi's own tools.
packages="$packages libiscsi-dev libiscsi-bin tgt pkg-config"
# The iSCSI tests' hostile target and their look into a running loop's memory.
packages="$packages python3"
# make package (dpkg-shlibdeps, file) and the install test (man, groff, bash-completion's dir).
packages="$packages dpkg-dev file man-db groff-base bash-completion"
# The man pages (man/*.scd): scdoc turns them into roff.
packages="$packages scdoc"
# The lab's kill tests: strace kills qusk at a chosen system call.
packages="$packages strace"
# qusksense: sg3-utils' library and its header (scsi/sg_lib.h), which name the sense fields.
packages="$packages libsgutils2-dev"
# The programs' --json: nlohmann-json, header only.
packages="$packages nlohmann-json3-dev"
# make windows: MinGW-w64 (posix threads) for x86_64 and i686, GoogleTest's sources
# (libgtest-dev, above); the Wine tests: wine64; make package-windows: zip (unzip checks it).
packages="$packages g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools"
packages="$packages wine wine64 zip unzip"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "install-deps: all packages present"
    exit 0
fi

echo "install-deps: installing$missing"
if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
else
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
