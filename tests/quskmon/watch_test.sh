#!/bin/bash
# quskmon --watch on a terminal: tmux runs it in a pane of 100 columns by 45 lines, on a fresh
# lab, and the test reads the pane (capture-pane) each time the watch has drawn, through a
# pipe on the pane's output that signals a tmux channel per line drawn: no sleeps, each wait
# bounded. While the watch runs, qusk uses the lab between its refreshes: 32 blocks written
# across system drive 0 (one every 393216), its member 0:1 failed (startdev), then rebuilt at
# one stripe unit a command (rebuildctrl 0 1 1), so the watch's own reads take it on by 7
# units of its 32 a refresh. The screens expected are those of docs/monitoring.md: online,
# then critical with 0:1 dead, then the rebuild's bar moving, then online again; q, SIGINT and
# SIGTERM each end the watch and give the terminal back (the normal screen, the cursor shown).
#
# Usage: watch_test.sh QUSKMON QUSK WORK
set -euo pipefail

quskmon=$1 qusk=$2 work=$3

rm -rf "$work"
mkdir -p "$work"
chmod 700 "$work"
export QUSK_LAB=$work/lab SYSTEMDRIVE=C:
unset QUSK_ISCSI TMUX
socket=$work/tmux.sock
t() { tmux -S "$socket" -f /dev/null "$@"; }

