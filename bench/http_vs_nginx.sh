#!/usr/bin/env bash
# Requests/s and p99 latency of vorn_browser_ui against nginx set up as its best users would
# (bench/http/servers.sh writes its configuration and says how), serving the same bytes with
# the same headers over Unix sockets. The load generator is h2load (Debian's nghttp2-client)
# in HTTP/1.1 mode. Both servers are pinned to the same CPU set (nginx with one worker per CPU,
# ours starts one worker per CPU it may run on), the generator to other CPUs; runs alternate
# between the servers (ours first in odd repetitions, nginx first in even ones) and the table
# gives medians, so each ratio compares figures taken seconds apart on the same machine.
#
#   BUILD_DIR=build bench/http_vs_nginx.sh
#
# Environment (defaults): DURATION measured seconds per run (10), WARMUP seconds of load before
# it (2), REPS runs per server and case (3), CONNECTIONS keep-alive connections (64), PIPELINE
# requests in flight per connection (1: plain keep-alive; more is HTTP/1.1 pipelining),
# SERVER_CPU_SETS taskset lists, one pass each ("13 13,14"), LOADGEN_CPUS (9-12; one h2load
# thread per CPU), CASES which requests ("health page stylesheet"), MAX_STEAL and TRIES (5, 3:
# a pair of runs during which the hypervisor stole more than 5 % of the chosen CPUs' time is
# measured again, at most 3 times in all), NICE for all three (-10).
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
max_steal=${MAX_STEAL:-5}
tries=${TRIES:-3}

# name|target|extra request header, by the names CASES chooses them by
declare -A known_cases=(
    [health]="GET /health|/health|"
    [page]="GET / (prefix /admin)|/|x-forwarded-prefix: /admin"
    [stylesheet]="GET /css/bootstrap.min.css|/css/bootstrap.min.css|"
)
cases=()
for chosen in ${CASES:-health page stylesheet}; do
    [[ -n ${known_cases[$chosen]:-} ]] ||
        { echo "CASES: unknown case $chosen (health, page, stylesheet)" >&2; exit 2; }
    cases+=("${known_cases[$chosen]}")
done

# Per run, under "CPUS|case|server": requests/s, p99 µs, errors, generator CPUs busy, steal %.
declare -A rps p99 errors generator steal
clock_hz=$(getconf CLK_TCK)

# header_lines FILE: the header fields of a saved response head, names lower-cased, no CR.
header_lines() {
    tail -n +2 "$1" | tr -d '\r' | grep . | awk -F: '{ $1 = tolower($1) } 1' OFS=:
}

# Both servers must answer each case with the same status, body and header fields; the Date
# values differ by the clock, and nginx adds Server and Connection, which it cannot drop.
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
        [[ $(head -1 "$work/ours.head") == $(head -1 "$work/nginx.head") ]] ||
            { echo "$target: status lines differ" >&2; exit 1; }
        local ours_fields nginx_fields
        ours_fields=$(header_lines "$work/ours.head" | sed 's/^date:.*/date:/' | sort)
        nginx_fields=$(header_lines "$work/nginx.head" | sed 's/^date:.*/date:/' |
            grep -v -e '^server:' -e '^connection:' | sort)
        [[ $ours_fields == "$nginx_fields" && $ours_fields == *date:* ]] || {
            echo "$target: header fields differ:" >&2
            diff <(echo "$ours_fields") <(echo "$nginx_fields") >&2 || true
            exit 1
        }
    done
}

# p99_micros LOG: the 99th percentile of the per-request times (third column, µs) of an
# h2load --log-file, nearest rank.
p99_micros() {
    awk -F'\t' '{ n++; count[$3]++; if ($3 > top) top = $3 }
        END { want = n * 0.99; for (t = 0; t <= top; t++) { seen += count[t]
              if (seen >= want) { print t; exit } } print 0 }' "$1"
}

# run_h2load SOCKET TARGET HEADER: one h2load run; its report in $work/h2load.out, its user,
# system and wall seconds in $work/h2load.time, its per-request times in $latency_log.
run_h2load() {
    local socket=$1 target=$2 header=$3
    local TIMEFORMAT='%U %S %R'
    # Timed in this shell, not in a subshell that execs: the times then include h2load's.
    {
        time nice -n "$bench_nice" taskset -c "$loadgen_cpus" h2load --h1 -B "unix:$socket" \
            -c "$connections" -t "$(cpu_count "$loadgen_cpus")" -m "$pipeline" \
            -D "$(as_millis "$duration")" --warm-up-time "$(as_millis "$warmup")" \
            --log-file="$latency_log" ${header:+-H "$header"} "http://localhost$target" \
            >"$work/h2load.out" 2>&1
    } 2>"$work/h2load.time" || { cat "$work/h2load.out" >&2; exit 1; }
}

