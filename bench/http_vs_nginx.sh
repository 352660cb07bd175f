#!/usr/bin/env bash
# Requests/s and p99 latency of vorn_browser_ui against nginx serving the same bytes with the
# same headers, over Unix sockets, in one run: each ratio compares figures taken minutes apart on
# the same machine, never across runs. Both servers are pinned to the same CPU set (nginx with one
# worker per CPU), the load generator to other CPUs.
#
#   BUILD_DIR=build bench/http_vs_nginx.sh
#
# Environment (defaults): DURATION seconds per case (10), WARMUP seconds (2), REPS (3),
# CONNECTIONS (64), PIPELINE (1), SERVER_CPU_SETS taskset lists, one run each ("13 13,14"),
# LOADGEN_CPUS (9-12; one generator thread per CPU), NICE for all three (-10).
set -euo pipefail
# shellcheck source=http/servers.sh
source "$(dirname "$0")/http/servers.sh"

duration=${DURATION:-10}
warmup=${WARMUP:-2}
reps=${REPS:-3}
connections=${CONNECTIONS:-64}
pipeline=${PIPELINE:-1}
server_cpu_sets=${SERVER_CPU_SETS:-13 13,14}
loadgen_cpus=${LOADGEN_CPUS:-9-12}

# name|target|extra request header
cases=(
    "GET /health|/health|"
    "GET / (prefix /admin)|/|x-forwarded-prefix: /admin"
    "GET /css/bootstrap.min.css|/css/bootstrap.min.css|"
)

declare -A rps p99 errors generator

# header_value FILE NAME: the value of a response header, lower-cased name match.
header_value() {
    awk -v name="$2" 'BEGIN { IGNORECASE = 1 } tolower($0) ~ "^" name ":" {
        sub(/^[^:]*:[ \t]*/, ""); sub(/\r$/, ""); print; exit }' "$1"
}

# Both servers must answer each case with the same status, body and headers under test.
check_same_answers() {
    local entry target header server
    for entry in "${cases[@]}"; do
        IFS='|' read -r _ target header <<<"$entry"
        for server in ours nginx; do
            local socket=$ours_sock
            [[ $server == nginx ]] && socket=$nginx_sock
            curl -s --unix-socket "$socket" ${header:+-H "$header"} -D "$work/$server.head" \
                -o "$work/$server.body" "http://localhost$target"
        done
        cmp -s "$work/ours.body" "$work/nginx.body" ||
            { echo "bodies differ for $target" >&2; exit 1; }
        local name
        for name in content-type content-length access-control-allow-origin \
            access-control-expose-headers vary; do
            [[ "$(header_value "$work/ours.head" "$name")" == \
                "$(header_value "$work/nginx.head" "$name")" ]] ||
                { echo "$target: $name differs:" >&2; cat "$work/ours.head" "$work/nginx.head" >&2; exit 1; }
        done
        [[ -n "$(header_value "$work/nginx.head" date)" && -n "$(header_value "$work/ours.head" date)" ]] ||
            { echo "$target: a Date header is missing" >&2; exit 1; }
    done
}

# measure KEY SOCKET TARGET HEADER: one loadgen run, its figures appended under KEY.
measure() {
    local key=$1 socket=$2 target=$3 header=$4 report
    report=$(pinned "$loadgen_cpus" "$loadgen_bin" --socket "$socket" --format kv \
        -c "$connections" -t "$(cpu_count "$loadgen_cpus")" -p "$pipeline" \
        -d "$duration" -w "$warmup" -u "$target" ${header:+-H "$header"})
    local value
    value=$(sed -E 's/.*requests_per_sec=([0-9.]+).*/\1/' <<<"$report")
    rps[$key]+="$value "
    value=$(sed -E 's/.*p99_us=([0-9.]+).*/\1/' <<<"$report")
    p99[$key]+="$value "
    value=$(sed -E 's/.* errors=([0-9]+).*/\1/' <<<"$report")
    errors[$key]=$(( ${errors[$key]:-0} + value ))
    value=$(sed -E 's/.*generator_cpus=([0-9.]+).*/\1/' <<<"$report")
    generator[$key]+="$value "
}

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Run-to-run spread: (max - min) / median, in percent.
spread() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END {
    m = v[int((NR + 1) / 2)]; printf "%.0f%%", m ? 100 * (v[NR] - v[1]) / m : 0 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b ? a / b : 0 }'; }

run_cpu_set() {
    local cpus=$1 workers
    workers=$(cpu_count "$cpus")
    start_ours "$cpus"
    start_nginx "$cpus" "$workers"
    check_same_answers
    echo "# CPUs $cpus for the servers (nginx $workers workers, ours $(awk '/^Threads:/ {print $2}' \
        "/proc/$ours_pid/status") threads), $loadgen_cpus for the generator; busy now: $(cpu_busy "$cpus,$loadgen_cpus")" >&2
    local rep entry name target header
    for rep in $(seq "$reps"); do
        for entry in "${cases[@]}"; do
            IFS='|' read -r name target header <<<"$entry"
            echo "#   rep $rep: $name" >&2
            measure "$cpus|$name|ours" "$ours_sock" "$target" "$header"
            measure "$cpus|$name|nginx" "$nginx_sock" "$target" "$header"
        done
    done
    stop_ours
    stop_nginx
}

print_table() {
    echo "| server CPUs | request | ours req/s | nginx req/s | ours/nginx | ours p99 µs | nginx p99 µs | ours/nginx p99 | spread req/s ours, nginx | errors ours, nginx | generator CPUs busy ours, nginx |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    local cpus entry name
    for cpus in $server_cpu_sets; do
        for entry in "${cases[@]}"; do
            IFS='|' read -r name _ <<<"$entry"
            local ours="$cpus|$name|ours" theirs="$cpus|$name|nginx"
            local ours_rps nginx_rps ours_p99 nginx_p99
            ours_rps=$(median "${rps[$ours]}")
            nginx_rps=$(median "${rps[$theirs]}")
            ours_p99=$(median "${p99[$ours]}")
            nginx_p99=$(median "${p99[$theirs]}")
            printf '| %s (%d) | %s | %.0f | %.0f | %s | %.0f | %.0f | %s | %s, %s | %s, %s | %s, %s |\n' \
                "$cpus" "$(cpu_count "$cpus")" "$name" "$ours_rps" "$nginx_rps" \
                "$(ratio "$ours_rps" "$nginx_rps")" "$ours_p99" "$nginx_p99" \
                "$(ratio "$ours_p99" "$nginx_p99")" "$(spread "${rps[$ours]}")" \
                "$(spread "${rps[$theirs]}")" "${errors[$ours]}" "${errors[$theirs]}" \
                "$(median "${generator[$ours]}")" "$(median "${generator[$theirs]}")"
        done
    done
}

bench_setup
first_set=${server_cpu_sets%% *}
start_ours "$first_set"
render_docroot
stop_ours
echo "# $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p'); $(nginx -v 2>&1)" >&2
echo "# $connections connections, pipeline $pipeline, ${duration} s per case after ${warmup} s warm-up, $reps repetitions, medians" >&2
for cpus in $server_cpu_sets; do
    run_cpu_set "$cpus"
done
print_table
