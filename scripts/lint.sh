#!/usr/bin/env bash
# The style and lint checks of `make lint`: clang-format in check mode over the C++ sources,
# clang-tidy over them with the compile commands of the build trees (BUILD_DIR for everything
# but fuzz/, the fuzz preset's build-fuzz for fuzz/), and ESLint over the JavaScript. Every tool
# runs; the script fails if any of them found something. Each finding is printed once, then a
# count of them by check.
#   scripts/lint.sh [BUILD_DIR]      (LINT_JOBS: parallel clang-tidy runs)
set -euo pipefail

cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${LINT_JOBS:-$(nproc)}
# The tree's own path, as a regular expression.
root=$(printf '%s' "$PWD" | sed 's/[][\.*^$+?(){}|]/\\&/g')
areas='server|core|tests|fuzz|bench'
status=0

mapfile -t sources < <(find server core tests fuzz bench -name '*.cpp' -o -name '*.hpp' | sort)
echo "lint: clang-format-16 on ${#sources[@]} files"
if ! clang-format-16 --dry-run --Werror "${sources[@]}"; then
    status=1
fi

echo "lint: clang-tidy-16 with the compile commands of $build (fuzz/: build-fuzz)"
cmake --preset fuzz >/dev/null
log=$build/clang-tidy.log
tidy_status=0
run-clang-tidy-16 -p "$build" -j "$jobs" -quiet -header-filter="^$root/($areas)/" \
    "^$root/(server|core|tests|bench)/" >"$log" 2>&1 || tidy_status=$?
run-clang-tidy-16 -p build-fuzz -j "$jobs" -quiet -header-filter="^$root/($areas)/" \
    "^$root/fuzz/" >>"$log" 2>&1 || tidy_status=$?
if ! python3 scripts/tidy-findings.py "$log" || ((tidy_status != 0)); then
    echo "lint: clang-tidy-16 failed; its whole output is in $log" >&2
    status=1
fi

echo "lint: eslint"
if ! npx --no-install eslint .; then
    status=1
fi
exit $status
