#!/usr/bin/env bash
# Start-up time of vorn_browser_ui: the median over RUNS starts of the time from exec to the
# socket accepting a connection, and to the first GET /health answered.
#
#   BUILD_DIR=build bench/startup.sh
#
# Environment (defaults): RUNS (50), SERVER_CPUS taskset list for the server and the probe (13,14),
# NICE (-10).
set -euo pipefail
# shellcheck source=http/servers.sh
source "$(dirname "$0")/http/servers.sh"

runs=${RUNS:-50}
server_cpus=${SERVER_CPUS:-13,14}
probe=$tools_dir/vorn_startup_probe

bench_setup "$probe"
echo "# $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p'); server on CPUs $server_cpus" >&2
(HOME=$work/home VORN_SOCKET_DIR=$work/run pinned "$server_cpus" \
    "$probe" "$runs" "$ours_sock" "$server_bin")
