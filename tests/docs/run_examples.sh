#!/bin/bash
# Runs the runnable examples of the documentation, as its readers would type them.
#
#   run_examples.sh BUILD_DIR SOURCE_DIR [FILE...]
#
# The files: README.md, docs/*.md, examples/README.md and man/*.scd of SOURCE_DIR, or the
# FILEs given. In Markdown, a fenced block whose info string is `console runnable` holds
# command lines `$ COMMAND` (a line ending in a backslash goes on on the next line) and what
# they print (not compared); in a man page source, in its EXAMPLES section, each paragraph
# indented with a tab and each literal block (between lines ```) that holds command lines
# `$ COMMAND` (after the tabs) is such a block.
#
# Each block runs in a fresh directory holding a copy of the files of examples/, with
# QUSK_LAB naming a fresh default lab (made by the build's qusklab create), SYSTEMDRIVE=C:,
# the build's programs first on PATH and standard input from /dev/null. Its lines run in
# order in one bash, so the directory, the lab and the shell's variables carry from line to
# line; each must end with status 0 (bash's: a pipeline's is its last command's), or with N
# when it ends with `  # exit N`. A block stops at its first failure, which is reported as
# FILE:LINE with the command, its status and its output. A block runs for 300 seconds at
# most; whatever it leaves running is stopped.
set -u
if [ $# -lt 2 ]; then
    echo "usage: run_examples.sh BUILD_DIR SOURCE_DIR [FILE...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
source_dir=$(cd "$2" && pwd) || exit 2
shift 2
BLOCK_SECONDS=${RUN_EXAMPLES_BLOCK_SECONDS:-300} # the tests of this script give it less

files=()
if [ $# -gt 0 ]; then
    files=("$@")
else
    for f in "$source_dir"/README.md "$source_dir"/docs/*.md "$source_dir"/examples/README.md \
        "$source_dir"/man/*.scd; do
        [ -f "$f" ] && files+=("$f")
    done
fi

path=""
for dir in qusk lab quskdump trvxsize quskls quskmon qusksense; do
    [ -d "$build/$dir" ] && path+="$build/$dir:"
done
if [ ! -x "$build/lab/qusklab" ]; then
    echo "run_examples: no qusklab in $build/lab" >&2
    exit 2
fi

scratch=$(mktemp -d)
group=""
# The session of the block that ran last: whatever it left running is stopped.
stop_group() {
    if [ -n "$group" ]; then
        kill -TERM -- "-$group" 2>/dev/null
        kill -KILL -- "-$group" 2>/dev/null
        group=""
    fi
}
trap 'stop_group; rm -rf "$scratch"' EXIT

# The blocks of one file as records, one a line: "block LINE" where a block starts; for
# each of its commands "command LINE STATUS COUNT" and its COUNT lines (more than one when
# lines end in a backslash) as "text LINE"; "error LINE MESSAGE" for what cannot run.
parse() {
    awk -v scd="$([[ $1 == *.scd ]] && echo 1 || echo 0)" '
    function command_line(text, number) {
        count = 1; pending[1] = text; pending_line = number; commands++
        if (text ~ /\\$/) { continuing = 1; return }
        emit()
    }
    function continue_line(text) {
        pending[++count] = text
        if (text !~ /\\$/) emit()
    }
    function emit(   i, status) {
        status = 0
        if (match(pending[count], /  # exit [0-9]+$/))
            status = substr(pending[count], RSTART + 9) + 0
        printf "command %d %d %d\n", pending_line, status, count
        for (i = 1; i <= count; i++) printf "text %s\n", pending[i]
        continuing = 0
    }
    function end_block(number) {
        if (continuing) printf "error %d a command line goes on past the end of its block\n", number
        if (open && commands == 0) printf "error %d a runnable block without a command line\n", start
        open = 0; continuing = 0
    }
    scd == 0 {
        if (!open) {
            if ($0 ~ /^[ \t]*```[ \t]*console[ \t]+runnable[ \t]*$/) {
                open = 1; start = NR; commands = 0; indent = $0; sub(/```.*/, "", indent)
                print "block " NR
            }
            next
        }
        if ($0 ~ /^[ \t]*```[ \t]*$/) { end_block(NR); next }
        text = $0
        if (substr(text, 1, length(indent)) == indent) text = substr(text, length(indent) + 1)
        if (continuing) continue_line(text)
        else if (substr(text, 1, 2) == "$ ") command_line(substr(text, 3), NR)
        next
    }
    scd == 1 {
        if (!fenced && $0 ~ /^# /) { end_block(NR); examples = ($0 ~ /^# EXAMPLES[ \t]*$/); next }
        if (!examples) next
        if ($0 ~ /^\t*```[ \t]*$/) { end_block(NR); fenced = !fenced; next }
        if (!fenced && $0 !~ /^\t/) { end_block(NR); next }
        text = $0; sub(/^\t+/, "", text)
        if (continuing) { continue_line(text); next }
        if (substr(text, 1, 2) == "$ ") {
            if (!open) { open = 1; start = NR; commands = 0; print "block " NR }
            command_line(substr(text, 3), NR)
        }
        next
    }
    END {
        if (scd == 0 && open) printf "error %d the block that starts here has no closing fence\n", start
        else end_block(NR)
    }
    ' "$1"
}

