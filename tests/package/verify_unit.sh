#!/usr/bin/env bash
# Runs systemd's own checks of the shipped unit against the unpacked package, so that a
# misspelt directive or an ExecStart that names a missing binary fails here, not at boot.
set -euo pipefail
analyze=$1 deb_dir=$2
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
deb=$(package_file "$deb_dir")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch"
unit=$scratch/lib/systemd/system/vorn_browser_ui.service
# The unit's dependencies (sysinit.target, multi-user.target) come from the host's systemd.
cp -an /lib/systemd/system/. "$scratch/lib/systemd/system/"

# Unknown keys are only warnings to systemd, so any output at all counts as a failure.
report=$("$analyze" verify --root="$scratch" "$unit" 2>&1) || fail "verify failed: $report"
[[ -z $report ]] || fail "verify reported: $report"
"$analyze" security --offline=yes --threshold=20 "$unit" >/dev/null \
    || fail "sandboxing weaker than expected: $("$analyze" security --offline=yes "$unit" | tail -n1)"
echo "unit verifies"
