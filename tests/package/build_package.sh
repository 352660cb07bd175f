#!/usr/bin/env bash
# Builds the Debian package from the build tree into its own, emptied output folder.
set -euo pipefail
cpack=$1 config=$2 out_dir=$3

rm -rf "$out_dir"
mkdir -p "$out_dir"
"$cpack" -G DEB --config "$config" -B "$out_dir"

# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
package_file "$out_dir"
