#!/usr/bin/env bash
# How near vorn_browser_ui comes to the limit of its own I/O loop on this machine, and where
# that limit lies against the tuned nginx. The floor server (http/io_floor.cpp) runs the same
# io_uring loop as ours with no HTTP work: it answers every request with our server's own
# bytes for the case. The three servers take their runs in turn, the order rotating from one
# repetition to the next (on this kind of guest the later of back-to-back runs measured up to
# a tenth faster), and the table gives medians of the requests/s and the ratios.
#
#   BUILD_DIR=build bench/io_floor.sh
#
# Environment (defaults): DURATION measured seconds per run (5), WARMUP seconds before it (1),
# REPS runs per server and case (6), CONNECTIONS (64), SERVER_CPU_SETS ("13 13,14"),
# LOADGEN_CPUS (5-12; one h2load thread per CPU), CASES ("health page"), NICE (-10).
set -euo pipefail
# shellcheck source=http/servers.sh
source "$(dirname "$0")/http/servers.sh"

duration=${DURATION:-5}
warmup=${WARMUP:-1}
reps=${REPS:-6}
connections=${CONNECTIONS:-64}
server_cpu_sets=${SERVER_CPU_SETS:-13 13,14}
loadgen_cpus=${LOADGEN_CPUS:-5-12}
servers=(floor ours nginx)

# name|target|extra request header, by the names CASES chooses them by. The floor answers
# every request alike, so it serves GET requests of one case at a time.
declare -A known_cases=(
    [health]="GET /health|/health|"
    [page]="GET / (prefix /admin)|/|x-forwarded-prefix: /admin"
)
cases=()
for chosen in ${CASES:-health page}; do
    [[ -n ${known_cases[$chosen]:-} ]] ||
        { echo "CASES: unknown case $chosen (health, page)" >&2; exit 2; }
    cases+=("${known_cases[$chosen]}")
done

# Per "CPUS|case|server": the runs' requests/s; per "CPUS|case": the highest steal of its runs.
declare -A rps steal

# save_answer TARGET HEADER FILE: our server's whole answer (head and body) to the request.
save_answer() {
    local target=$1 header=$2 file=$3
    curl -sf --unix-socket "$ours_sock" ${header:+-H "$header"} -D "$file.head" \
        -o "$file.body" "http://localhost$target"
    cat "$file.head" "$file.body" >"$file"
}

start_floor() {
    pinned "$1" "$tools_dir/vorn_io_floor" "$work/floor.sock" "$2" &
    floor_pid=$!
    wait_for_socket "$work/floor.sock" "$floor_pid"
}

stop_floor() {
    stop_pid "${floor_pid:-}"
    floor_pid=
}

# rate SOCKET TARGET HEADER: requests/s of one h2load run.
rate() {
    local socket=$1 target=$2 header=$3 report
    report=$(nice -n "$bench_nice" taskset -c "$loadgen_cpus" h2load --h1 -B "unix:$socket" \
        -c "$connections" -t "$(cpu_count "$loadgen_cpus")" -D "$(as_millis "$duration")" \
        --warm-up-time "$(as_millis "$warmup")" ${header:+-H "$header"} \
        "http://localhost$target" 2>&1) || { echo "$report" >&2; exit 1; }
    grep -q ' 0 failed, 0 errored' <<<"$report" ||
        { echo "errors against $socket:" >&2; echo "$report" >&2; exit 1; }
    sed -nE 's/^finished in .*, ([0-9.]+) req\/s.*/\1/p' <<<"$report"
}

# run_case CPUS ENTRY: REPS rounds of one run per server, each round starting one server later.
run_case() {
    local cpus=$1 name target header
    IFS='|' read -r name target header <<<"$2"
    save_answer "$target" "$header" "$work/answer"
    start_floor "$cpus" "$work/answer"
    declare -A socket_of=([floor]=$work/floor.sock [ours]=$ours_sock [nginx]=$nginx_sock)
    local rep turn server before line
    for rep in $(seq "$reps"); do
        line="#   rep $rep, $name:"
        before=$(cpu_ticks "$cpus,$loadgen_cpus")
        for turn in 0 1 2; do
            server=${servers[(rep + turn) % 3]}
            local measured
            measured=$(rate "${socket_of[$server]}" "$target" "$header")
            rps["$cpus|$name|$server"]+="$measured "
            line+=" $server $(thousands "$measured")"
        done
        local stolen
        stolen=$(steal_percent "$before" "$(cpu_ticks "$cpus,$loadgen_cpus")")
        steal["$cpus|$name"]+="$stolen "
        echo "$line  steal $stolen %" >&2
    done
    stop_floor
}

print_table() {
    echo "| server CPUs | request | floor req/s | ours req/s | nginx req/s | ours/floor | floor/nginx | ours/nginx | steal % max |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
    local cpus entry name
    for cpus in $server_cpu_sets; do
        for entry in "${cases[@]}"; do
            IFS='|' read -r name _ <<<"$entry"
            local floor ours theirs
            floor=$(median "${rps[$cpus|$name|floor]}")
            ours=$(median "${rps[$cpus|$name|ours]}")
            theirs=$(median "${rps[$cpus|$name|nginx]}")
            printf '| %s (%d) | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$cpus" \
                "$(cpu_count "$cpus")" "$name" "$(thousands "$floor")" "$(thousands "$ours")" \
                "$(thousands "$theirs")" "$(ratio "$ours" "$floor")" "$(ratio "$floor" "$theirs")" \
                "$(ratio "$ours" "$theirs")" "$(high "${steal[$cpus|$name]}")"
        done
    done
}

command -v h2load >/dev/null || { echo "h2load is not installed (nghttp2-client)" >&2; exit 1; }
bench_setup "$tools_dir/vorn_io_floor" "$(command -v h2load)"
trap 'stop_floor; bench_cleanup' EXIT
first_set=${server_cpu_sets%% *}
start_ours "$first_set"
render_docroot
stop_ours
echo "# h2load --h1 -c $connections -t $(cpu_count "$loadgen_cpus") -D ${duration}s --warm-up-time ${warmup}s on CPUs $loadgen_cpus; $reps rounds, order rotating; medians" >&2
for cpus in $server_cpu_sets; do
    start_ours "$cpus"
    start_nginx "$cpus"
    for entry in "${cases[@]}"; do
        run_case "$cpus" "$entry"
    done
    stop_ours
    stop_nginx
done
print_table
