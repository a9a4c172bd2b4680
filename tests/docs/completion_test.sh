#!/bin/bash
# The kit's bash completion, as the build copies it (BUILD_DIR/completion/qusk) and as it is in
# the sources (completion/qusk-kit.bash): sourcing it registers the seven programs (from inside
# a function too, as bash-completion's loader does); qusk's options, which it asks qusk for,
# are those of its help page 0 (its option table), the names after -vu those of help page 2
# (the catalogue), quskdump's and qusklab's those of their help; a table of command lines gets
# what the programs' syntax allows there; the port names are those quskls finds on the lab,
# worked out from its default layout, and hba0-9, phy0-9 when quskls is not there, fails,
# hangs or would change the lab.
#
#   completion_test.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
completion=$build/completion/qusk
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -f "$completion" ] || {
    echo "FAIL: no completion at $completion"
    exit 1
}

# A fresh default lab, and qusk, quskls and qusklab first on PATH: the completion asks them.
export QUSK_LAB=$work/lab SYSTEMDRIVE=C:
unset QUSK_ISCSI
export PATH=$build/qusk:$build/quskls:$build/lab:$PATH
qusklab create >/dev/null || fail "qusklab create"
mkdir "$work/files" && touch "$work/files/tur.cdb" "$work/files/format.cdb" "$work/files/pages.dat"
mkdir "$work/files/labs"

