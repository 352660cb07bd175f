#!/usr/bin/env bash
# Unpacks the package into a scratch root and runs the binary from there, as an installation
# would: one health request over its socket, then SIGTERM must end it with status 0; then the
# packaged policy command renders the page with that binary.
set -euo pipefail
deb_dir=$1
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
deb=$(package_file "$deb_dir")

scratch=$(mktemp -d)
server_pid=
cleanup() {
    [[ -n $server_pid ]] && kill -KILL "$server_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

dpkg -x "$deb" "$scratch/root"
mkdir -p "$scratch/home"
socket=$scratch/run/vorn_browser/ui.sock

env -i PATH=/usr/bin:/bin HOME="$scratch/home" VORN_SOCKET_DIR="$scratch/run" \
    "$scratch/root/usr/bin/vorn_browser_ui" >"$scratch/stdout" 2>"$scratch/stderr" &
server_pid=$!

# Generous: only a hung start-up should ever reach the limit.
for _ in $(seq 200); do
    [[ -S $socket ]] && break
    kill -0 "$server_pid" 2>/dev/null || fail "server ended early: $(cat "$scratch/stderr")"
    sleep 0.1
done
[[ -S $socket ]] || fail "no socket at $socket after 20 s"

body=$(curl --silent --show-error --max-time 20 --unix-socket "$socket" \
    --write-out '\n%{http_code} %{content_type}' http://localhost/health)
expected='{"service":"vorn_browser_ui","status":"ok","version":"0.1.0"}'$'\n''200 application/json'
[[ $body == "$expected" ]] || fail "health answered: $body"

kill -TERM "$server_pid"
for _ in $(seq 200); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$server_pid" 2>/dev/null && fail "still running 20 s after SIGTERM"
status=0
wait "$server_pid" || status=$?
server_pid=
[[ $status -eq 0 ]] || fail "exit status $status after SIGTERM: $(cat "$scratch/stderr")"
[[ ! -e $socket ]] || fail "socket file left behind after SIGTERM"
grep -qx "Socket: $socket" "$scratch/stdout" || fail "banner lacks the socket path: $(cat "$scratch/stdout")"

# The packaged policy command, run as docs/operations.md says, against the packaged binary.
policy=$(env -i PATH=/usr/bin:/bin HOME="$scratch/home" python3 \
    "$scratch/root/usr/share/doc/vorn-browser-ui/examples/page-csp.py" \
    --binary "$scratch/root/usr/bin/vorn_browser_ui" /admin 2>&1) || fail "page-csp.py failed: $policy"
[[ $policy == "default-src 'self'; script-src 'self' 'sha256-"* ]] || fail "page-csp.py printed: $policy"

echo "extracted binary served /health and stopped with status 0; its page policy was written"
