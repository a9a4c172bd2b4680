# Bash completion for the qusk service kit: qusk, quskdump, qusklab, quskls, quskmon, qusksense
# and trvxsize. One file for all of them: bash-completion loads it as completions/NAME for any
# of the seven (the other six names are links to it), and it can be sourced by hand, from the
# source tree as from the package: it uses nothing of bash-completion itself, and what it
# offers of the kit it asks the kit's programs on PATH for.
#
# qusk's tables, from `qusk --completion-tables` (its option table and vendor-unique
# catalogue, one "option NAME COUNT" or "vu NAME COUNT" a line), read once per qusk:
#   _qusk_options       the option names, in the table's order
#   _qusk_option_args   the count of arguments each option takes
#   _qusk_vu_commands   the names -vu takes, in the catalogue's order
#   _qusk_vu_args       the count of arguments each of them takes
#   _qusk_tables_of     the qusk they came from
#
# The devices, from `quskls --names` in the current environment (QUSK_LAB, QUSK_ISCSI), asked
# at each completion of a device name (see _qusk_reached).

# Fills qusk's tables from the qusk on PATH, unless they came from it already. qusk runs in a
# directory of its own (removed after), so that a qusk too old to know the option, which
# takes it for a port name after creating sense.dat, leaves the current directory's alone.
_qusk_tables() {
    local qusk
    qusk=$(type -P qusk) || qusk=""
    [[ -n ${_qusk_tables_of+set} && $qusk == "$_qusk_tables_of" ]] && return 0
    declare -ga _qusk_options=() _qusk_vu_commands=()
    declare -gA _qusk_option_args=() _qusk_vu_args=()
    declare -g _qusk_tables_of=$qusk
    [[ -n $qusk ]] || return 0
    [[ $qusk == /* ]] || qusk=$PWD/$qusk # a PATH entry of its own, run from another directory
    local dir kind name count n=0
    dir=$(mktemp -d 2>/dev/null) || return 0
    while ((n++ < 1024)) && IFS=' ' read -r -n 256 kind name count; do
        [[ $count =~ ^[0-9]{1,2}$ ]] || continue
        if [[ $kind == option && $name =~ ^-[a-z0-9]+$ ]]; then
            _qusk_options+=("$name")
            _qusk_option_args[$name]=$count
        elif [[ $kind == vu && $name =~ ^[a-z0-9]+$ ]]; then
            _qusk_vu_commands+=("$name")
            _qusk_vu_args[$name]=$count
        fi
    done < <(cd "$dir" && "$qusk" --completion-tables 2>/dev/null </dev/null)
    rm -rf -- "$dir"
}

# The error names qusklab takes where an ERRNO goes, and its commands.
_qusklab_errnos=(EPERM ENOENT EIO ENXIO EBADF EAGAIN ENOMEM EACCES EFAULT EBUSY EEXIST ENODEV
    EINVAL ENOSPC EROFS ENOSYS EOVERFLOW EOPNOTSUPP ENOBUFS ETIMEDOUT ENOMEDIUM EMEDIUMTYPE
    ECANCELED)
_qusklab_commands=(create reset show clear rebuild fail-open fail-query fault trace serve)

# quskdump's options.
_quskdump_options=(-h -b -r -d -i -hd -sd -pd -c2 -lb -cf -e3 -eci -err -lm -lcd -pds -sdi -enq
    -mss -sds -inq -env)

# The words of the command line up to the cursor, split at blanks only (bash's own words
# also break at ':', which port names and lab addresses hold), into the caller's `words` and
# `cword` (the index of the word being completed, the last one).
_qusk_kit_words() {
    local line=${COMP_LINE:0:COMP_POINT}
    read -r -a words <<<"$line"
    if [[ -z $line || $line == *[[:space:]] ]]; then
        words+=("")
    fi
    cword=$((${#words[@]} - 1))
}

# Bash replaces only the part of the word after its last break character (':' among them):
# the replies lose what comes before it in the word being completed.
_qusk_kit_trim() {
    local cur=$1 i
    [[ -n ${COMP_WORDBREAKS-} ]] || return 0
    # shellcheck disable=SC2295 # the break characters are a bracket expression on purpose
    local head=${cur%"${cur##*[$COMP_WORDBREAKS]}"}
    [[ -n $head ]] || return 0
    for i in "${!COMPREPLY[@]}"; do
        COMPREPLY[i]=${COMPREPLY[i]#"$head"}
    done
}

# COMPREPLY: those of the words after the first that begin with the word being completed ($1).
_qusk_kit_reply() {
    local cur=$1 word
    shift
    COMPREPLY=()
    for word in "$@"; do
        if [[ $word == "$cur"* ]]; then
            COMPREPLY+=("$word")
        fi
    done
    _qusk_kit_trim "$cur"
}

# COMPREPLY: the file names (with -d, the directories) that begin with $1.
_qusk_kit_files() {
    local kind=-f
    if [[ $1 == -d ]]; then
        kind=-d
        shift
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen "$kind" -- "$1")
    _qusk_kit_trim "$1"
}

# A word after a redirection (`< FILE`, `> FILE`, `2>> FILE`, ...) is a file name: true when
# it is, with the files in COMPREPLY.
_qusk_kit_redirection() {
    local cur=$1 prev=$2
    if [[ $prev =~ ^[0-9]*(\<|\>|\>\>|\>\||\<\>|\>\&|\&\>|\&\>\>)$ ]]; then
        _qusk_kit_files "$cur"
        return 0
    fi
    if [[ $cur =~ ^[0-9]*[\<\>\&|]+(.*)$ ]]; then
        _qusk_kit_files "${BASH_REMATCH[1]}"
        return 0
    fi
    return 1
}

# Whether quskls may walk the lab in $QUSK_LAB: only a lab that is there (quskls would make
# the default lab in a directory that holds none) and has no pending open or query fault
# (the walk would fire it); device faults do not fire, as --names sends no command.
_qusk_lab_walkable() {
    local lab=$QUSK_LAB kind rest n=0
    [[ -n $lab && -f $lab/lab.conf ]] || return 1
    local faults=$lab/faults
    [[ -e $faults || -L $faults ]] || return 0
    [[ -f $faults && ! -L $faults ]] || return 1
    while IFS=' ' read -r -n 4096 kind rest; do
        ((n++ < 65536)) || return 1
        [[ $kind == open || $kind == query ]] && return 1
    done <"$faults"
    return 0
}

# The names the kit reaches now, into the caller's `names` (those qusk takes as a port name:
# HBT[t]L, phyN, drive letters, and hbaN for each adapter and each TapeN) and `adapters`
# (the adapter numbers), from `quskls --names` in the current environment. It runs under
# `timeout 2`, and each line is waited for 3 seconds at most, so a slow or hung device never
# holds up the shell. False, with nothing filled, when quskls is not on PATH, would change the
# lab (_qusk_lab_walkable), fails or does not finish in time.
_qusk_reached() {
    local quskls
    quskls=$(type -P quskls) && type -P timeout >/dev/null || return 1
    if [[ -n ${QUSK_LAB+set} && -z ${QUSK_ISCSI+set} ]]; then
        _qusk_lab_walkable || return 1
    fi
    local -A named=() numbered=()
    local -a found=() numbers=() words
    local line name adapter finished="" n=0
    local device_line='^\[([0-9]+):[0-9]+:[0-9]+:[0-9]+\]( .*)?$'
    # The last line, ".", only when quskls ended with status 0.
    while ((n++ < 65536)) && IFS= read -r -t 3 -n 4096 line; do
        if [[ $line == . ]]; then
            finished=1
            break
        fi
        [[ $line =~ $device_line ]] || continue
        adapter=${BASH_REMATCH[1]}
        read -r -a words <<<"${BASH_REMATCH[2]}"
        [[ -n ${numbered[$adapter]+set} ]] || numbers+=("$adapter")
        numbered[$adapter]=1
        found+=("hba$adapter")
        for name in "${words[@]}"; do
            if [[ $name =~ ^[0-9][0-9a-fA-F]{3,4}$ || $name =~ ^phy[0-9]+$ ||
                $name =~ ^[a-zA-Z]:$ ]]; then
                found+=("$name")
            elif [[ $name =~ ^Tape([0-9]+)$ ]]; then
                found+=("hba${BASH_REMATCH[1]}")
            fi
        done
    done < <(timeout 2 "$quskls" --names 2>/dev/null </dev/null && echo .)
    [[ -n $finished ]] || return 1
    names=()
    for name in "${found[@]}"; do
        [[ -n ${named[$name]+set} ]] && continue
        named[$name]=1
        names+=("$name")
    done
    adapters=("${numbers[@]}")
    return 0
}

# qusk's port names into the caller's `names`: those the kit reaches (_qusk_reached), else
# the hba and physical drive forms for the first ten of each.
_qusk_port_names() {
    local -a adapters
    _qusk_reached && return 0
    names=(hba{0..9} phy{0..9})
}

_qusk() {
    local words cword
    _qusk_kit_words
    local cur=${words[cword]} prev=${words[cword - 1]}
    COMPREPLY=()
    _qusk_kit_redirection "$cur" "$prev" && return 0
    if ((cword == 1)); then
        if [[ $cur == [-/]* ]]; then
            _qusk_kit_reply "$cur" -h -h1 -h2 '/?' --help --version
        else
            local -a names
            _qusk_port_names
            _qusk_kit_reply "$cur" "${names[@]}"
        fi
        return 0
    fi
    _qusk_tables
    # The options before the word, each with its arguments.
    local i=2 n word
    while ((i < cword)); do
        word=${words[i]}
        case $word in
        -vu)
            if ((cword == i + 1)); then
                _qusk_kit_reply "$cur" "${_qusk_vu_commands[@]}"
                return 0
            fi
            # The arguments of a command that takes some end the command line.
            word=${words[i + 1]}
            n=0
            if [[ $word =~ ^[a-z0-9]+$ && -n ${_qusk_vu_args[$word]+set} ]]; then
                n=${_qusk_vu_args[$word]}
            fi
            ((n == 0)) || return 0
            i=$((i + 2))
            continue
            ;;
        -x)
            # Up to 12 CDB bytes, until the next option.
            n=0
            i=$((i + 1))
            while ((i < cword && n < 12)) && [[ ${words[i]} != -* ]]; do
                i=$((i + 1))
                n=$((n + 1))
            done
            if ((i == cword && n < 12)) && [[ $cur != -* ]]; then
                return 0
            fi
            continue
            ;;
        esac
        n=0
        if [[ $word =~ ^-[a-z0-9]+$ && -n ${_qusk_option_args[$word]+set} ]]; then
            n=${_qusk_option_args[$word]}
        fi
        if ((cword <= i + n)); then
            case $word in
            -b | -c | -f) ((cword == i + 1)) && _qusk_kit_files "$cur" ;;
            esac
            return 0
        fi
        i=$((i + 1 + n))
    done
    _qusk_kit_reply "$cur" "${_qusk_options[@]}"
}

_quskdump() {
    local words cword
    _qusk_kit_words
    local cur=${words[cword]} prev=${words[cword - 1]}
    COMPREPLY=()
    _qusk_kit_redirection "$cur" "$prev" && return 0
    if [[ $prev == -b ]]; then
        _qusk_kit_files "$cur"
        return 0
    fi
    _qusk_kit_reply "$cur" "${_quskdump_options[@]}"
}

# The devices of the lab in DIR ($1; empty: $QUSK_LAB) as qusklab fault takes them: A:B:T:L
# for each device of an adapter, A:cC:tT for each disk behind a RAID controller, read from
# qusklab show (which waits for the lab's lock: a second at most here).
_qusklab_devices() {
    local -a lab_option=()
    if [[ -n $1 ]]; then
        lab_option=(--lab "$1")
    elif [[ -z ${QUSK_LAB-} ]]; then
        return 0
    fi
    local -a limit=()
    command -v timeout >/dev/null 2>&1 && limit=(timeout 1)
    local line adapter=0
    local adapter_line='^(Adapter|Controller of adapter) ([0-9]+)'
    local device_line='^ +Bus ([0-9]+) target ([0-9]+) LUN ([0-9]+)'
    local disk_line='^ +device ([0-9]+):([0-9]+) type=00 '
    while IFS= read -r line; do
        if [[ $line =~ $adapter_line ]]; then
            adapter=${BASH_REMATCH[2]}
        elif [[ $line =~ $device_line ]]; then
            printf '%s:%s:%s:%s\n' "$adapter" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" \
                "${BASH_REMATCH[3]}"
        elif [[ $line =~ $disk_line ]]; then
            printf '%s:c%s:t%s\n' "$adapter" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
        fi
    done < <("${limit[@]}" qusklab "${lab_option[@]}" show 2>/dev/null)
}

_qusklab() {
    local words cword
    _qusk_kit_words
    local cur=${words[cword]} prev=${words[cword - 1]}
    COMPREPLY=()
    _qusk_kit_redirection "$cur" "$prev" && return 0
    case $prev in
    --lab)
        _qusk_kit_files -d "$cur"
        return 0
        ;;
    --count | --portal) return 0 ;;
    --fabric)
        _qusk_kit_reply "$cur" loop iscsi
        return 0
        ;;
    esac
    # The command and its arguments so far, without the options.
    local i lab="" command=""
    local -a args=()
    for ((i = 1; i < cword; ++i)); do
        case ${words[i]} in
        --lab)
            lab=${words[i + 1]}
            i=$((i + 1))
            ;;
        --count | --fabric | --portal) i=$((i + 1)) ;;
        -*) ;;
        *)
            if [[ -z $command ]]; then
                command=${words[i]}
            else
                args+=("${words[i]}")
            fi
            ;;
        esac
    done
    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            _qusk_kit_reply "$cur" --lab -h
        else
            _qusk_kit_reply "$cur" "${_qusklab_commands[@]}"
        fi
        return 0
    fi
    if [[ $cur == -* ]]; then
        case $command in
        fail-open | fail-query) _qusk_kit_reply "$cur" --count --lab ;;
        fault) _qusk_kit_reply "$cur" --count --ili --lab ;;
        serve) _qusk_kit_reply "$cur" --fabric --lab --no-auth --portal ;;
        *) _qusk_kit_reply "$cur" --lab ;;
        esac
        return 0
    fi
    local -a devices
    case $command:${#args[@]} in
    trace:0) _qusk_kit_reply "$cur" clear on off ;;
    fail-query:0) _qusk_kit_reply "$cur" rescan inquiry address capabilities ;;
    fail-open:1 | fail-query:1) _qusk_kit_reply "$cur" "${_qusklab_errnos[@]}" ;;
    fault:0)
        mapfile -t devices < <(_qusklab_devices "$lab")
        _qusk_kit_reply "$cur" "${devices[@]}"
        ;;
    fault:1) _qusk_kit_reply "$cur" ua busy check medium nosense short fail delay ;;
    fault:2) [[ ${args[1]} == fail ]] && _qusk_kit_reply "$cur" "${_qusklab_errnos[@]}" ;;
    esac
    return 0
}

_trvxsize() {
    local words cword
    _qusk_kit_words
    local cur=${words[cword]} prev=${words[cword - 1]}
    COMPREPLY=()
    _qusk_kit_redirection "$cur" "$prev" && return 0
    _qusk_kit_reply "$cur" -h
}

_quskls() {
    local words cword
    _qusk_kit_words
    local cur=${words[cword]} prev=${words[cword - 1]}
    COMPREPLY=()
    _qusk_kit_redirection "$cur" "$prev" && return 0
    case $prev in
    -a | --adapter)
        local -a names adapters
        _qusk_reached && _qusk_kit_reply "$cur" "${adapters[@]}"
        return 0
        ;;
    esac
    _qusk_kit_reply "$cur" -a --adapter -l --long -n --names --json -h --help --version
}

_quskmon() {
    local words cword
    _qusk_kit_words
    local cur=${words[cword]} prev=${words[cword - 1]}
    COMPREPLY=()
    _qusk_kit_redirection "$cur" "$prev" && return 0
    case $prev in
    -a | --adapter | -i | --interval | -n | --count) return 0 ;;
    -o | --output)
        _qusk_kit_files "$cur"
        return 0
        ;;
    esac
    _qusk_kit_reply "$cur" -a --adapter -o --output --json --watch -i --interval -n --count \
        -h --help --version
}

_qusksense() {
    local words cword
    _qusk_kit_words
    local cur=${words[cword]} prev=${words[cword - 1]}
    COMPREPLY=()
    _qusk_kit_redirection "$cur" "$prev" && return 0
    case $prev in
    -l | --length) return 0 ;;
    esac
    local i
    for ((i = 1; i < cword; ++i)); do
        case ${words[i]} in
        -x | --hex) [[ $cur == -* ]] || return 0 ;; # the hex bytes go on to the end
        esac
    done
    if [[ $cur == -* ]]; then
        _qusk_kit_reply "$cur" -v --verbose -l --length -x --hex --json -h --help -V --version
    else
        _qusk_kit_files "$cur" # the sense file
    fi
}

complete -F _qusk qusk
complete -F _quskdump quskdump
complete -F _qusklab qusklab
complete -F _quskls quskls
complete -F _quskmon quskmon
complete -F _qusksense qusksense
complete -F _trvxsize trvxsize
