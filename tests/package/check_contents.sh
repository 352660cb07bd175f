#!/usr/bin/env bash
# Checks the built package's metadata and file list against what an installation needs.
set -euo pipefail
deb_dir=$1 source_dir=$2
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
deb=$(package_file "$deb_dir")

info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }

[[ $(field Package) == vorn-browser-ui ]] || fail "Package: $(field Package)"
[[ $(field Version) == 0.1.0 ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == $(dpkg --print-architecture) ]] || fail "Architecture: $(field Architecture)"
for script in postinst prerm postrm; do
    grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " <<<"$info" \
        || fail "maintainer script $script missing or not executable"$'\n'"$info"
done

# The package that ships a library file. With merged /usr, dpkg may know the file under
# /lib or under /usr/lib, and by its symlink name or its real name.
owner_of() {
    local real candidate
    real=$(readlink -f "$1")
    for candidate in "$1" "$real" "${1#/usr}" "${real#/usr}" "/usr${1#/usr}" "/usr${real#/usr}"; do
        dpkg -S "$candidate" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
    done
    return 1
}

# Every shared library the binary loads must come from a package named in Depends.
depends=$(field Depends)
[[ -n $depends ]] || fail "no Depends line"
depends_names=$(sed -e 's/([^)]*)//g' -e 's/[,|]/\n/g' <<<"$depends" | tr -d ' ')
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"
binary=$scratch/usr/bin/vorn_browser_ui
while read -r soname; do
    library=$(ldconfig -p | awk -v so="$soname" '$1 == so && !found { print $NF; found = 1 }')
    [[ -n $library ]] || fail "cannot find $soname on this system"
    owner=$(owner_of "$library") || fail "no package owns $library"
    # A library package's shlibs file may name a virtual package that it provides.
    provided=$(dpkg-query -W -f='${Package}, ${Provides}' "$owner" |
        sed -e 's/([^)]*)//g' -e 's/,/\n/g' | tr -d ' ')
    grep -Fxq -f <(grep . <<<"$provided") <<<"$depends_names" \
        || fail "Depends lacks $owner (for $soname): $depends"
done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

# Exactly these files, with the usual owners and modes.
expected=$(cat <<'LIST'
-rwxr-xr-x root/root ./usr/bin/vorn_browser_ui
-rw-r--r-- root/root ./lib/systemd/system/vorn_browser_ui.service
-rw-r--r-- root/root ./usr/share/doc/vorn-browser-ui/copyright
-rw-r--r-- root/root ./usr/share/doc/vorn-browser-ui/operations.md
-rw-r--r-- root/root ./usr/share/doc/vorn-browser-ui/examples/nginx.conf.example
-rw-r--r-- root/root ./usr/share/doc/vorn-browser-ui/examples/nginx-access-password.conf.example
-rw-r--r-- root/root ./usr/share/doc/vorn-browser-ui/examples/nginx-access-sso.conf.example
-rwxr-xr-x root/root ./usr/share/doc/vorn-browser-ui/examples/page-csp.py
LIST
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }')
[[ $(sort <<<"$actual") == $(sort <<<"$expected") ]] \
    || fail "package files differ:"$'\n'"$(diff <(sort <<<"$expected") <(sort <<<"$actual"))"

cmp -s "$scratch/lib/systemd/system/vorn_browser_ui.service" "$source_dir/docs/vorn_browser_ui.service" \
    || fail "packaged unit differs from docs/vorn_browser_ui.service"
grep -qx 'ExecStart=/usr/bin/vorn_browser_ui' "$scratch/lib/systemd/system/vorn_browser_ui.service" \
    || fail "unit does not start the packaged binary"

# The copyright file names every bundled release and carries each licence text verbatim.
copyright=$scratch/usr/share/doc/vorn-browser-ui/copyright
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$copyright" \
    || fail "copyright file is not in the machine-readable format"
grep -q 'Bootstrap 5\.3\.3' "$copyright" || fail "copyright does not name Bootstrap 5.3.3"
grep -q 'Bootstrap Icons 1\.11\.3' "$copyright" || fail "copyright does not name Bootstrap Icons 1.11.3"
grep -q 'mediabunny 1\.66\.5' "$copyright" || fail "copyright does not name mediabunny 1.66.5"
grep -q 'client-zip 2\.5\.1' "$copyright" || fail "copyright does not name client-zip 2.5.1"
unfolded=$(sed -e 's/^ \.$//' -e 's/^ //' "$copyright")
for licence in bootstrap bootstrap-icons popper mediabunny client-zip; do
    text=$(cat "$source_dir/packaging/$licence.LICENSE")
    [[ $unfolded == *"$text"* ]] || fail "$licence licence text not verbatim in copyright"
done
# The committed copies must stay those of the releases that the build compiles in.
for pair in bootstrap:bootstrap/LICENSE bootstrap-icons:bootstrap-icons/LICENSE \
    popper:@popperjs/core/LICENSE.md mediabunny:mediabunny/LICENSE client-zip:client-zip/LICENSE.txt; do
    upstream=$source_dir/node_modules/${pair#*:}
    copy=$source_dir/packaging/${pair%%:*}.LICENSE
    if [[ -f $upstream ]] && ! cmp -s "$upstream" "$copy"; then
        fail "$copy differs from $upstream"
    fi
done

# The publishing examples are the ones the docs describe and the browser suite runs.
for example in nginx.conf.example nginx-access-password.conf.example nginx-access-sso.conf.example; do
    cmp -s "$scratch/usr/share/doc/vorn-browser-ui/examples/$example" "$source_dir/docs/$example" \
        || fail "packaged $example differs from docs/$example"
done
cmp -s "$scratch/usr/share/doc/vorn-browser-ui/examples/page-csp.py" "$source_dir/scripts/page-csp.py" \
    || fail "packaged page-csp.py differs from scripts/page-csp.py"

echo "package contents ok: $deb"
echo "Depends: $depends"
