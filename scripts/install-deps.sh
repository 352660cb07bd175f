#!/usr/bin/env bash
# Installs everything the build, the tests, the lint and the benchmarks need on Debian 12.
# Idempotent: packages already present are skipped, so a second run takes a second or two.
set -euo pipefail

cd "$(dirname "$0")/.."

packages=(
    g++ make cmake pkg-config
    libboost1.81-dev libboost-url1.81-dev
    libspdlog-dev libfmt-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    curl nginx-light nghttp2-client chromium
    dpkg-dev
    clang-16 libclang-rt-16-dev
    clang-format-16 clang-tidy-16 python3
    liburing-dev
)
if ! command -v node >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi

missing=()
for pkg in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

as_root() {
    if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

if ((${#missing[@]})); then
    echo "install-deps: installing ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end release files and the browser test driver, exactly as locked.
stamp=node_modules/.installed-lock.sha256
wanted=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]]; then
    npm ci --no-audit --no-fund --loglevel=error
    echo "$wanted" >"$stamp"
fi
