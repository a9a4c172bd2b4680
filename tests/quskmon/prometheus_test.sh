#!/bin/bash
# quskmon end to end with Debian's Prometheus and node exporter: the node exporter's textfile
# collector reads the directory quskmon writes, Prometheus scrapes it and evaluates the
# example rules (quskmon/quskmon-rules.yml, their for: cut to 1s, every second). Both listen
# on 127.0.0.1 at free ports and are stopped by their pids on every way out. On a fresh lab:
# the RAID 5 drive's state query says online; a member failed with startdev; after quskmon's
# next run the query says critical and QuskmonSystemDriveNotOnline fires; after a rebuild
# (rebuildasync, qusklab rebuild) and quskmon's next run, online and the alert resolved.
#
# Usage: prometheus_test.sh QUSKMON QUSK QUSKLAB RULES WORK
set -euo pipefail

quskmon=$1 qusk=$2 qusklab=$3 rules=$4 work=$5

rm -rf "$work"
mkdir -p "$work"
chmod 700 "$work"
export QUSK_LAB=$work/lab SYSTEMDRIVE=C:
unset QUSK_ISCSI
textfile=$work/textfile
mkdir "$textfile"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

fail() {
    echo "prometheus_test: $*" >&2
    for log in "$work"/*.log; do
        [ -f "$log" ] && { echo "--- $log" >&2; tail -20 "$log" >&2; }
    done
    exit 1
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Polls until COMMAND succeeds, while the server of pid PID runs: the servers answer over
# HTTP only, so there is nothing to wait on but their answers. A minute at most.
poll() {
    local pid=$1 what=$2
    shift 2
    local deadline=$((SECONDS + 60))
    until "$@"; do
        kill -0 "$pid" 2>/dev/null || fail "$what: the server ended"
        [ "$SECONDS" -lt "$deadline" ] || fail "$what: not within a minute"
        sleep 0.2
    done
}

answers() { curl -sf -o /dev/null "$1"; }

# One query's single value, or "none".
query_value() {
    curl -sfG --data-urlencode "query=$1" "http://127.0.0.1:$prometheus_port/api/v1/query" |
        python3 -c 'import json, sys
r = json.load(sys.stdin)["data"]["result"]
print(r[0]["value"][1] if len(r) == 1 else "none")'
}
value_is() { [ "$(query_value "$1")" = "$2" ]; }

# The state of the alert NAME for system drive 0 ("firing", "pending" or "none").
alert_state() {
    curl -sf "http://127.0.0.1:$prometheus_port/api/v1/alerts" |
        python3 -c 'import json, sys
alerts = [a for a in json.load(sys.stdin)["data"]["alerts"]
          if a["labels"]["alertname"] == sys.argv[1] and a["labels"].get("drive") == "0"]
print(alerts[0]["state"] if alerts else "none")' "$1"
}
alert_is() { [ "$(alert_state "$1")" = "$2" ]; }

run_quskmon() {
    "$quskmon" -a 0 -o "$textfile/quskmon.prom" || fail "quskmon ended with status $?"
}

run_quskmon

node_port=$(free_port)
prometheus-node-exporter --web.listen-address="127.0.0.1:$node_port" \
    --collector.disable-defaults --collector.textfile \
    --collector.textfile.directory="$textfile" >"$work/node-exporter.log" 2>&1 &
node_pid=$!
pids+=("$node_pid")
poll "$node_pid" "the node exporter's metrics" answers "http://127.0.0.1:$node_port/metrics"

sed -E 's/for: [0-9]+m/for: 1s/' "$rules" >"$work/rules.yml"
cat >"$work/prometheus.yml" <<CONFIG
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - $work/rules.yml
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:$node_port']
CONFIG
prometheus_port=$(free_port)
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address="127.0.0.1:$prometheus_port" >"$work/prometheus.log" 2>&1 &
prometheus_pid=$!
pids+=("$prometheus_pid")
poll "$prometheus_pid" "Prometheus' readiness" answers "http://127.0.0.1:$prometheus_port/-/ready"

online='quskmon_system_drive_state{controller="0",drive="0",level="5",state="online"}'
critical='quskmon_system_drive_state{controller="0",drive="0",level="5",state="critical"}'

poll "$prometheus_pid" "drive 0 online" value_is "$online" 1
[ "$(alert_state QuskmonSystemDriveNotOnline)" = none ] || fail "the alert is there at the start"

"$qusk" 0000 -vu startdev 0 1 0 >/dev/null || fail "startdev 0 1 0 ended with status $?"
run_quskmon
poll "$prometheus_pid" "drive 0 critical" value_is "$critical" 1
value_is "$online" 0 || fail "drive 0 critical and online"
poll "$prometheus_pid" "the alert firing" alert_is QuskmonSystemDriveNotOnline firing

"$qusk" 0000 -vu rebuildasync 0 1 >/dev/null || fail "rebuildasync 0 1 ended with status $?"
[ "$("$qusklab" --lab "$QUSK_LAB" rebuild)" = "adapter 0: the rebuild of device 0:1 is done" ] ||
    fail "qusklab rebuild did not end the rebuild"
run_quskmon
poll "$prometheus_pid" "drive 0 online again" value_is "$online" 1
poll "$prometheus_pid" "the alert resolved" alert_is QuskmonSystemDriveNotOnline none
echo "prometheus_test: online, critical with the alert firing, online again with it resolved"
