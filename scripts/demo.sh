#!/usr/bin/env bash
# `make demo`: the dashboard server, the stand-in backend with a few live-looking sessions, and
# nginx publishing both under http://127.0.0.1:8080/admin/. Ctrl-C stops all three.
# Usage: bash scripts/demo.sh [build dir]   (ports: VORN_DEMO_PORT, VORN_DEMO_BACKEND_PORT)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
binary=$build_dir/server/vorn_browser_ui
port=${VORN_DEMO_PORT:-8080}
backend_port=${VORN_DEMO_BACKEND_PORT:-8884}

[[ -x $binary ]] || { echo "demo: $binary not found; run make build first" >&2; exit 1; }
command -v nginx >/dev/null || { echo "demo: nginx not installed (scripts/install-deps.sh)" >&2; exit 1; }

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/vorn-demo.XXXXXX")
socket=$run_dir/sockets/vorn_browser/ui.sock
pids=()
keep_logs=0

cleanup() {
    trap - EXIT INT TERM
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if ((keep_logs)); then echo "demo: logs kept in $run_dir" >&2; else rm -rf "$run_dir"; fi
}
trap cleanup EXIT
trap 'echo; echo "demo: stopping"; exit 0' INT TERM

wait_for() { # what, seconds, test command...
    local what=$1 tries=$(($2 * 10))
    shift 2
    until "$@" 2>/dev/null; do
        ((tries-- > 0)) || { echo "demo: $what did not come up" >&2; keep_logs=1; exit 1; }
        sleep 0.1
    done
}

# The server's logs go to the run directory, not to the user's own log tree.
mkdir -p "$run_dir/home" "$run_dir/temp"
VORN_SOCKET_DIR=$run_dir/sockets HOME=$run_dir/home "$binary" >"$run_dir/server.log" 2>&1 &
pids+=($!)
wait_for "the dashboard server" 10 test -S "$socket"

node tests/browser/support/stand-in-backend.mjs --port "$backend_port" --demo \
    >"$run_dir/backend.log" 2>&1 &
pids+=($!)
wait_for "the stand-in backend on port $backend_port" 10 \
    curl -sf -o /dev/null -X POST -d '{"jsonrpc":"2.0","id":1,"method":"rpc.health"}' \
    "http://127.0.0.1:$backend_port/rpc"

node --input-type=module -e '
    import { nginxConfig } from "./tests/browser/support/nginx.mjs";
    const [dir, port, socketPath, backendPort] = process.argv.slice(1);
    process.stdout.write(nginxConfig({ dir, port, socketPath, backendPort }));
' "$run_dir" "$port" "$socket" "$backend_port" >"$run_dir/nginx.conf"
nginx -p "$run_dir" -e "$run_dir/error.log" -c "$run_dir/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_for "nginx on 127.0.0.1:$port" 10 curl -sf -o /dev/null "http://127.0.0.1:$port/admin/health"

echo
echo "Vorn Browser dashboard: http://127.0.0.1:$port/admin/"
echo "(server, stand-in backend and nginx running; Ctrl-C stops them)"

# Whichever of the three ends first ends the demo.
wait -n "${pids[@]}" || true
echo "demo: a component stopped unexpectedly" >&2
keep_logs=1
exit 1
