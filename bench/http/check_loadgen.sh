#!/usr/bin/env bash
# Checks vorn_loadgen against vorn_counting_stub, which knows how many answers it sent: every
# answer the stub wrote must be counted by the generator exactly once, and the errors that the
# stub provokes must show up under the right heading.
#
#   check_loadgen.sh LOADGEN STUB
set -euo pipefail

loadgen=$1
stub=$2
work=$(mktemp -d)
stub_pid=
trap '[[ -n $stub_pid ]] && kill "$stub_pid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

# Makes each integer key=value pair of the reports a shell variable, for (( )) conditions.
load_pairs() {
    local pair
    for pair in $1; do
        [[ ${pair#*=} =~ ^[0-9]+$ ]] && printf -v "${pair%%=*}" '%s' "${pair#*=}"
    done
    return 0
}

# run_case NAME "STUB FLAGS" "LOADGEN FLAGS" CONDITION...
# Conditions are arithmetic over the generator's keys and answered/closes of the stub.
run_case() {
    local name=$1 stub_flags=$2 load_flags=$3
    shift 3
    local socket=$work/$name.sock
    # shellcheck disable=SC2086
    "$stub" "$socket" $stub_flags >"$work/$name.stub" &
    stub_pid=$!
    for _ in $(seq 100); do
        grep -q ready "$work/$name.stub" && break
        sleep 0.05
    done
    # shellcheck disable=SC2086
    report=$("$loadgen" --socket "$socket" --format kv $load_flags)
    kill -TERM "$stub_pid"
    wait "$stub_pid" || true
    stub_pid=
    stub_report=$(grep answered= "$work/$name.stub")
    load_pairs "$report $stub_report"
    local condition before=$failures
    for condition in "$@"; do
        if ! (( condition )); then
            echo "FAIL $name: expected $condition; loadgen: $report; stub: $stub_report" >&2
            failures=$((failures + 1))
        fi
    done
    ((failures == before)) && echo "ok   $name: $report"
    return 0
}

run_case counts "" "-c 8 -t 2 -p 4 -d 1 -w 0.2" \
    "responses_received == answered" "requests_sent == answered" "errors == 0" \
    "responses > 0" "responses <= answered"
run_case non_2xx "--error-every 10" "-c 4 -t 1 -d 0.3" \
    "responses_received == answered" "non_2xx == answered / 10" "non_2xx > 0" \
    "parse_errors == 0" "closed == 0"
run_case no_length "--omit-length" "-c 2 -t 1 -d 0.3" \
    "parse_errors == answered" "parse_errors > 0" "responses == 0" "closed == 0"
run_case closed "--close-after 5" "-c 2 -t 1 -d 0.3" \
    "responses_received == answered" "closed > 0" "closed <= closes" "closes - closed <= 2" \
    "parse_errors == 0"

if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
