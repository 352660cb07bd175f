# shellcheck shell=bash
# Shared by the HTTP benchmark drivers (bench/*.sh): starts vorn_browser_ui and an nginx that
# serves the same bytes with the same headers, both on Unix sockets inside one temporary
# directory, and stops them again. Source it, then call bench_setup once; everything is cleaned
# up on exit.
#
# Environment: BUILD_DIR (default <repo>/build) holds server/vorn_browser_ui and the tools under
# bench/http/; NICE (-10) is the niceness of the servers and of whatever drives them.

bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=${BUILD_DIR:-$bench_repo/build}
server_bin=$build_dir/server/vorn_browser_ui
# shellcheck disable=SC2034  # the drivers' tools live here
tools_dir=$build_dir/bench/http
# Both servers and the load run at this niceness, so that other work on the machine disturbs
# the measurement less; set NICE=0 to run at the normal priority.
bench_nice=${NICE:--10}

# pinned CPUS COMMAND...: replaces the calling (sub)shell with COMMAND on CPUS at the
# benchmark's priority, so that `pinned ... &` leaves in $! the pid of COMMAND itself.
# Call it only in a background job, a command substitution or a ( ) subshell.
pinned() {
    local cpus=$1
    shift
    exec nice -n "$bench_nice" taskset -c "$cpus" "$@"
}