# What the completion offers at the end of LINE, in the directory `files` (or $here) and
# with $path in place of PATH when it is set, one a line, sorted: the function that `complete -p` names for the line's command, called as bash
# calls it (COMP_LINE and COMP_POINT; the words as bash splits them).
offers() {
    (cd "${here:-$work/files}" && PATH=${path:-$PATH} "$BASH" -c '
        source "$1" || exit 1
        COMP_LINE=$2
        COMP_POINT=${#2}
        read -r -a COMP_WORDS <<<"$2"
        [[ $2 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        registration=$(complete -p "${COMP_WORDS[0]}") || exit 1
        function=${registration#*-F }
        function=${function%% *}
        "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        for reply in "${COMPREPLY[@]}"; do printf "%s\n" "$reply"; done
    ' _ "$completion" "$1") | sort
}

# expect LINE EXPECTED: the offers at the end of LINE are the lines of EXPECTED (any order).
expect() {
    local got want
    got=$(offers "$1")
    want=$(printf '%s' "$2" | sed '/^$/d' | sort)
    if [ "$got" != "$want" ]; then
        fail "completing '$1'"
        diff <(echo "$want") <(echo "$got") | sed 's/^</  expected:/; s/^>/  offered: /' | grep -v '^---'
    fi
}

# ---- registration --------------------------------------------------------------------------
registered=$(bash -c 'source "$1" && complete -p qusk quskdump qusklab quskls quskmon qusksense trvxsize' \
    _ "$completion")
want=""
for name in qusk quskdump qusklab quskls quskmon qusksense trvxsize; do
    want+="complete -F _$name $name"$'\n'
done
[ "$registered" == "${want%$'\n'}" ] || fail "complete -p after sourcing: $registered"

# bash-completion's own loader, as an interactive shell runs it: completing quskdump first
# loads completions/quskdump, a link to the file, which registers all seven.
loader=/usr/share/bash-completion/bash_completion
if [ -f "$loader" ]; then
    mkdir -p "$work/share/bash-completion/completions"
    cp "$completion" "$work/share/bash-completion/completions/qusk"
    ln -s qusk "$work/share/bash-completion/completions/quskdump"
    loaded=$(XDG_DATA_DIRS=$work/share BASH_COMPLETION_USER_DIR=$work/none bash -c '
        source "$1" && __load_completion quskdump && complete -p quskdump qusk' _ "$loader")
    [ "$loaded" == $'complete -F _quskdump quskdump\ncomplete -F _qusk qusk' ] ||
        fail "bash-completion's loader: $loaded"
elif [ "${CI:-}" = true ]; then
    fail "bash-completion is not installed (scripts/install-deps.sh installs it)"
else
    echo "NOTE: bash-completion is not installed: its loader was not tried"
fi

# ---- the lists against the programs' own ---------------------------------------------------
# qusk's help pages print its tables: page 0 one option a line ("    -NAME ..."; continuation
# lines are blank there), page 2 the catalogue, five names a line without arguments, then one
# a line with their arguments' names.
(cd "$work" && "$build/qusk/qusk" -h >help0.txt && "$build/qusk/qusk" -h2 >help2.txt) ||
    fail "qusk -h, -h2"
options=$(sed -n 's/^    \(-[^ ]*\).*/\1/p' "$work/help0.txt")
vu_names=$(sed -n '/^Vendor unique commands (no args)/,/^Vendor unique commands (args)/{
                       /^    /{s/^ *//; s/ \+/\n/g; p}}' "$work/help2.txt"
           sed -n '/^Vendor unique commands (args)/,${/^    /{s/^ *\([^ ]*\).*/\1/; p}}' "$work/help2.txt")
vu_names=$(echo "$vu_names" | sed '/^$/d')
vu_with_args=$(sed -n '/^Vendor unique commands (args)/,${/^    /{s/^ *\([^ ]*\).*/\1/; p}}' "$work/help2.txt")
[ "$(echo "$options" | wc -l)" -gt 1 ] || fail "no options read from qusk -h"
[ "$(echo "$vu_names" | wc -l)" -eq 56 ] || fail "qusk -h2 lists $(echo "$vu_names" | wc -l) names"
# bash-completion sources the file inside a function, where the tables are first read too:
# they must stay global.
loaded=$(bash -c 'load() { . "$1"; _qusk_tables; }; load "$1" && echo "${#_qusk_options[@]} ${#_qusk_vu_args[@]}"' \
    _ "$completion")
[ "$loaded" == "$(echo "$options" | wc -l) 56" ] || fail "the tables sourced in a function: $loaded"
# quskdump -h: "    -NAME ..." lines; qusklab -h: its commands two blanks in, its fault kinds
# sixteen, its error names after ERRNO.
"$build/quskdump/quskdump" -h >"$work/quskdump.txt"
dump_options=$(sed -n 's/^    \(-[a-z0-9]*\) .*/\1/p' "$work/quskdump.txt")
qusklab -h >"$work/qusklab.txt" || fail "qusklab -h"
lab_commands=$(sed -n 's/^  \([a-z][a-z-]*\)  .*/\1/p' "$work/qusklab.txt")
fault_kinds=$(sed -n 's/^                \([a-z]\+\) .*/\1/p' "$work/qusklab.txt")
errnos=$(sed -n '/^  ERRNO/,$p' "$work/qusklab.txt" | grep -o '\bE[A-Z]\+\b' | grep -vx ERRNO)
# quskls --help and qusksense --help: their options two or more blanks in, "-S, --LONG" or
# "--LONG", then the argument's name if any ("N"), then two blanks.
help_options() {
    "$1" --help |
        sed -n 's/^ \+\(-[a-zA-Z-]*\)\(, \(--[a-z-]*\)\)\{0,1\}\( [A-Z]\+\)\{0,1\}  .*/\1 \3/p' | tr ' ' '\n' |
        sed '/^$/d'
}
ls_options=$(help_options "$build/quskls/quskls")
mon_options=$(help_options "$build/quskmon/quskmon")
sense_options=$(help_options "$build/qusksense/qusksense")
[ -n "$ls_options" ] && [ -n "$mon_options" ] && [ -n "$sense_options" ] ||
    fail "the help of quskls, quskmon or qusksense did not read"
[ -n "$dump_options" ] && [ -n "$lab_commands" ] && [ -n "$fault_kinds" ] && [ -n "$errnos" ] ||
    fail "the help of quskdump or qusklab did not read"

starting() { echo "$1" | grep "^$2" || true; }

# The default lab's devices, as docs/lab.md describes it: adapter 0's system drives at 0:0:0
# and 0:1:0, adapter 1's disk at 0:0:0 and tape at 0:5:0; behind the controller, disks at
# channel 0 targets 0 to 3 and channel 1 targets 0 and 1 (the enclosure at 0:6 is no disk).
lab_devices="0:0:0:0 0:0:1:0 1:0:0:0 1:0:5:0 0:c0:t0 0:c0:t1 0:c0:t2 0:c0:t3 0:c1:t0 0:c1:t1"
files=$(cd "$work/files" && ls)

expect 'qusk e: -' "$options"
expect 'qusk e: -in' "$(starting "$options" -in)"
expect 'qusk e: -vu ' "$vu_names"
expect 'qusk e: -vu re' "$(starting "$vu_names" re)"
expect 'qusk e: -vu getdevst 1 ' ""         # the command's arguments,
expect 'qusk e: -vu getdevst 1 0 ' ""       # which end the line
# After a command without arguments options go on; the arguments of one that takes some end
# the command line.
for name in $vu_names; do
    if echo "$vu_with_args" | grep -qx "$name"; then
        expect "qusk e: -vu $name -" ""
    else
        expect "qusk e: -vu $name -" "$options"
    fi
done
expect 'qusk e: -r 0 ' ""                   # -r lba count
expect 'qusk e: -r 0 5 -' "$options"
expect 'qusk e: -lbarand 0 ' ""             # -lbarand lbaBase lbaRange
expect 'qusk e: -lbarand 0 100 -' "$options"
expect 'qusk e: -ptrb 0 6 1 ' ""            # -ptrb ch tgt bufId len
expect 'qusk e: -ptrb 0 6 1 64 -' "$options"
expect 'qusk e: -x 12 0 0 ' ""              # CDB bytes, up to the next option
expect 'qusk e: -x 12 0 0 0 24 0 -' "$options"
expect 'qusk e: -c ' "$files"
expect 'qusk e: -t 1 -c t' "tur.cdb"
expect 'qusk 1054 -c m.cdb -f p' "pages.dat"
expect 'qusk e: -b ' "$files"
expect 'qusk e: -r 0 5 > f' "format.cdb"
# The default lab's port names (docs/lab.md): adapters 0 and 1 (hba0, hba1; the tape Tape0
# is hba0 -tape); the HBT[t]L names of its four devices, 0:0:0 and 0:1:0 on adapter 0, 0:0:0
# and 0:5:0 on adapter 1; the two claimed system drives as phy0, phy1, e: and f:.
lab_names=$(printf '%s\n' hba0 hba1 0000 0010 1000 1050 phy0 phy1 e: f:)
fallback=$(printf '%s\n' hba{0..9} phy{0..9})
expect 'qusk ' "$lab_names"
expect 'qusk h' "$(printf '%s\n' hba0 hba1)"
expect 'qusk 1' "$(printf '%s\n' 1000 1050)"
expect 'qusk e' "e:"
expect 'quskls -a ' "$(printf '%s\n' 0 1)"
expect 'qusk -' "$(printf '%s\n' -h -h1 -h2 --help --version)"
expect 'quskdump -' "$dump_options"
expect 'quskdump -b ' "$files"
expect 'quskdump -sd -b p' "pages.dat"
expect 'qusklab ' "$lab_commands"
expect 'qusklab -' "$(printf '%s\n' --lab -h)"
expect 'qusklab --lab ' "labs"
expect 'qusklab fault ' "$(echo $lab_devices | tr ' ' '\n')"
expect 'qusklab --lab '"$QUSK_LAB"' fault 1:' "$(printf '%s\n' 0:0:0 0:5:0)" # after the ':'
expect 'qusklab fault 1:0:0:0 ' "$fault_kinds"
expect 'qusklab fault 1:0:0:0 fail ' "$errnos"
expect 'qusklab fault 1:0:0:0 ua 1 --' "$(printf '%s\n' --count --ili --lab)"
expect 'qusklab fail-open x ' "$errnos"
expect 'qusklab fail-query ' "$(printf '%s\n' rescan inquiry address capabilities)"
expect 'qusklab fail-query inquiry EI' "$(starting "$errnos" EI)"
expect 'qusklab trace ' "$(printf '%s\n' clear on off)"
expect 'qusklab serve --' "$(printf '%s\n' --fabric --lab --no-auth --portal)"
expect 'qusklab serve --fabric ' "$(printf '%s\n' loop iscsi)"
expect 'qusklab serve --portal ' ""
expect 'trvxsize -' "-h"
expect 'trvxsize < ' "$files"
expect 'quskls -' "$ls_options"
expect 'quskls --' "$(starting "$ls_options" --)"
expect 'quskmon -' "$mon_options"
expect 'quskmon -a ' ""
expect 'quskmon --watch -i ' ""
expect 'quskmon --watch -n ' ""
expect 'quskmon -o p' "pages.dat"
expect 'qusksense -' "$sense_options"
expect 'qusksense ' "$files"
expect 'qusksense -v -l 20 p' "pages.dat"
expect 'qusksense -l ' ""
expect 'qusksense -x 70 00 ' ""
expect 'qusksense -x 70 00 --v' "$(starting "$sense_options" --v)"
# Without a lab, qusklab has no devices to offer.
QUSK_LAB='' expect 'qusklab fault ' ""

# ---- the port names when quskls cannot tell them ------------------------------------------
# A lab that is not there yet: quskls would make it. Both backends named: quskls fails.
QUSK_LAB=$work/no-lab expect 'qusk ' "$fallback"
[ ! -e "$work/no-lab" ] || fail "completing 'qusk ' made a lab in $work/no-lab"
QUSK_ISCSI=iscsi://127.0.0.1/iqn.2026-12.example:t expect 'qusk ' "$fallback"
QUSK_ISCSI=iscsi://127.0.0.1/iqn.2026-12.example:t expect 'quskls -a ' ""
# No quskls on PATH: a directory of the few programs the completion runs besides.
mkdir "$work/bin" "$work/hung"
for tool in qusk timeout mktemp rm; do ln -s "$(type -P "$tool")" "$work/bin/$tool"; done
path=$work/bin expect 'qusk ' "$fallback"
path=$work/bin expect 'qusk e: -vu re' "$(starting "$vu_names" re)"
path=../bin expect 'qusk e: -vu re' "$(starting "$vu_names" re)" # a PATH entry of its own
# quskls there, but no timeout to hold it to its time: no walk.
mkdir "$work/no-timeout"
for tool in qusk quskls mktemp rm; do ln -s "$(type -P "$tool")" "$work/no-timeout/$tool"; done
path=$work/no-timeout expect 'qusk ' "$fallback"
# A quskls that never ends, like one waiting on a hung device: timeout ends it.
printf '#!/bin/sh\nexec tail -f /dev/null\n' >"$work/hung/quskls"
chmod +x "$work/hung/quskls"
path=$work/hung:$PATH expect 'qusk ' "$fallback"
# The walk sends no command: a device fault stays pending and nothing is traced. An open
# fault would fire on the walk's open of PHYSICALDRIVE0: no walk then.
qusklab trace clear && qusklab fault 1:0:0:0 ua 1 >/dev/null || fail "qusklab fault"
expect 'qusk ' "$lab_names"
[ -z "$(qusklab trace)" ] || fail "completing 'qusk ' sent commands: $(qusklab trace)"
qusklab show | grep -qF 'device 1:0:0:0: unit attention (sense key 6, 29h/00h), once more' ||
    fail "completing 'qusk ' took the pending unit attention"
qusklab fail-open '\\.\PHYSICALDRIVE0' EIO --count 1 >/dev/null || fail "qusklab fail-open"
expect 'qusk ' "$fallback"
qusklab show | grep -qF 'open of \\.\PHYSICALDRIVE0 fails with EIO (5), once more' ||
    fail "completing 'qusk ' fired the open fault"
qusklab clear >/dev/null

# ---- from the source tree -------------------------------------------------------------------
# The sources' file is the build's, and asks the same qusk for its tables.
cmp -s "$completion" "$source/completion/qusk-kit.bash" ||
    fail "the build's completion is not completion/qusk-kit.bash"
completion=$source/completion/qusk-kit.bash
expect 'qusk e: -vu ' "$vu_names"
expect 'qusk e: -' "$options"
expect 'qusk ' "$lab_names"
# A qusk too old for --completion-tables takes it for a port name, after making sense.dat in
# its directory: not the one the completion is used in.
mkdir "$work/old" "$work/here"
printf '#!/bin/sh\necho > sense.dat; echo "Error 269, Illegal address form." >&2; exit 13\n' \
    >"$work/old/qusk"
chmod +x "$work/old/qusk"
printf 'kept' >"$work/here/sense.dat"
here=$work/here path=$work/old:$PATH expect 'qusk e: -' ""
[ "$(cat "$work/here/sense.dat")" = kept ] || fail "completing with an old qusk changed sense.dat"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "the completion offers what the programs take"
