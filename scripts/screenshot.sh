#!/usr/bin/env bash
# Takes docs/dashboard.png: starts the built server on a private socket, puts a small loopback
# HTTP proxy in front of it (Chromium cannot open a Unix socket), and lets headless Chromium
# render the dashboard. Everything started here is stopped again on exit.
#
# Usage: scripts/screenshot.sh [build-dir] [output.png]
set -euo pipefail

cd "$(dirname "$0")/.."

build_dir=${1:-build}
output=$(realpath -m "${2:-docs/dashboard.png}")
binary="$build_dir/server/vorn_browser_ui"
[[ -x "$binary" ]] || { echo "screenshot: $binary not built" >&2; exit 1; }

work=$(mktemp -d)
server_pid=""
proxy_pid=""
cleanup() {
    local status=$?
    set +e  # a child ended by our signal reports failure from wait; that is expected here
    for pid in "$proxy_pid" "$server_pid"; do
        [[ -n "$pid" ]] || continue
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

wait_for() {  # wait_for <description> <test command...>
    local what=$1
    shift
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    echo "screenshot: $what did not come up" >&2
    return 1
}

mkdir -p "$work/home"
socket="$work/sock/vorn_browser/ui.sock"
HOME="$work/home" VORN_SOCKET_DIR="$work/sock" "$binary" >"$work/server.log" 2>&1 &
server_pid=$!
wait_for "the server socket" test -S "$socket"

# Forwards every request to the socket unchanged and prints the port it listens on.
cat >"$work/proxy.js" <<'JS'
const http = require('http');
const socketPath = process.argv[2];
const server = http.createServer((req, res) => {
  const upstream = http.request(
    { socketPath, path: req.url, method: req.method, headers: req.headers },
    (reply) => { res.writeHead(reply.statusCode, reply.headers); reply.pipe(res); });
  upstream.on('error', () => { res.writeHead(502); res.end(); });
  req.pipe(upstream);
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
JS
node "$work/proxy.js" "$socket" >"$work/proxy.port" 2>"$work/proxy.log" &
proxy_pid=$!
wait_for "the loopback proxy" test -s "$work/proxy.port"
port=$(head -n1 "$work/proxy.port")

sandbox=()
[[ $(id -u) -eq 0 ]] && sandbox=(--no-sandbox)
mkdir -p "$(dirname "$output")"
chromium --headless --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/chromium" \
    --window-size=1400,900 --hide-scrollbars --virtual-time-budget=6000 \
    "${sandbox[@]}" --screenshot="$output" "http://127.0.0.1:$port/" >"$work/chromium.log" 2>&1 || {
    cat "$work/chromium.log" >&2
    exit 1
}
echo "screenshot: wrote $output"
