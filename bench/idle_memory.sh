#!/usr/bin/env bash
# Resident memory per idle keep-alive connection, vorn_browser_ui against nginx: opens
# CONNECTIONS connections to each server, sends one GET /health on each and reads the answer,
# then holds them silent and reads VmRSS (for nginx summed over its workers; the master holds no
# connections). Growth per connection = (RSS with the connections - RSS before) / CONNECTIONS.
#
#   BUILD_DIR=build bench/idle_memory.sh
#
# Environment (defaults): CONNECTIONS (10000), SERVER_CPUS taskset list for both servers (13;
# nginx gets one worker per CPU), LOADGEN_CPUS for the holder, vorn_idle_hold (9-12).
set -euo pipefail
# shellcheck source=http/servers.sh
source "$(dirname "$0")/http/servers.sh"

connections=${CONNECTIONS:-10000}
server_cpus=${SERVER_CPUS:-13}
loadgen_cpus=${LOADGEN_CPUS:-9-12}
settle_secs=1

# Every connection is a descriptor on both ends; servers inherit this limit.
ulimit -n $((connections + 4096))

# measure_idle NAME SOCKET PID...: prints one table row.
measure_idle() {
    local name=$1 socket=$2
    shift 2
    local before with after holder
    sleep "$settle_secs"
    before=$(rss_kib "$@")
    pinned "$loadgen_cpus" "$idle_hold" "$socket" "$connections" 600 >"$work/hold.out" &
    holder=$!
    for _ in $(seq 1200); do
        grep -q '^ready' "$work/hold.out" && break
        kill -0 "$holder" 2>/dev/null || { echo "$name: vorn_idle_hold failed" >&2; exit 1; }
        sleep 0.05
    done
    sleep "$settle_secs"
    with=$(rss_kib "$@")
    kill -TERM "$holder"
    wait "$holder" || true
    sleep "$settle_secs"
    after=$(rss_kib "$@")
    printf '| %s | %d | %d | %d | %.0f | %d |\n' "$name" "$connections" "$before" "$with" \
        "$(awk -v a="$with" -v b="$before" -v n="$connections" 'BEGIN { print (a - b) * 1024 / n }')" \
        "$after"
}

idle_hold=$tools_dir/vorn_idle_hold
bench_setup "$idle_hold"
start_ours "$server_cpus"
render_docroot
start_nginx "$server_cpus"
echo "# $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p'); $(nginx -v 2>&1); servers on CPUs $server_cpus" >&2
echo "| server | idle connections | RSS before KiB | RSS with them KiB | growth per connection, bytes | RSS after they close KiB |"
echo "|---|---:|---:|---:|---:|---:|"
measure_idle vorn_browser_ui "$ours_sock" "$ours_pid"
# shellcheck disable=SC2046
measure_idle "nginx ($(cpu_count "$server_cpus") workers)" "$nginx_sock" $(nginx_workers)
