#!/usr/bin/env bash
# Copies the release files the page serves (Bootstrap, Bootstrap Icons, and the WebM muxer and ZIP
# writer that "Save recording" loads) from node_modules (installed from the package lock) into
# server/assets/, so that the C++ build itself needs no network.
#
# The one change: the published icons stylesheet looks for its fonts in "fonts/" next to itself,
# while the asset catalogue serves them from fonts/ beside css/, so its two url()s are pointed at
# "../fonts/".
set -euo pipefail

cd "$(dirname "$0")/.."

modules=node_modules
assets=server/assets

if [[ ! -d "$modules/bootstrap" || ! -d "$modules/bootstrap-icons" || ! -d "$modules/mediabunny" ||
      ! -d "$modules/client-zip" ]]; then
    echo "refresh-assets: $modules is missing; run 'npm ci' (or scripts/install-deps.sh) first" >&2
    exit 1
fi

mkdir -p "$assets/css" "$assets/js" "$assets/fonts"

cp "$modules/bootstrap/dist/css/bootstrap.min.css" "$assets/css/bootstrap.min.css"
cp "$modules/bootstrap/dist/js/bootstrap.bundle.min.js" "$assets/js/bootstrap.bundle.min.js"
cp "$modules/bootstrap-icons/font/fonts/bootstrap-icons.woff" "$assets/fonts/bootstrap-icons.woff"
cp "$modules/bootstrap-icons/font/fonts/bootstrap-icons.woff2" "$assets/fonts/bootstrap-icons.woff2"
# Both are ES modules without imports of their own; client-zip publishes its module as index.js.
cp "$modules/mediabunny/dist/bundles/mediabunny.min.mjs" "$assets/js/mediabunny.min.mjs"
cp "$modules/client-zip/index.js" "$assets/js/client-zip.js"

icons_css="$assets/css/bootstrap-icons.min.css"
sed -e 's#url("fonts/#url("../fonts/#g' \
    "$modules/bootstrap-icons/font/bootstrap-icons.min.css" >"$icons_css"
if [[ $(grep -o 'url("\.\./fonts/' "$icons_css" | wc -l) -ne 2 ]]; then
    echo "refresh-assets: expected two font url()s in $icons_css" >&2
    exit 1
fi

echo "refresh-assets: copied the release files into $assets"
