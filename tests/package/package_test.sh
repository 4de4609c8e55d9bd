#!/usr/bin/env bash
# make package's .deb: exactly what make install puts below /usr, and a
# Depends line that names the package of every library anything in it links
# and what no link shows (the one Python the module is built for, numpy).
# Usage: package_test.sh BUILD_DIR VERSION [ADAPTER_FILE...]
#   ADAPTER_FILE: the adapters this build makes, as installed below /usr.
set -euo pipefail
build=$1
version=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# As make package runs it, into a folder of our own.
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.txt" 2>&1 ||
  fail "cpack failed: $(tail -n 20 "$work/cpack.txt")"
deb=$work/quiltra_${version}_amd64.deb
[ -f "$deb" ] || fail "cpack made no $deb: $(ls "$work")"

expected=$(printf './usr/%s\n' bin/quiltra lib/quiltra/Quiltra.so lib/quiltra/libquiltra_images.so \
  lib/quiltra/libquiltra_movies.so lib/quiltra/libquiltra_preview.so "$@" | sort | tr '\n' ' ')
listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort | tr '\n' ' ')
[ "$listed" = "$expected" ] || fail "the package holds $listed (expected $expected)"

for field in Package=quiltra Version="$version" Architecture=amd64 Section=video; do
  value=$(dpkg-deb -f "$deb" "${field%%=*}")
  [ "$value" = "${field#*=}" ] || fail "${field%%=*} is '$value' (expected '${field#*=}')"
done
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"

# The Depends line's package names, one a line.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)
named() { printf '%s\n' "$names" | grep -qx -- "$1"; }

# The package (as dpkg knows it) of every library that a program or library
# in the package links directly.
dpkg-deb -x "$deb" "$work/root"
while IFS= read -r -d '' file; do
  for library in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # "name => path (address)", or "path (address)" for the dynamic loader.
    path=$(ldd "$file" | awk -v name="$library" '
      $1 == name { print $3 }
      substr($1, length($1) - length(name)) == "/" name { print $1 }')
    [ -n "$path" ] || fail "${file#"$work/root"} links $library, which is not found"
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr${path#/usr}" 2>/dev/null ||
      dpkg -S "${path#/usr}" 2>/dev/null || true)
    [ -n "$owner" ] || fail "no Debian package holds $path (linked by ${file#"$work/root"})"
    owner=${owner%%:*}
    named "$owner" || fail "${file#"$work/root"} links $library of $owner; Depends: $depends"
  done
done < <(find "$work/root/usr" -type f \( -name '*.so' -o -path '*/bin/*' \) -print0)

# The Python module: built for one Python version, the one in its name.
for file in "$@"; do
  if [[ $file =~ cpython-3([0-9]+)- ]]; then
    minor=${BASH_REMATCH[1]}
    for wanted in "python3 (>= 3.$minor~)" "python3 (<< 3.$((minor + 1)))" python3-numpy; do
      [[ ", $depends," == *", $wanted,"* ]] || fail "Depends lacks '$wanted': $depends"
    done
  fi
done
echo "package: ok ($(dpkg-deb -f "$deb" Installed-Size) KiB installed; Depends: $depends)"
