#!/usr/bin/env bash
# What the answers that the workers keep in memory files hold after one client has asked, one
# request at a time on a fresh connection each, for the page under PAGES distinct prefixes just
# short of the 64 KiB limit of a request head (a page of about 800 KB each, none of them ever
# asked for again): the memory files' count and bytes (memfd:vorn-answer in /proc/<pid>/fd) and
# the server's anonymous memory, before and after. docs/operations.md gives the bound.
#
#   BUILD_DIR=build bench/answer_memory.sh
#
# Environment (defaults): PAGES (240), SERVER_CPUS (9-12: one worker per CPU).
set -euo pipefail
# shellcheck source=http/servers.sh
source "$(dirname "$0")/http/servers.sh"

pages=${PAGES:-240}
server_cpus=${SERVER_CPUS:-9-12}

# held PID: "FILES BYTES" of the process's answer files.
held() {
    local fd files=0 bytes=0
    for fd in /proc/"$1"/fd/*; do
        if [[ $(readlink "$fd" 2>/dev/null) == /memfd:vorn-answer* ]]; then
            files=$((files + 1))
            bytes=$((bytes + $(stat -L -c %s "$fd")))
        fi
    done
    echo "$files $bytes"
}

anonymous_kib() {
    awk '/^RssAnon:/ { print $2 }' "/proc/$1/status"
}

# ask_pages SOCKET COUNT: the page under COUNT distinct long prefixes, one connection each,
# every answer read to its end.
ask_pages() {
    python3 - "$1" "$2" <<'PY'
import socket, sys
path, count = sys.argv[1], int(sys.argv[2])
length = 64 * 1024 - 200
for i in range(count):
    prefix = "/" + (f"{i:06d}" * (length // 6 + 1))[:length]
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.connect(path)
        client.sendall(f"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                       f"x-forwarded-prefix: {prefix}\r\n\r\n".encode())
        while client.recv(1 << 20):
            pass
PY
}

command -v python3 >/dev/null || { echo "python3 is not installed" >&2; exit 1; }
bench_setup
start_ours "$server_cpus"
workers=$(cpu_count "$server_cpus")
read -r files_before bytes_before < <(held "$ours_pid")
anon_before=$(anonymous_kib "$ours_pid")
ask_pages "$ours_sock" "$pages"
read -r files_after bytes_after < <(held "$ours_pid")
anon_after=$(anonymous_kib "$ours_pid")
stop_ours
echo "# $pages pages under distinct prefixes of $((64 * 1024 - 200)) bytes; $workers workers" >&2
echo "| | answer files | their MiB | anonymous MiB |"
echo "|---|---:|---:|---:|"
row() {
    awk -v name="$1" -v files="$2" -v bytes="$3" -v kib="$4" \
        'BEGIN { printf "| %s | %d | %.1f | %.1f |\n", name, files, bytes / 1048576, kib / 1024 }'
}
row "at start" "$files_before" "$bytes_before" "$anon_before"
row "after the pages" "$files_after" "$bytes_after" "$anon_after"
