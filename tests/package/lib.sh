# shellcheck shell=bash
# Shared by the package tests: failure reporting and the one package file of a build.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The path of the single .deb in the given folder.
package_file() {
    local found=("$1"/vorn-browser-ui_*.deb)
    [[ ${#found[@]} -eq 1 && -f ${found[0]} ]] || fail "expected one package in $1, found: ${found[*]}"
    echo "${found[0]}"
}
