# shellcheck shell=bash
# The checks of an installed tree, shared by install_test.sh (a DESTDIR install) and
# package_check.sh (the Debian package, unpacked). Sourced; the caller defines say().
#
#   tree_check ROOT SOURCE_DIR VERSION PROGRAM...
#     ROOT        the tree, holding usr/ (the kit installed with the prefix /usr); the runs
#                 use a scratch directory beside it, which the caller removes with it
#     SOURCE_DIR  the kit's sources: README.md, docs/ and examples/ are compared with it
#     VERSION     the project's version, which every man page shows
#     PROGRAM...  the programs whose targets the build has
#
# Sets tree_failures (the number of failed checks) and tree_skipped (what could not be
# checked, with the reason; a failure instead under CI=true). Every program's help page runs
# once from ROOT/usr/bin; every man page is compressed and renders without a warning of man or mandoc's lint; the bash completion, the
# documentation and the examples are there; and nothing else is installed.

# Every program of the kit and the way it shows its help, with the exit status README.md
# gives it: qusk's status 256 reaches the shell as 0; quskdump and trvxsize end their usage
# text with 1.
TREE_HELP_CASES=(
    "qusk -h 0"
    "quskdump -h 1"
    "trvxsize -h 1"
    "qusklab -h 0"
    "quskls --help 0"
    "quskmon --help 0"
    "qusksense --help 0"
)

# Every program's --version: "PROGRAM (qusk-kit) VERSION" and, for a program with a version
# of its own (the one its help page ends with), that text on a second line.
TREE_VERSION_CASES=(
    "qusk|QUSK v2.09 99-1-12"
    "quskdump|Version 2.17 99/02/18"
    "trvxsize|Version 1.01 97/12/16"
    "qusklab|"
    "quskls|"
    "qusksense|"
)

tree_fail() {
    say "FAILED: $*"
    tree_failures=$((tree_failures + 1))
}

# Something the tree check cannot do here: a failure under CI, else noted and reported.
tree_skip() {
    if [ "${CI:-}" = true ]; then
        tree_fail "$*"
    else
        say "not checked: $*"
        tree_skipped+=("$*")
    fi
}