# The driver of one block: runs its commands in order in this one bash, in the block's
# directory; writes the line being run to STATE and, on a failure, the report; ends with 1
# after a failure. Its names start with __qk, which the examples' own variables leave be.
cat >"$scratch/driver.sh" <<'DRIVER'
__qk_commands=$1 __qk_state=$2 __qk_report=$3 __qk_file=$4
echo "$$" >"$__qk_state.group"
exec 3<"$__qk_commands"
while read -r __qk_kind __qk_line __qk_want __qk_count <&3; do
    __qk_command=""
    for ((__qk_i = 0; __qk_i < __qk_count; ++__qk_i)); do
        IFS= read -r __qk_piece <&3
        [ "$__qk_i" -eq 0 ] || __qk_command+=$'\n'
        __qk_command+=${__qk_piece#text }
    done
    echo "$__qk_line" >"$__qk_state"
    eval "$__qk_command" </dev/null >"$__qk_state.out" 2>&1 3<&-
    __qk_status=$?
    if [ "$__qk_status" -ne "$__qk_want" ]; then
        {
            echo "$__qk_file:$__qk_line: \$ $__qk_command"
            echo "  exit status $__qk_status, expected $__qk_want; its output:"
            sed 's/^/  | /' "$__qk_state.out"
        } >"$__qk_report"
        exit 1
    fi
done
exit 0
DRIVER

failures=0
blocks=0
commands=0

# run_block FILE LINE LIST: the commands in LIST, of the block at FILE:LINE.
run_block() {
    local file=$1 first=$2 list=$3
    local root=$scratch/block
    rm -rf "$root"
    mkdir -p "$root/work"
    cp -R "$source_dir/examples/." "$root/work/"
    if ! "$build/lab/qusklab" --lab "$root/lab" create >"$root/create.out" 2>&1; then
        echo "$file:$first: qusklab create failed:"
        sed 's/^/  | /' "$root/create.out"
        failures=$((failures + 1))
        return
    fi
    blocks=$((blocks + 1))
    commands=$((commands + $(grep -c '^command ' "$list")))
    (
        cd "$root/work" || exit 1
        unset QUSK_ISCSI systemdrive SystemDrive
        export QUSK_LAB=$root/lab SYSTEMDRIVE=C: PATH="$path$PATH"
        exec timeout --kill-after=10 "$BLOCK_SECONDS" setsid -w bash "$scratch/driver.sh" \
            "$list" "$root/state" "$root/report" "$file"
    )
    local status=$?
    group=$(cat "$root/state.group" 2>/dev/null)
    stop_group
    [ "$status" -eq 0 ] && return
    failures=$((failures + 1))
    local where
    where=$file:$(cat "$root/state" 2>/dev/null || echo "$first")
    if [ -s "$root/report" ]; then
        cat "$root/report"
    elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        echo "$where: still running after $BLOCK_SECONDS seconds; its output:"
        sed 's/^/  | /' "$root/state.out" 2>/dev/null
    else
        echo "$where: the block's shell ended there (status $status); its output:"
        sed 's/^/  | /' "$root/state.out" 2>/dev/null
    fi
}

for file in "${files[@]}"; do
    name=${file#"$source_dir"/}
    if ! parse "$file" >"$scratch/records"; then
        echo "$name: cannot be read"
        failures=$((failures + 1))
        continue
    fi
    # The commands of each block into a list of their own, run when the next block starts
    # and at the end of the file.
    list=$scratch/list
    first=""
    : >"$list"
    while IFS= read -r record; do
        case $record in
        "block "*)
            [ -s "$list" ] && run_block "$name" "$first" "$list" </dev/null
            first=${record#block }
            : >"$list"
            ;;
        "command "* | "text "*)
            printf '%s\n' "$record" >>"$list"
            ;;
        "error "*)
            record=${record#error }
            echo "$name:${record%% *}: ${record#* }"
            failures=$((failures + 1))
            ;;
        esac
    done <"$scratch/records"
    [ -s "$list" ] && run_block "$name" "$first" "$list" </dev/null
done

if [ "$blocks" -eq 0 ] && [ "$failures" -eq 0 ]; then
    echo "run_examples: no runnable block in ${files[*]}"
    exit 1
fi
if [ "$failures" -ne 0 ]; then
    echo "run_examples: $failures failure(s) in the examples"
    exit 1
fi
echo "run_examples: $commands command(s) in $blocks block(s) ran as documented"