# process_ticks PID...: user + system clock ticks of the processes, all their threads.
process_ticks() {
    local pid total=0
    for pid in "$@"; do
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
    done
    echo "$total"
}

# measure NAME SOCKET TARGET HEADER PID...: one run against the server whose processes are
# PID...; leaves "requests/s p99 errors h2load-CPUs steal" in last_run. Besides h2load's
# figures it reads how many CPUs the server used and the share of the chosen CPUs' time the
# hypervisor stole, so that a run disturbed by other work on the machine shows.
measure() {
    local name=$1 socket=$2 target=$3 header=$4
    shift 4
    local ticks_before cpu_before
    ticks_before=$(process_ticks "$@")
    cpu_before=$(cpu_ticks "$all_cpus")
    run_h2load "$socket" "$target" "$header"
    local ticks_after cpu_after report
    ticks_after=$(process_ticks "$@")
    cpu_after=$(cpu_ticks "$all_cpus")
    report=$(<"$work/h2load.out")
    local run_rps run_errors
    run_rps=$(sed -nE 's/^finished in .*, ([0-9.]+) req\/s.*/\1/p' <<<"$report")
    # "failed" counts non-2xx answers and broken streams alike.
    run_errors=$(sed -nE 's/^requests: .* ([0-9]+) failed, .*/\1/p' <<<"$report")
    [[ -n $run_rps && -n $run_errors ]] || { echo "cannot read h2load's report:" >&2; echo "$report" >&2; exit 1; }
    local run_p99 run_busy run_server run_steal
    run_p99=$(p99_micros "$latency_log")
    rm -f "$latency_log"
    read -r run_busy run_server < <(awk -v used=$((ticks_after - ticks_before)) -v hz="$clock_hz" \
        '{ printf "%.1f %.2f\n", $3 ? ($1 + $2) / $3 : 0, $3 ? used / hz / $3 : 0 }' "$work/h2load.time")
    run_steal=$(steal_percent "$cpu_before" "$cpu_after")
    last_run="$run_rps $run_p99 $run_errors $run_busy $run_steal"
    printf '#     %-5s %10.0f req/s  p99 %6d µs  errors %d  server %s CPUs  h2load %s CPUs  steal %d %%\n' \
        "$name" "$run_rps" "$run_p99" "$run_errors" "$run_server" "$run_busy" "$run_steal" >&2
}

# record KEY FIGURES: appends one run's figures (as measure leaves them) under KEY.
record() {
    local key=$1 run_rps run_p99 run_errors run_busy run_steal
    read -r run_rps run_p99 run_errors run_busy run_steal <<<"$2"
    rps[$key]+="$run_rps "
    p99[$key]+="$run_p99 "
    errors[$key]=$((${errors[$key]:-0} + run_errors))
    generator[$key]+="$run_busy "
    steal[$key]+="$run_steal "
}

# measure_pair KEY TARGET HEADER FIRST: a run against each server, FIRST (ours or nginx) first,
# recorded under KEY|ours and KEY|nginx. The caller alternates FIRST from one repetition to the
# next: on this kind of guest the second of two back-to-back runs measured up to a tenth faster,
# whichever server it was. A pair in which the hypervisor stole more than MAX_STEAL % of the
# chosen CPUs' time is measured again, up to TRIES times; the last one is kept regardless.
measure_pair() {
    local key=$1 target=$2 header=$3 first=$4 try ours_run nginx_run server
    local order=(ours nginx)
    [[ $first == nginx ]] && order=(nginx ours)
    for try in $(seq "$tries"); do
        for server in "${order[@]}"; do
            if [[ $server == ours ]]; then
                measure ours "$ours_sock" "$target" "$header" "$ours_pid"
                ours_run=$last_run
            else
                # shellcheck disable=SC2046  # one argument per worker
                measure nginx "$nginx_sock" "$target" "$header" $(nginx_workers)
                nginx_run=$last_run
            fi
        done
        local worst
        worst=$(high "${ours_run##* } ${nginx_run##* }")
        ((worst <= max_steal || try == tries)) && break
        echo "#     steal $worst % > $max_steal %: again" >&2
    done
    record "$key|ours" "$ours_run"
    record "$key|nginx" "$nginx_run"
}