# PROGRAM --help and --version, each its only argument, in a read-only directory (that stays
# empty, root's runs too), with QUSK_LAB and QUSK_ISCSI naming nothing there: status 0, nothing on standard error, the help that the help case
# printed (SCRATCH/out) and the version line(s) of TREE_VERSION_CASES.
tree_help_and_version() {
    local path=$1 version=$2 scratch=$3 program entry historic="" expected got arguments
    program=$(basename "$path")
    for entry in "${TREE_VERSION_CASES[@]}"; do
        [ "${entry%%|*}" = "$program" ] && historic=${entry#*|}
    done
    expected="$program (qusk-kit) $version"
    [ -n "$historic" ] && expected+=$'\n'"$historic"
    local ro=$scratch/read-only-$program
    mkdir -p "$ro" && chmod 555 "$ro"
    for arguments in --help --version; do
        # With a lab and a target that are not there, both named (which no backend takes):
        # neither answer chooses a backend.
        (cd "$ro" && QUSK_LAB=$ro/no-lab QUSK_ISCSI=iscsi://127.0.0.1:1/iqn.2000-01.none/0 \
            "$path" "$arguments" >"$scratch/answer" 2>"$scratch/err" </dev/null)
        got=$?
        [ "$got" = 0 ] || tree_fail "$program $arguments exited with $got, not 0"
        [ -s "$scratch/err" ] && tree_fail "$program $arguments wrote to standard error: $(head -n 1 "$scratch/err")"
        [ -z "$(ls -A "$ro")" ] || tree_fail "$program $arguments left $(ls -A "$ro") in its directory"
    done
    (cd "$ro" && "$path" --help >"$scratch/answer" 2>/dev/null </dev/null)
    cmp -s "$scratch/answer" "$scratch/out" || tree_fail "$program --help is not its help page"
    (cd "$ro" && "$path" --version >"$scratch/answer" 2>/dev/null </dev/null)
    printf '%s\n' "$expected" >"$scratch/expected"
    cmp -s "$scratch/answer" "$scratch/expected" ||
        tree_fail "$program --version printed '$(cat "$scratch/answer")', not '$expected'"
    chmod 755 "$ro"
}

tree_check() {
    local root source version=$3
    root=$(cd "$1" && pwd) || return 1
    source=$(cd "$2" && pwd) || return 1
    shift 3
    local built=" $* "
    tree_failures=0
    tree_skipped=()
    local usr=$root/usr
    local doc=$usr/share/doc/qusk-kit
    local man1=$usr/share/man/man1
    local completions=$usr/share/bash-completion/completions
    local scratch
    scratch=$(dirname "$root")/tree-scratch
    mkdir -p "$scratch" || return 1

    # ---- the programs: each one's help, from the tree ----
    local installed=() entry program arguments status got
    for entry in "${TREE_HELP_CASES[@]}"; do
        read -r program arguments status <<<"$entry"
        if [[ $built != *" $program "* ]]; then
            tree_skip "$program: the build has no target $program, so nothing installs it"
            continue
        fi
        installed+=("$program")
        if [ ! -x "$usr/bin/$program" ]; then
            tree_fail "$program is not installed in usr/bin"
            continue
        fi
        # A help page reads no lab and no target: the run gets neither, in a directory of
        # its own.
        (cd "$scratch" && env -u QUSK_LAB -u QUSK_ISCSI "$usr/bin/$program" "$arguments" \
            >"$scratch/out" 2>"$scratch/err" </dev/null)
        got=$?
        if [ "$got" != "$status" ]; then
            tree_fail "$program $arguments exited with $got, not $status"
        fi
        if ! grep -Eiq "^usage: +$program( |\$)" "$scratch/out"; then
            tree_fail "$program $arguments printed no usage line naming $program:"
            sed 's/^/    /' "$scratch/out" | head -n 5
        fi
        if [ -s "$scratch/err" ]; then
            tree_fail "$program $arguments wrote to standard error:"
            sed 's/^/    /' "$scratch/err" | head -n 5
        fi
        tree_help_and_version "$usr/bin/$program" "$version" "$scratch"
    done

    # ---- the man pages: one per program, compressed, each rendering without a warning of
    # man's or of mandoc's lint ----
    local page pages=()
    for program in "${installed[@]}"; do
        [ -f "$man1/$program.1.gz" ] ||
            tree_fail "$program's man page is not installed (usr/share/man/man1/$program.1.gz)"
    done
    if ! command -v mandoc >/dev/null 2>&1; then
        tree_skip "the man pages' lint: mandoc is missing (scripts/install-deps.sh installs it)"
    else
        for page in "$man1"/*.1.gz; do
            [ -f "$page" ] || continue
            # Decompressed under its own name: mandoc checks the section its name ends with.
            if ! gzip -dc "$page" >"$scratch/$(basename "$page" .gz)"; then
                tree_fail "$(basename "$page") is not gzip data"
                continue
            fi
            mandoc -T lint -W warning "$scratch/$(basename "$page" .gz)" >"$scratch/out" 2>&1
            [ -s "$scratch/out" ] || continue
            tree_fail "mandoc -T lint -W warning $(basename "$page" .gz) warns:"
            sed 's/^/    /' "$scratch/out" | head -n 10
        done
    fi
    if ! command -v man >/dev/null 2>&1; then
        tree_skip "the man pages: man is missing (man-db; scripts/install-deps.sh installs it)"
    else
        for page in "$man1"/*.1.gz; do
            [ -f "$page" ] || continue
            pages+=("$page")
            MANWIDTH=80 man --warnings -l "$page" >"$scratch/out" 2>"$scratch/err" </dev/null
            got=$?
            program=$(basename "$page" .1.gz)
            if [ "$got" != 0 ] || [ -s "$scratch/err" ]; then
                tree_fail "man $program.1 (exit status $got) warns:"
                sed 's/^/    /' "$scratch/err" | head -n 10
            fi
            grep -Fq "$program" "$scratch/out" || tree_fail "man $program.1 does not name $program"
            grep -Fq "$version" "$scratch/out" || tree_fail "man $program.1 does not show $version"
        done
        say "${#pages[@]} man pages rendered"
    fi

    # ---- the bash completion: qusk's file, which bash reads and which completes qusk ----
    local file
    if [ ! -f "$completions/qusk" ]; then
        tree_fail "the bash completion is not installed (usr/share/bash-completion/completions/qusk)"
    else
        for file in "$completions"/*; do
            bash -n "$file" 2>"$scratch/err" ||
                tree_fail "bash cannot read $file: $(head -n 1 "$scratch/err")"
        done
        if ! bash -c 'source "$1" && complete -p qusk' _ "$completions/qusk" >/dev/null 2>&1; then
            tree_fail "usr/share/bash-completion/completions/qusk registers no completion for qusk"
        fi
        # The same file as in the sources, which takes qusk's tables from the installed qusk.
        cmp -s "$completions/qusk" "$source/completion/qusk-kit.bash" ||
            tree_fail "usr/share/bash-completion/completions/qusk is not completion/qusk-kit.bash"
        local vu_count
        vu_count=$(PATH=$usr/bin:$PATH bash -c 'source "$1" && _qusk_tables &&
            echo "${#_qusk_vu_commands[@]}"' _ "$completions/qusk" 2>&1)
        [ "$vu_count" = 56 ] ||
            tree_fail "the installed completion read $vu_count vendor-unique commands of the installed qusk, not 56"
    fi

    # ---- the documentation and the examples, as they are in the sources ----
    for file in "$source/README.md" "$source"/docs/*.md; do
        [ -f "$file" ] || continue
        cmp -s "$file" "$doc/$(basename "$file")" ||
            tree_fail "$(basename "$file") is not in usr/share/doc/qusk-kit as it is in the sources"
    done
    if [ ! -f "$source/examples/README.md" ]; then
        tree_skip "the examples' README.md: the sources have no examples/README.md yet"
    fi
    if ! diff -r "$source/examples" "$doc/examples" >"$scratch/out" 2>&1; then
        tree_fail "usr/share/doc/qusk-kit/examples differs from examples/:"
        sed 's/^/    /' "$scratch/out" | head -n 10
    fi

    # ---- quskmon's systemd units and example rules ----
    if [[ " ${installed[*]} " == *" quskmon "* ]]; then
        for file in usr/lib/systemd/system/quskmon.service usr/lib/systemd/system/quskmon.timer \
            usr/share/doc/qusk-kit/quskmon-rules.yml; do
            [ -f "$root/$file" ] || tree_fail "quskmon's $file is not installed"
        done
    fi

    # ---- nothing but these ----
    local extra
    extra=$(cd "$root" && find . ! -type d | sed 's|^\./||' | while read -r file; do
        case $file in
            usr/bin/*) [[ " ${installed[*]} " == *" ${file#usr/bin/} "* ]] || echo "$file" ;;
            usr/share/man/man1/*.1.gz | usr/share/doc/qusk-kit/* | usr/share/bash-completion/completions/*) ;;
            usr/lib/systemd/system/quskmon.service | usr/lib/systemd/system/quskmon.timer) ;;
            *) echo "$file" ;;
        esac
    done)
    if [ -n "$extra" ]; then
        tree_fail "installed besides the kit's files:"
        sed 's/^/    /' <<<"$extra"
    fi

    rm -rf "$scratch"
    return 0
}
