# shellcheck shell=bash
# Shared by the HTTP benchmark drivers (bench/*.sh): starts vorn_browser_ui and an nginx that
# serves the same bytes, both on Unix sockets inside one temporary directory, and stops them
# again. Source it, then call bench_setup once; everything is cleaned up on exit.
#
# Environment: BUILD_DIR (default <repo>/build) holds server/vorn_browser_ui and
# bench/http/vorn_loadgen.

bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${BUILD_DIR:-$bench_repo/build}
server_bin=$build_dir/server/vorn_browser_ui
loadgen_bin=$build_dir/bench/http/vorn_loadgen
# Both servers and the generator run at this niceness, so that other work on the machine
# disturbs the measurement less; set NICE=0 to run at the normal priority.
bench_nice=${NICE:--10}

# pinned CPUS COMMAND...: replaces the calling (sub)shell with COMMAND on CPUS at the
# benchmark's priority, so that `pinned ... &` leaves in $! the pid of COMMAND itself.
# Call it only in a background job, a command substitution or a ( ) subshell.
pinned() {
    local cpus=$1
    shift
    exec nice -n "$bench_nice" taskset -c "$cpus" "$@"
}

bench_setup() {
    local tool
    for tool in "$server_bin" "$loadgen_bin"; do
        [[ -x $tool ]] || { echo "missing $tool: build it first (BUILD_DIR=$build_dir)" >&2; exit 1; }
    done
    command -v nginx >/dev/null || { echo "nginx is not installed (nginx-light)" >&2; exit 1; }
    work=$(mktemp -d /tmp/vorn-bench.XXXXXX)
    # nginx workers drop to an unprivileged user and must still read the document root.
    chmod 755 "$work"
    mkdir -p "$work/home" "$work/run" "$work/www/css" "$work/nginx"
    ours_sock=$work/run/vorn_browser/ui.sock
    nginx_sock=$work/nginx.sock
    ours_pid=
    nginx_pid=
    trap bench_cleanup EXIT
}

bench_cleanup() {
    stop_ours
    stop_nginx
    rm -rf "$work"
}

# wait_for_socket SOCKET PID: until GET /health is answered, or fail if PID dies or 10 s pass.
wait_for_socket() {
    local socket=$1 pid=$2
    for _ in $(seq 200); do
        curl -sf --unix-socket "$socket" -o /dev/null http://localhost/health && return 0
        kill -0 "$pid" 2>/dev/null || { echo "server $pid exited during start-up" >&2; return 1; }
        sleep 0.05
    done
    echo "no answer on $socket after 10 s" >&2
    return 1
}

stop_pid() {
    local pid=$1
    [[ -n $pid ]] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# start_ours CPUS: our server pinned to CPUS.
start_ours() {
    HOME=$work/home VORN_SOCKET_DIR=$work/run pinned "$1" "$server_bin" \
        >"$work/ours.out" 2>&1 &
    ours_pid=$!
    wait_for_socket "$ours_sock" "$ours_pid"
}

stop_ours() {
    stop_pid "$ours_pid"
    ours_pid=
}

# render_docroot: the three answers of our server, saved as the files nginx serves.
render_docroot() {
    curl -sf --unix-socket "$ours_sock" -o "$work/www/health.json" http://localhost/health
    curl -sf --unix-socket "$ours_sock" -H 'x-forwarded-prefix: /admin' \
        -o "$work/www/index.html" http://localhost/
    curl -sf --unix-socket "$ours_sock" -o "$work/www/css/bootstrap.min.css" \
        http://localhost/css/bootstrap.min.css
    chmod -R a+rX "$work/www"
}

# write_nginx_conf WORKERS: the same three answers, Content-Type, CORS and Date headers as ours.
# What nginx adds on its own and cannot drop without extra modules: "Server: nginx".
write_nginx_conf() {
    local cors='add_header access-control-allow-origin "*" always;
        add_header access-control-expose-headers "*" always;
        add_header vary "origin, access-control-request-method, access-control-request-headers" always;'
    cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $1;
worker_rlimit_nofile $(ulimit -n);
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections $(ulimit -n); }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000000;
    keepalive_timeout 3600s;
    server_tokens off;
    etag off;
    max_ranges 0;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    scgi_temp_path $work/nginx/scgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    types { }
    server {
        listen unix:$nginx_sock;
        root $work/www;
        location = /health {
            default_type application/json;
            try_files /health.json =404;
            $cors
            add_header last-modified "";
        }
        location = / {
            default_type text/html;
            charset utf-8;
            try_files /index.html =404;
            $cors
            add_header last-modified "";
        }
        location = /css/bootstrap.min.css {
            default_type text/css;
            $cors
            add_header last-modified "";
        }
    }
}
CONF
}

# start_nginx CPUS WORKERS
start_nginx() {
    write_nginx_conf "$2"
    pinned "$1" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
    nginx_pid=$!
    wait_for_socket "$nginx_sock" "$nginx_pid"
}

stop_nginx() {
    stop_pid "$nginx_pid"
    nginx_pid=
}

# The nginx worker processes (the master holds no connections).
nginx_workers() {
    pgrep -P "$nginx_pid" | paste -sd ' ' -
}

# rss_kib PID...: VmRSS summed over the processes, in KiB.
rss_kib() {
    local pid total=0 kib
    for pid in "$@"; do
        kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
        total=$((total + kib))
    done
    echo "$total"
}

# cpu_count LIST: how many CPUs a taskset list such as 9-12 or 13,14 names.
cpu_count() {
    local count=0 part
    for part in ${1//,/ }; do
        if [[ $part == *-* ]]; then
            count=$((count + ${part#*-} - ${part%-*} + 1))
        else
            count=$((count + 1))
        fi
    done
    echo "$count"
}

# cpu_busy LIST: per-CPU busy and steal percentages over one second, to show how quiet the
# chosen CPUs are; steal is time the hypervisor gave to other guests.
cpu_busy() {
    local before after
    before=$(grep '^cpu[0-9]' /proc/stat)
    sleep 1
    after=$(grep '^cpu[0-9]' /proc/stat)
    paste <(echo "$before") <(echo "$after") | awk -v list="$1" '
        BEGIN { n = split(list, parts, ","); for (i = 1; i <= n; i++) {
                    if (split(parts[i], r, "-") == 2) { for (c = r[1]; c <= r[2]; c++) want[c] = 1 }
                    else want[parts[i]] = 1 } }
        { id = substr($1, 4); if (!(id in want)) next
          half = NF / 2; total = 0; for (i = 2; i <= half; i++) total -= $i
          for (i = half + 2; i <= NF; i++) total += $i
          idle = ($(half + 5) + $(half + 6)) - ($5 + $6)
          steal = $(half + 9) - $9
          printf "cpu%s %d%% (steal %d%%) ", id, total ? 100 * (1 - idle / total) : 0,
              total ? 100 * steal / total : 0 }
        END { print "" }'
}