server_pid=
cleanup() {
    if [ -n "$server_pid" ]; then
        t kill-server 2>/dev/null || true
        kill "$server_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

screen() { t capture-pane -p -t "$1"; }

fail() {
    echo "watch_test: $*" >&2
    for pane in "${panes[@]}"; do
        echo "--- the screen of $pane:" >&2
        screen "$pane" >&2 || true
    done
    exit 1
}
panes=()

# A window NAME running quskmon --watch -a 0 OPTIONS... (its pid in NAME.pid): it waits for the channel
# go-NAME first, so that the pipe of its output is there before its first screen; each line
# the pane receives then signals the channel drawn-NAME. When quskmon ends, the window says its
# status and signals ended-NAME, and its shell stays (cat, reading the terminal) for the last
# look; a Ctrl-C in the pane, which reaches the shell too, does not end it.
start_watch() {
    local name=$1
    shift
    local options="$*"
    cat >"$work/$name.sh" <<WINDOW
trap : INT
tmux -S '$socket' wait-for go-$name
sh -c 'echo \$\$ >"$work/$name.pid"; exec "$quskmon" --watch -a 0 $options'
echo "quskmon ended with \$?"
tmux -S '$socket' wait-for -S ended-$name
exec cat
WINDOW
    local run="sh '$work/$name.sh'"
    if [ -z "$server_pid" ]; then
        t new-session -d -s kit -n "$name" -x 100 -y 45 "$run"
        server_pid=$(t display-message -p '#{pid}')
    else
        t new-window -d -t kit -n "$name" "$run"
    fi
    panes+=("kit:$name")
    t pipe-pane -t "kit:$name" \
        "exec sh -c 'while IFS= read -r line; do tmux -S \"$socket\" wait-for -S drawn-$name; done'"
    t wait-for -S "go-$name"
}

# Waits until the screen of window NAME holds a line matching each extended regular
# expression given: it looks again each time the watch has drawn, for a minute at most.
wait_screen() {
    local name=$1
    shift
    local deadline=$((SECONDS + 60)) pattern missing
    while :; do
        missing=
        local now
        now=$(screen "kit:$name")
        for pattern in "$@"; do
            grep -qE -- "$pattern" <<<"$now" || { missing=$pattern; break; }
        done
        [ -z "$missing" ] && return 0
        [ "$SECONDS" -lt "$deadline" ] || fail "$name: no screen shows '$missing' within a minute"
        timeout 20 tmux -S "$socket" wait-for "drawn-$name" ||
            fail "$name: nothing drawn for 20 seconds"
    done
}

# Ends window NAME's watch with ACTION, sees it end with STATUS (an extended regular
# expression) and the terminal given back:
# the normal screen without the view, the cursor shown, and what is typed echoed again (the
# shell's cat prints it a second time).
end_watch() {
    local name=$1 status=$2
    shift 2
    "$@"
    timeout 20 tmux -S "$socket" wait-for "ended-$name" || fail "$name: the watch did not end"
    # The window's line after it, once the pane has taken it in (the channel may come first).
    wait_screen "$name" '^quskmon ended with [0-9]+$'
    local now
    now=$(screen "kit:$name")
    grep -qxE "quskmon ended with ($status)" <<<"$now" ||
        fail "$name: the watch did not end with $status"
    ! grep -q 'Controller 0' <<<"$now" || fail "$name: the view is still on the normal screen"
    [ "$(t display-message -p -t "kit:$name" '#{alternate_on} #{cursor_flag}')" = "0 1" ] ||
        fail "$name: the alternate screen is still on, or the cursor hidden"
    t send-keys -t "kit:$name" typed Enter
    wait_screen "$name" '^typed$'
    [ "$(screen "kit:$name" | grep -cx typed)" = 2 ] || fail "$name: what is typed is not echoed"
}

member() { printf '\\[%-12s\\]' "$1"; } # a member's cell, as a pattern

start_watch one
wait_screen one '^Controller 0: QLAB SYSTEM DRIVE 0, firmware 5\.08$' \
    '^System drive 0: RAID 5, online, 6144 MB$' \
    "^  $(member '0:0 online') $(member '0:1 online') $(member '0:2 online') $(member '0:3 online')$" \
    '^Rebuild: none$' '^  slots:$' '^Every 1 s; q quits\.$'

# qusk waits for the lab's lock while a refresh holds it: a minute at most.
lab_qusk() { timeout 60 "$qusk" "$@"; }
lab_qusk e: -w 0 1 -p Q -n 32 -inc 393216 || fail "the writes ended with status $?"
lab_qusk 0000 -vu startdev 0 1 0 >/dev/null || fail "startdev 0 1 0 ended with status $?"
wait_screen one '^System drive 0: RAID 5, critical, 6144 MB$' \
    "^  $(member '0:0 online') $(member '0:1 dead') $(member '0:2 online') $(member '0:3 online')$" \
    '^    \[0 0:0 online  \] \[1 0:1 dead    \] ' '^System drive 1: RAID 1, online, 2048 MB$'

lab_qusk 0000 -vu rebuildctrl 0 1 1 >/dev/null || fail "rebuildctrl 0 1 1 ended with status $?"
bar='^  \[#+-+\]  [0-9]+\.[0-9]%  '
wait_screen one '^Rebuild: system drive 0, device 0:1$' "$bar" "$(member '0:1 rebuild')"
# The bar moves: every bar the screens show until the rebuild ends, at least two of them, and
# a rate and an ETA once two refreshes could tell them.
bars=() timed=false deadline=$((SECONDS + 60))
while now=$(screen kit:one) && ! grep -qx 'Rebuild: none' <<<"$now"; do
    line=$(grep -E "$bar" <<<"$now" || true)
    done_part=$(grep -oE '\[#+-+\]  [0-9]+\.[0-9]%' <<<"$line" || true)
    if [ -n "$done_part" ] && { [ "${#bars[@]}" -eq 0 ] || [ "$done_part" != "${bars[-1]}" ]; }; then
        bars+=("$done_part")
    fi
    grep -qE "${bar}[0-9]+ blocks/s  ETA [0-9]+:[0-9]{2}:[0-9]{2}$" <<<"$line" && timed=true
    [ "$SECONDS" -lt "$deadline" ] || fail "one: the rebuild did not end within a minute"
    timeout 20 tmux -S "$socket" wait-for drawn-one || fail "one: nothing drawn for 20 seconds"
done
echo "watch_test: the bars seen: ${bars[*]}"
[ "${#bars[@]}" -ge 2 ] || fail "one: the bar did not move: ${bars[*]}"
[ "$timed" = true ] || fail "one: no bar with a rate and an ETA: ${bars[*]}"
wait_screen one '^Rebuild: none$' '^System drive 0: RAID 5, online, 6144 MB$' \
    "^  $(member '0:0 online') $(member '0:1 online') $(member '0:2 online') $(member '0:3 online')$"
end_watch one 0 t send-keys -t kit:one q

# A watch that refreshes once an hour redraws when its terminal's size changes (SIGWINCH): at
# 50 columns three member cells a line (2 + 3 x 14 + 2 = 46), two slot cells (4 + 2 x 16 + 1
# = 37), the power supplies' line of 56 characters cut at 50. Ctrl-C ends its wait.
start_watch two -i 3600
wait_screen two '^System drive 0: RAID 5, online, 6144 MB$' '^Every 3600 s; q quits\.$'
t resize-window -t kit:two -x 50 -y 45
wait_screen two "^  $(member '0:0 online') $(member '0:1 online') $(member '0:2 online')$" \
    '^    \[0 0:0 online  \] \[1 0:1 online  \]$' '^  power supplies: operational and on, operational ?$'
end_watch two 0 t send-keys -t kit:two C-c

start_watch three
wait_screen three '^System drive 0: RAID 5, online, 6144 MB$'
end_watch three 0 kill -TERM "$(cat "$work/three.pid")"

# The lab's lock held by another (flock, until the channel unlock is signalled): the watch's
# next refresh waits for it and says so. A Ctrl-C then ends the watch after that refresh, once
# the lock is given back: with 0, not killed.
hold_lock() {
    flock "$QUSK_LAB/lock" tmux -S "$socket" wait-for unlock &
    locker=$!
}
give_lock_back() {
    t wait-for -S unlock
    wait "$locker" || fail "flock ended with status $?"
}
# (its line may wrap: the lab's path is the build's)
waiting='^quskmon lab: waiting for /'
hold_lock
start_watch four
wait_screen four "$waiting"
t send-keys -t kit:four C-c
end_watch four 0 give_lock_back

# A second signal while the refresh still waits ends the watch at once, by that signal
# (SIGINT's 130 or SIGTERM's 143, whichever came second), the terminal given back all the same.
hold_lock
start_watch five
wait_screen five "$waiting"
end_watch five '130|143' eval 't send-keys -t kit:five C-c; kill -TERM "$(cat "$work/five.pid")"'
give_lock_back
echo "watch_test: online, critical with 0:1 dead, the rebuild's bar moving, online again; a resize redrawn; q, SIGINT, SIGTERM, a refresh waiting and a second signal give the terminal back"
