#!/usr/bin/env bash
# make install's layout, and how the installed quiltra finds its module.
# Usage: install_test.sh BUILD_DIR [ADAPTER_FILE...]
#   ADAPTER_FILE: the adapters this build makes, as installed below PREFIX
#   (lib/frei0r-1/quiltra.so, lib/pythonX.Y/dist-packages/quiltra...so).
set -euo pipefail
build=$1
shift
adapters=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Exactly the renderer, the module and the adapters, nothing else (no
# pictures, no tests).
expected=$(printf './%s\n' bin/quiltra lib/quiltra/Quiltra.so "${adapters[@]}" | sort | tr '\n' ' ')
installed=$(cd "$prefix" && find . -type f | sort | tr '\n' ' ')
[ "$installed" = "$expected" ] || fail "installed files: $installed (expected $expected)"

# From any folder, through a symlink too, the installed module is found.
cd /
"$prefix/bin/quiltra" info | grep -qx "Module file: $prefix/lib/quiltra/Quiltra.so" ||
  fail "installed quiltra does not load the installed module"
mkdir "$work/elsewhere"
ln -s "$prefix/bin/quiltra" "$work/elsewhere/quiltra"
"$work/elsewhere/quiltra" about >/dev/null || fail "a symlink to quiltra finds no module"

# A quiltra with no module beside it says where it looked and how to name one.
mkdir -p "$work/alone/bin"
cp "$prefix/bin/quiltra" "$work/alone/bin/"
set +e
err=$(env -u QUILTRA_PLUGIN "$work/alone/bin/quiltra" about 2>&1 >/dev/null)
code=$?
set -e
[ $code -eq 1 ] || fail "exit $code without a module"
[ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "more than one line: $err"
for expected in "$work/alone/lib/Quiltra.so" "$work/alone/lib/quiltra/Quiltra.so" \
  "--plugin FILE" "QUILTRA_PLUGIN"; do
  [[ $err == *"$expected"* ]] || fail "message lacks '$expected': $err"
done

# QUILTRA_PLUGIN names one; --plugin wins over it.
QUILTRA_PLUGIN=$prefix/lib/quiltra/Quiltra.so "$work/alone/bin/quiltra" about >/dev/null ||
  fail "QUILTRA_PLUGIN is not used"
QUILTRA_PLUGIN=/nonexistent/Quiltra.so "$work/alone/bin/quiltra" about \
  --plugin "$prefix/lib/quiltra/Quiltra.so" >/dev/null || fail "--plugin does not win"
set +e
err=$(QUILTRA_PLUGIN=/nonexistent/Quiltra.so "$work/alone/bin/quiltra" about 2>&1 >/dev/null)
set -e
[[ $err == *"named by QUILTRA_PLUGIN"* ]] || fail "a bad QUILTRA_PLUGIN is not named: $err"
# The adapters load the installed module too.
for adapter in "${adapters[@]}"; do
  case "$adapter" in
    lib/python*/quiltra.cpython*)
      found=$(env -u QUILTRA_PLUGIN PYTHONPATH="$prefix/$(dirname "$adapter")" /usr/bin/python3 -c \
        'import quiltra; print(quiltra.Effect().module_path)')
      [ "$found" = "$prefix/lib/quiltra/Quiltra.so" ] || fail "the Python module loads $found"
      ;;
    lib/frei0r-1/quiltra.so)
      if command -v ffmpeg >/dev/null && [ -z "${QUILTRA_TEST_NO_FOREIGN_PROGRAMS:-}" ]; then
        env -u QUILTRA_PLUGIN FREI0R_PATH="$prefix/lib/frei0r-1" ffmpeg -v error -f lavfi \
          -i testsrc2=size=64x48 -frames:v 1 -vf "format=rgba,frei0r=filter_name=quiltra" \
          -f null - || fail "ffmpeg cannot run the installed frei0r filter"
      fi
      ;;
  esac
done
echo "install layout and module search: ok"
