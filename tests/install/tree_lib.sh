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
# once from ROOT/usr/bin; every man page renders without a warning; the bash completion, the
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
    done

    # ---- the man pages: one per program, each rendering without a warning ----
    local page pages=()
    for program in "${installed[@]}"; do
        [ -f "$man1/$program.1" ] ||
            tree_fail "$program's man page is not installed (usr/share/man/man1/$program.1)"
    done
    if ! command -v man >/dev/null 2>&1; then
        tree_skip "the man pages: man is missing (man-db; scripts/install-deps.sh installs it)"
    else
        for page in "$man1"/*.1; do
            [ -f "$page" ] || continue
            pages+=("$page")
            MANWIDTH=80 man --warnings -l "$page" >"$scratch/out" 2>"$scratch/err" </dev/null
            got=$?
            program=$(basename "$page" .1)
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
            usr/share/man/man1/*.1 | usr/share/doc/qusk-kit/* | usr/share/bash-completion/completions/*) ;;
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