# bench_setup [TOOL...]: checks that the server, nginx and the given executables are there,
# then makes the work directory.
bench_setup() {
    local tool
    for tool in "$server_bin" "$@"; do
        [[ -x $tool ]] || { echo "missing $tool: build it first (BUILD_DIR=$build_dir)" >&2; exit 1; }
    done
    command -v nginx >/dev/null || { echo "nginx is not installed (nginx-light)" >&2; exit 1; }
    work=$(mktemp -d /tmp/vorn-bench.XXXXXX)
    # nginx workers drop to an unprivileged user and must still read the document root.
    chmod 755 "$work"
    mkdir -p "$work/home" "$work/run" "$work/www/css" "$work/nginx" "$work/fetched"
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

# start_ours CPUS: our server pinned to CPUS (it starts one worker per CPU it may run on).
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

# write_in_one_piece FROM TO: copies FROM into a new file TO with a single write(2). curl
# writes a download as it arrives, a few KiB at a time, and the page cache then holds the file
# in small pieces; nginx's sendfile from a file written in 4 KiB pieces measured 16 % slower
# on the stylesheet than from the same bytes written at once, which the filesystem can keep in
# large folios. nginx's copies must not be handicapped by how they were written.
write_in_one_piece() {
    local size
    size=$(stat -c %s "$1")
    if ((size == 0)); then
        : >"$2"
        return
    fi
    dd if="$1" of="$2" bs="$size" count=1 iflag=fullblock status=none
}

# render_docroot: our server's answers, saved once as what nginx serves: the health body
# (inlined into nginx's configuration), the page rendered for the prefix /admin and the
# stylesheet (files in nginx's document root).
render_docroot() {
    local fetched=$work/fetched
    curl -sf --unix-socket "$ours_sock" -o "$fetched/health.json" http://localhost/health
    curl -sf --unix-socket "$ours_sock" -H 'x-forwarded-prefix: /admin' \
        -o "$fetched/index.html" http://localhost/
    curl -sf --unix-socket "$ours_sock" -o "$fetched/bootstrap.min.css" \
        http://localhost/css/bootstrap.min.css
    write_in_one_piece "$fetched/index.html" "$work/www/index.html"
    write_in_one_piece "$fetched/bootstrap.min.css" "$work/www/css/bootstrap.min.css"
    chmod -R a+rX "$work/www"
}

# nginx_string FILE: the file's bytes as a single-quoted nginx string. nginx expands variables
# in `return` text and has no escape for "$", so a body holding one is refused.
nginx_string() {
    local text
    text=$(<"$1")
    [[ $text != *'$'* ]] || { echo "$1 holds a \$, which nginx would expand" >&2; exit 1; }
    text=${text//\\/\\\\}
    printf "'%s'" "${text//\'/\\\'}"
}

# expand_cpus LIST: the CPU numbers of a taskset list such as 9-12 or 13,14, one a line.
expand_cpus() {
    local part
    for part in ${1//,/ }; do
        if [[ $part == *-* ]]; then
            seq "${part%-*}" "${part#*-}"
        else
            echo "$part"
        fi
    done
}

# cpu_count LIST: how many CPUs a taskset list names.
cpu_count() {
    expand_cpus "$1" | wc -l
}

# cpu_ticks LIST: all and stolen clock ticks of the listed CPUs so far.
cpu_ticks() {
    awk -v list="$(expand_cpus "$1" | paste -sd ' ')" '
        BEGIN { n = split(list, cpus, " "); for (i = 1; i <= n; i++) want["cpu" cpus[i]] = 1 }
        $1 in want { for (i = 2; i <= 9; i++) total += $i; steal += $9 }
        END { print total, steal }' /proc/stat
}

# steal_percent "BEFORE" "AFTER": the share of the CPUs' time the hypervisor stole between two
# cpu_ticks readings.
steal_percent() {
    awk -v before="$1" -v after="$2" 'BEGIN { split(before, b, " "); split(after, a, " ")
        printf "%.0f", (a[1] > b[1] ? 100 * (a[2] - b[2]) / (a[1] - b[1]) : 0) }'
}

# h2load takes whole seconds or milliseconds.
as_millis() { awk -v s="$1" 'BEGIN { printf "%dms", s * 1000 }'; }

# Figures over the runs of one case: LIST is the runs' values, space-separated.
sorted() { tr ' ' '\n' <<<"$1" | grep . | sort -g; }
median() { sorted "$1" | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
low() { sorted "$1" | head -1; }
high() { sorted "$1" | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b ? a / b : 0 }'; }
thousands() { printf '%.0f' "$1" | sed -E ':a; s/([0-9])([0-9]{3})($|,)/\1,\2\3/; ta'; }
# Run-to-run spread as min-max of the requests/s.
spread() { echo "$(thousands "$(low "$1")")-$(thousands "$(high "$1")")"; }

# affinity_masks LIST: nginx's worker_cpu_affinity value binding worker i to the i-th CPU of
# the list (one mask per worker, CPU 0 the rightmost digit).
affinity_masks() {
    local cpu_list highest cpu masks=()
    mapfile -t cpu_list < <(expand_cpus "$1")
    highest=$(printf '%s\n' "${cpu_list[@]}" | sort -n | tail -1)
    for cpu in "${cpu_list[@]}"; do
        local mask
        mask=$(printf '%*s' $((highest + 1)) '' | tr ' ' 0)
        masks+=("${mask:0:highest-cpu}1${mask:highest-cpu+1}")
    done
    echo "${masks[*]}"
}

# write_nginx_conf CPUS: nginx set up as its best users would set it up for these answers, one
# worker per CPU of the list.
write_nginx_conf() {
    local workers health
    workers=$(cpu_count "$1")
    health=$(nginx_string "$work/fetched/health.json")
    local cors='add_header access-control-allow-origin "*" always;
            add_header access-control-expose-headers "*" always;
            add_header vary "origin, access-control-request-method, access-control-request-headers" always;'
    cat >"$work/nginx/nginx.conf" <<CONF
# Written by bench/http/servers.sh: nginx set up as its best users would set it up for the
# answers under test, so that vorn_browser_ui is compared with nginx at its best:
# - the fixed health body is answered with \`return 200\` from memory: no file, no disk;
# - files are sent with sendfile (no copy through user space) and tcp_nopush (head and file
#   in full packets on TCP; on this Unix socket it changes nothing), their descriptors and
#   metadata kept open in open_file_cache (no open or stat per request), and each file was
#   written with one write, which sendfile serves fastest from;
# - one worker per CPU of the set, each bound to its own CPU (worker_cpu_affinity);
# - no access log; a keep-alive connection is never closed for its number of requests or age;
# - the same Content-Type, CORS, Vary and Date headers as vorn_browser_ui sends, no ETag,
#   Last-Modified or Accept-Ranges (ours sends none). What nginx adds on its own and cannot
#   drop without extra modules: "Server: nginx" and "Connection: keep-alive".
worker_processes $workers;
worker_cpu_affinity $(affinity_masks "$1");
worker_rlimit_nofile $(ulimit -n);
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections $(ulimit -n); }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    open_file_cache max=64 inactive=1h;
    open_file_cache_valid 1h;
    open_file_cache_min_uses 1;
    open_file_cache_errors on;
    keepalive_requests 1000000000;
    keepalive_time 24h;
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
            $cors
            return 200 $health;
        }
        # The page our server renders for x-forwarded-prefix /admin. try_files maps "/" to the
        # file in place (the static handler leaves URIs ending in "/" to the index module, which
        # would cost an internal redirect); its lookup is served from open_file_cache.
        location = / {
            default_type text/html;
            charset utf-8;
            $cors
            add_header last-modified "";
            try_files /index.html =404;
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

# start_nginx CPUS: nginx pinned to CPUS, one worker bound to each.
start_nginx() {
    write_nginx_conf "$1"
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

# cpu_busy LIST: per-CPU busy and steal percentages over one second, to show how quiet the
# chosen CPUs are; steal is time the hypervisor gave to other guests.
cpu_busy() {
    local before after
    before=$(grep '^cpu[0-9]' /proc/stat)
    sleep 1
    after=$(grep '^cpu[0-9]' /proc/stat)
    paste <(echo "$before") <(echo "$after") | awk -v list="$(expand_cpus "$1" | paste -sd ' ')" '
        BEGIN { n = split(list, cpus, " "); for (i = 1; i <= n; i++) want[cpus[i]] = 1 }
        { id = substr($1, 4); if (!(id in want)) next
          half = NF / 2; total = 0; for (i = 2; i <= half; i++) total -= $i
          for (i = half + 2; i <= NF; i++) total += $i
          idle = ($(half + 5) + $(half + 6)) - ($5 + $6)
          steal = $(half + 9) - $9
          printf "cpu%s %d%% (steal %d%%) ", id, total ? 100 * (1 - idle / total) : 0,
              total ? 100 * steal / total : 0 }
        END { print "" }'
}
