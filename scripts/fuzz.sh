#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ (the fuzz preset) and runs each for SECONDS (default
# 60) from its seed corpus, with its dictionary from fuzz/dict/ where there is one. Fails when a
# target crashes or finds a fault; the input that did it is kept under
# build-fuzz/artifacts/.
#   scripts/fuzz.sh [SECONDS]      (FUZZ_CXX: the compiler, FUZZ_JOBS: parallel build jobs)
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
compiler=${FUZZ_CXX:-clang++-16}
jobs=${FUZZ_JOBS:-$(nproc)}

# A tree configured from another source directory (fuzz/ alone, as this script once did) cannot
# be configured again from the root: start it afresh.
if [[ -f $build/CMakeCache.txt ]] &&
    ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
mkdir -p "$build"
if ! { cmake --preset fuzz -DCMAKE_CXX_COMPILER="$compiler" &&
    cmake --build --preset fuzz -j "$jobs"; } >"$build/build.log" 2>&1; then
    echo "fuzz: the build failed" >&2
    tail -n 40 "$build/build.log" >&2
    exit 1
fi

mapfile -t targets < <(find "$build" -type f -name '*_fuzzer' -perm -u+x | sort)
if ((${#targets[@]} == 0)); then
    echo "fuzz: no targets built under $build" >&2
    exit 1
fi

mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
    name=$(basename "$target" _fuzzer)
    # New inputs go to the build tree; the checked-in seeds are only read.
    corpus=("$build/corpus/$name")
    mkdir -p "${corpus[0]}"
    [[ -d fuzz/corpus/$name ]] && corpus+=("fuzz/corpus/$name")
    options=()
    [[ -f fuzz/dict/$name.dict ]] && options+=("-dict=fuzz/dict/$name.dict")
    log="$build/$name.log"
    if "$target" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" \
        -artifact_prefix="$build/artifacts/$name-" "${corpus[@]}" >"$log" 2>&1; then
        # -a: the log may quote the bytes of inputs.
        runs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' ||
            true)
        echo "fuzz: $name ok, ${runs:-?} executions in ${seconds}s"
    else
        echo "fuzz: $name FAILED, see $log and $build/artifacts/" >&2
        tail -n 40 "$log" >&2
        status=1
    fi
done
exit $status
