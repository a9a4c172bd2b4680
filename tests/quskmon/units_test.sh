#!/bin/bash
# The package's systemd units (quskmon/systemd) checked with systemd-analyze verify, in a root
# of their own: the system's units, the two units, and the built quskmon where the service
# runs it (/usr/bin/quskmon). The man page the units name is not looked up (--man=no): the
# install test renders it.
#
# Usage: units_test.sh QUSKMON UNITS_DIR WORK
set -euo pipefail

quskmon=$1 units=$2 work=$3

rm -rf "$work"
mkdir -p "$work/root/usr/bin" "$work/root/usr/lib/systemd"
cp -a /usr/lib/systemd/system "$work/root/usr/lib/systemd/"
cp "$quskmon" "$work/root/usr/bin/quskmon"
cp "$units/quskmon.service" "$units/quskmon.timer" "$work/root/usr/lib/systemd/system/"
cd "$work/root/usr/lib/systemd/system"
out=$(systemd-analyze verify --man=no --root="$work/root" quskmon.service quskmon.timer 2>&1) || {
    printf 'units_test: systemd-analyze verify failed:\n%s\n' "$out" >&2
    exit 1
}
# verify says nothing of units it takes.
if [ -n "$out" ]; then
    printf 'units_test: systemd-analyze verify said:\n%s\n' "$out" >&2
    exit 1
fi
echo "units_test: quskmon.service and quskmon.timer verified"
