#!/bin/sh
# Installs the Debian packages the kit needs to build and test, with apt-get.
# Idempotent: packages already installed are left alone, and nothing runs when all are there.
#
# Usage: install-deps.sh [--build] [--dry-run]
#   --build    only what `make build` needs (the compiler, cmake, scdoc, the headers and
#              libraries of the programs); without it, everything `make test` needs
#   --dry-run  print the packages, one a line, and install nothing
set -eu

# ---- the choice of packages: --build, --dry-run ----------------------------------------
only_build=false
dry_run=false
for argument in "$@"; do
    case $argument in
        --build) only_build=true ;;
        --dry-run) dry_run=true ;;
        *)
            echo "install-deps: unknown argument '$argument' (--build, --dry-run)" >&2
            exit 2
            ;;
    esac
done

# ---- make build: the compiler, cmake and make; scdoc for the man pages; libiscsi's header
# (the iSCSI backend, which loads the library at run time); sg3-utils' library and its header
# (scsi/sg_lib.h), which name qusksense's sense fields; nlohmann-json's headers (the programs'
# --json and qusk's loop statistics as JSON).
build_packages="g++ make cmake scdoc libiscsi-dev libsgutils2-dev nlohmann-json3-dev"
# ---- end of make build's packages --------------------------------------------------------

packages="$build_packages libgtest-dev libgmock-dev"
# The VM test (tests/vm): QEMU, a kernel with its modules, and the guest's tools.
packages="$packages qemu-system-x86 linux-image-amd64 busybox-static sg3-utils cpio xz-utils socat"
# The VM test's md check of the lab's member files (docs/controller.md): mdadm in the guest.
packages="$packages mdadm"
# make fuzz: Debian's clang with its libFuzzer runtime; make format-check: clang-format.
packages="$packages clang libclang-rt-14-dev clang-format"
# The iSCSI backend's test: libiscsi's own tools and a target (tgt).
packages="$packages libiscsi-bin tgt pkg-config"
# The iSCSI tests' hostile target and their look into a running loop's memory.
packages="$packages python3"
# make package (dpkg-shlibdeps, file, lintian) and the install test (man, groff,
# bash-completion's dir, mandoc's lint of the man pages).
packages="$packages dpkg-dev file lintian man-db groff-base bash-completion mandoc"
# The lab's kill tests: strace kills qusk at a chosen system call.
packages="$packages strace"
# The loop statistics' test renders qusk's latency picture: rsvg-convert.
packages="$packages librsvg2-bin"
# make windows: MinGW-w64 (posix threads) for x86_64 and i686, GoogleTest's sources
# (libgtest-dev, above); the Wine tests: wine64; make package-windows: zip (unzip checks it).
packages="$packages g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools"
packages="$packages wine wine64 zip unzip"
# The i686 programs' tests under Wine: wine32, from dpkg's i386 architecture (added below when a
# package is missing); only an amd64 host runs it beside wine64.
host_arch=$(dpkg --print-architecture)
if [ "$host_arch" = amd64 ]; then
    packages="$packages wine32:i386"
fi

# quskmon's tests: Prometheus (and its promtool), the node exporter, curl to ask them, and
# systemd-analyze for the package's units.
packages="$packages prometheus prometheus-node-exporter curl systemd"
# quskmon --watch's test: a terminal in a tmux pane, read with capture-pane.
packages="$packages tmux"

if [ "$only_build" = true ]; then
    packages=$build_packages
fi
if [ "$dry_run" = true ]; then
    for p in $packages; do echo "$p"; done
    exit 0
fi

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
if [ "$host_arch" = amd64 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
