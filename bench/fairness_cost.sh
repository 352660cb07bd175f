#!/usr/bin/env bash
# What the turn-taking of pipelined connections costs: GET /health requests/s of two builds of
# the server (BASE_BUILD_DIR: a build without it, e.g. one whose answers_per_turn is raised to
# 1 << 30; BUILD_DIR: the normal build), plain keep-alive and pipelined, runs alternating.
#
#   BASE_BUILD_DIR=/tmp/nofair/build BUILD_DIR=build bench/fairness_cost.sh
#
# Environment (defaults): DURATION seconds per run (5), REPS (3), CONNECTIONS (64), PIPELINES
# ("1 16"), SERVER_CPUS (13,14), LOADGEN_CPUS (9-12), VORN_IO_BACKEND as for the server.
set -euo pipefail

base=${BASE_BUILD_DIR:?a build without the turn-taking}/server/vorn_browser_ui
ours=${BUILD_DIR:-build}/server/vorn_browser_ui
duration=${DURATION:-5}
reps=${REPS:-3}
connections=${CONNECTIONS:-64}
server_cpus=${SERVER_CPUS:-13,14}
loadgen_cpus=${LOADGEN_CPUS:-9-12}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_once BINARY PIPELINE: requests/s of one h2load run against a fresh server.
run_once() {
    local home=$work/home-$RANDOM
    mkdir -p "$home"
    HOME=$home VORN_SOCKET_DIR=$home taskset -c "$server_cpus" "$1" >/dev/null 2>&1 &
    local pid=$!
    local socket=$home/vorn_browser/ui.sock
    for _ in $(seq 100); do [[ -S $socket ]] && break; sleep 0.02; done
    taskset -c "$loadgen_cpus" h2load --h1 -B "unix:$socket" -c "$connections" -t 4 -m "$2" \
        -D "${duration}s" --warm-up-time 1s http://localhost/health 2>/dev/null |
        awk '/^finished in/ { for (i = 1; i <= NF; i++) if ($i ~ /req\/s/) print $(i - 1) }'
    kill -TERM "$pid"
    wait "$pid" || true
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for pipeline in ${PIPELINES:-1 16}; do
    : >"$work/base" && : >"$work/ours"
    for _ in $(seq "$reps"); do
        run_once "$base" "$pipeline" >>"$work/base"
        run_once "$ours" "$pipeline" >>"$work/ours"
    done
    printf 'pipeline %-3s without turns %s req/s (%s)   with turns %s req/s (%s)\n' "$pipeline" \
        "$(median <"$work/base")" "$(paste -sd/ "$work/base")" \
        "$(median <"$work/ours")" "$(paste -sd/ "$work/ours")"
done
