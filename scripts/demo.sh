#!/bin/sh
# A short tour of the kit on a fresh simulated lab.
# Usage: scripts/demo.sh BUILD_DIR
#        scripts/demo.sh --wine PREFIX WINDOWS_BUILD_DIR
#        scripts/demo.sh --wine-running PREFIX WINDOWS_BUILD_DIR
# The first runs the programs of a Linux build. The others run the same tour with the .exe
# programs of a Windows build under Wine, in the private prefix PREFIX (scripts/wine-prefix.sh:
# made once, headless), and print what the first prints: what each step shows has its CR LF
# line ends made LF. --wine starts one wineserver for PREFIX first and stops it by its pid at
# the end; --wine-running uses the one already running there (the tests').
set -eu
scripts=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$scripts/../examples" && pwd)
wine=
case ${1:-} in
--wine | --wine-running)
    wine=$1
    prefix=$(realpath -m "$2")
    shift 2
    ;;
esac
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$wine" = --wine ]; then
    trap 'sh "$scripts/wine-prefix.sh" stop "$prefix"; rm -rf "$work"' EXIT
    trap 'exit 130' INT TERM HUP
    sh "$scripts/wine-prefix.sh" start "$prefix"
fi
if [ -n "$wine" ]; then
    # Each program a script in $work/bin that runs its .exe under Wine there.
    mkdir "$work/bin"
    for exe in qusk/qusk lab/qusklab quskdump/quskdump trvxsize/trvxsize; do
        printf '#!/bin/sh\nexec sh "%s" run "%s" "%s" "$@"\n' "$scripts/wine-prefix.sh" \
            "$prefix" "$build/$exe.exe" >"$work/bin/${exe#*/}"
        chmod +x "$work/bin/${exe#*/}"
    done
    PATH="$work/bin:$PATH"
else
    PATH="$build/qusk:$build/lab:$build/quskdump:$build/trvxsize:$PATH"
fi
QUSK_LAB="$work/lab"
SYSTEMDRIVE=C:
export PATH QUSK_LAB SYSTEMDRIVE
cd "$work"
cp "$examples/drives.txt" .

# A command's standard output and standard error, each with its CR LF line ends made LF under
# Wine; its exit status kept.
show() {
    if [ -z "$wine" ]; then
        "$@"
        return
    fi
    { { "$@" || echo $? >"$work/status"; } 2>&1 1>&3 | sed 's/\r$//' >&2; } 3>&1 | sed 's/\r$//'
    if [ -f "$work/status" ]; then
        status=$(cat "$work/status")
        rm -f "$work/status"
        return "$status"
    fi
}

# Each step prints what it is about and its command line, then runs it.
step() {
    printf '\n# %s\n$ %s\n' "$1" "$2"
    show sh -c "$2"
}

echo "A tour of the kit on a simulated lab in $QUSK_LAB: a RAID controller (adapter 0) with"
echo "two system drives over six disks and an enclosure, and a plain SCSI adapter (adapter 1)."
show qusklab create

step "The controller's host side: its system drives." "qusk hba0 -rescan"
step "INQUIRY of system drive 0 (drive e:), decoded." "qusk e: -inq | quskdump -inq"
step "READ CAPACITY of system drive 0: last LBA and block length, big-endian." \
     "qusk e: -readcap | od -A d -t x1"
step "Write 4 runs of 16 blocks filled with Q, each block stamped with its LBA..." \
     "qusk e: -w 0 16 -p Q -lba -n 4 -inc 16 && echo written"
step "...and read them back, verifying pattern and stamps (exit 300 on a miscompare)." \
     "qusk e: -r 0 16 -p Q -lba -n 4 -inc 16 > /dev/null && echo verified"
states="grep -F -e 'lun_state[0].lun_state_cfg' -e 'pd_state[0][0].pd_state_cfg'"
step "Disk 0:0, the member that holds those blocks, dies (its state set to 00h, dead)..." \
     "qusk 0000 -vu startdev 0 0 0 && echo dead"
step "...and system drive 0 is critical: RAID 5 survives one member down." \
     "qusk 0000 -vu egeteci | quskdump | $states"
step "The runs still verify: disk 0:0's blocks come from the other three members' XOR." \
     "qusk e: -r 0 16 -p Q -lba -n 4 -inc 16 > /dev/null && echo verified"
step "A rebuild of disk 0:0 starts; the lab shows its progress." \
     "qusk 0000 -vu rebuildasync 0 0 && qusklab show | grep 'rebuild:'"
step "The lab runs it to its end (else each command the controller answers carries it on)." \
     "qusklab rebuild"
step "Drive 0 and disk 0:0 are online again." \
     "qusk 0000 -vu egeteci | quskdump | $states"
step "A consistency check of drive 0 (its parity against its data), run to its end..." \
     "qusk e: -vu chkasync && qusklab rebuild"
step "...finds every stripe consistent." "qusklab show | grep consistency"
step "The controller's enquiry block, read with a vendor-unique command." \
     "qusk 0000 -vu enq | quskdump"
step "The full configuration: system drives, physical drives, parameters, label." \
     "qusk 0000 -vu rdfull | quskdump"
step "The essential configuration information: the state of every LUN and device." \
     "qusk 0000 -vu egeteci | quskdump"
step "A pass-through INQUIRY to the disk at channel 0, target 1, behind the controller." \
     "qusk 0000 -ptinq 0 1 | quskdump -inq"
step "The commands that reached the lab's devices in this tour (its trace), last five." \
     "qusklab trace | tail -n 5"
step "A drive size file in the NEB and PELOV formats, translated for the controller's tools." \
     "trvxsize < drives.txt"
