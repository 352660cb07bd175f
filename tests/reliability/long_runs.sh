#!/usr/bin/env bash
# The long variants of the load and fault tests, with their figures:
#   tests/reliability/long_runs.sh [BUILD_DIR] [RANDOM_REQUESTS] [IDLE_CONNECTIONS]
# defaults: build, 100000 random and damaged requests, 10000 idle connections.
set -euo pipefail

cd "$(dirname "$0")/../.."
build=${1:-build}
requests=${2:-100000}
connections=${3:-10000}
tests=$build/tests/reliability

VORN_RANDOM_REQUESTS=$requests "$tests/reliability_random_requests_tests" | grep -E '^random|OK|FAILED'
VORN_IDLE_CONNECTIONS=$connections "$tests/reliability_idle_connections_tests" | grep -E '^idle|OK|FAILED'
"$tests/reliability_descriptor_exhaustion_tests" | grep -E '^descriptor|OK|FAILED'
"$tests/reliability_stop_under_load_tests" | grep -E '^SIGTERM|OK|FAILED'