run_cpu_set() {
    local cpus=$1 workers
    workers=$(cpu_count "$cpus")
    start_ours "$cpus"
    start_nginx "$cpus"
    check_same_answers
    echo "# CPUs $cpus for the servers (nginx $workers workers, ours $(awk '/^Threads:/ {print $2}' \
        "/proc/$ours_pid/status") threads), $loadgen_cpus for h2load; busy now: $(cpu_busy "$cpus,$loadgen_cpus")" >&2
    all_cpus=$cpus,$loadgen_cpus
    local rep entry name target header
    for rep in $(seq "$reps"); do
        for entry in "${cases[@]}"; do
            IFS='|' read -r name target header <<<"$entry"
            echo "#   rep $rep: $name" >&2
            measure_pair "$cpus|$name" "$target" "$header" "$( ((rep % 2)) && echo ours || echo nginx)"
        done
    done
    stop_ours
    stop_nginx
}

# with_bound_mark RATE BUSY: the rate, marked with "*" when h2load kept 80 % or more of its CPUs
# busy in that case: then the generator, not the server, may be what bounds the figure.
with_bound_mark() {
    local mark
    mark=$(awk -v busy="$2" -v cpus="$(cpu_count "$loadgen_cpus")" 'BEGIN { print (busy >= 0.8 * cpus ? "*" : "") }')
    echo "$(thousands "$1")$mark"
}

print_table() {
    echo "| server CPUs | request | ours req/s | nginx req/s | ours/nginx | spread ours | spread nginx | ours p99 µs | nginx p99 µs | errors ours, nginx | h2load CPUs busy ours, nginx | steal % max |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    local cpus entry name
    for cpus in $server_cpu_sets; do
        for entry in "${cases[@]}"; do
            IFS='|' read -r name _ <<<"$entry"
            local ours="$cpus|$name|ours" theirs="$cpus|$name|nginx"
            local ours_rps nginx_rps ours_busy nginx_busy
            ours_rps=$(median "${rps[$ours]}")
            nginx_rps=$(median "${rps[$theirs]}")
            ours_busy=$(median "${generator[$ours]}")
            nginx_busy=$(median "${generator[$theirs]}")
            printf '| %s (%d) | %s | %s | %s | %s | %s | %s | %s | %s | %s, %s | %s, %s | %s |\n' \
                "$cpus" "$(cpu_count "$cpus")" "$name" "$(with_bound_mark "$ours_rps" "$ours_busy")" \
                "$(with_bound_mark "$nginx_rps" "$nginx_busy")" "$(ratio "$ours_rps" "$nginx_rps")" \
                "$(spread "${rps[$ours]}")" "$(spread "${rps[$theirs]}")" \
                "$(thousands "$(median "${p99[$ours]}")")" \
                "$(thousands "$(median "${p99[$theirs]}")")" "${errors[$ours]}" \
                "${errors[$theirs]}" "$ours_busy" "$nginx_busy" \
                "$(high "${steal[$ours]} ${steal[$theirs]}")"
        done
    done
    echo
    echo "\* h2load kept 80 % or more of its $(cpu_count "$loadgen_cpus") CPUs busy: the generator may bound that figure (give it more CPUs with LOADGEN_CPUS)."
}

command -v h2load >/dev/null || { echo "h2load is not installed (nghttp2-client)" >&2; exit 1; }
bench_setup "$(command -v h2load)"
# h2load writes one line per request; tmpfs keeps that cheap for the generator.
latency_log=$work/latency.log
[[ -d /dev/shm && -w /dev/shm ]] && latency_log=/dev/shm/${work##*/}.latency.log
trap 'rm -f "$latency_log"; bench_cleanup' EXIT
first_set=${server_cpu_sets%% *}
start_ours "$first_set"
render_docroot
stop_ours
echo "# $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p'); $(nginx -v 2>&1); $(h2load --version)" >&2
echo "# h2load --h1 -c $connections -t $(cpu_count "$loadgen_cpus") -m $pipeline -D ${duration}s --warm-up-time ${warmup}s; $reps runs per server and case, alternating; medians; p99 from --log-file" >&2
for cpus in $server_cpu_sets; do
    run_cpu_set "$cpus"
done
print_table
