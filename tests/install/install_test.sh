#!/usr/bin/env bash
# make install's layout, and how the installed quiltra finds its module;
# for a prefix, and for prefix /usr (the package's layout, installed with a
# DESTDIR), where MLT's and Python's folders differ.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR [ADAPTER_FILE...] [--usr ADAPTER_FILE...]
#   ADAPTER_FILE: the adapters this build makes, as installed below PREFIX
#   (lib/frei0r-1/quiltra.so, lib/mlt-7/libmltquiltra.so and the files that
#   describe it, lib/pythonX.Y/dist-packages/quiltra...so), and after --usr
#   as installed below /usr (lib/<multiarch>/mlt-7/...,
#   lib/python3/dist-packages/...).
set -euo pipefail
source_dir=$1
build=$2
shift 2
adapters=()
while [ $# -gt 0 ] && [ "$1" != --usr ]; do
  adapters+=("$1")
  shift
done
[ $# -gt 0 ] && shift
usr_adapters=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# make install PREFIX=$1 as the Makefile runs it (its install step only: the
# build is there); not steered by a make that runs this test.
make_install() {
  local install_step
  install_step=$(env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -n --no-print-directory \
    -o configure -C "$source_dir" install BUILD_DIR="$build" PREFIX="$1" | grep -- '--install')
  eval "$install_step" >/dev/null || fail "make install PREFIX='$1' failed: $install_step"
}

# Exactly the renderer, the module and the adapters below $1, nothing else
# (no pictures, no tests).
check_files() {
  local base=$1 expected installed
  shift
  expected=$(printf './%s\n' bin/quiltra lib/quiltra/Quiltra.so lib/quiltra/libquiltra_images.so \
    lib/quiltra/libquiltra_movies.so lib/quiltra/libquiltra_preview.so "$@" | sort | tr '\n' ' ')
  installed=$(cd "$base" && find . -type f | sort | tr '\n' ' ')
  [ "$installed" = "$expected" ] || fail "installed files: $installed (expected $expected)"
}

# Into a prefix with a space in its name.
prefix="$work/a prefix"
make_install "$prefix"
check_files "$prefix" "${adapters[@]}"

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
# The installed back-ends are found: an image format and a movie.
still=$source_dir/examples/opaque.png
"$prefix/bin/quiltra" render "$still" "$work/out.tif" >/dev/null 2>&1 ||
  fail "the installed quiltra writes no TIFF"
"$prefix/bin/quiltra" render "$still" "$work/out.mkv" --frames 0-1 >/dev/null 2>&1 ||
  fail "the installed quiltra writes no movie"

# A quiltra with no back-end beside it renders PNG to PNG (which needs
# none), and says in one line which back-end is missing when one is needed.
plugin=(--plugin "$prefix/lib/quiltra/Quiltra.so")
"$work/alone/bin/quiltra" render "$still" "$work/alone.png" "${plugin[@]}" >/dev/null 2>&1 ||
  fail "PNG to PNG needs a back-end"
one_line_failure() {
  local wanted=$1
  shift
  set +e
  err=$("$work/alone/bin/quiltra" render "$@" "${plugin[@]}" 2>&1 >/dev/null)
  code=$?
  set -e
  [ $code -eq 1 ] || fail "exit $code for $*: $err"
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "more than one line for $*: $err"
  [[ $err == *"$wanted"* ]] || fail "message lacks '$wanted': $err"
}
one_line_failure "the movie back-end is missing: no libquiltra_movies.so" "$still" "$work/a.mp4"
one_line_failure "the image back-end is missing" "$work/out.tif" "$work/a.png"
set +e
err=$("$work/alone/bin/quiltra" preview "$still" "${plugin[@]}" 2>&1 >/dev/null)
code=$?
set -e
[ $code -eq 1 ] && [[ $err == "quiltra: the preview back-end is missing: no libquiltra_preview.so"* ]] ||
  fail "a quiltra without its preview library says (exit $code): $err"
# A broken one is named with the loader's reason.
mkdir -p "$work/alone/lib"
: >"$work/alone/lib/libquiltra_images.so"
one_line_failure "the image back-end cannot be loaded: $work/alone/lib/libquiltra_images.so" \
  "$still" "$work/a.jpg"
[ ! -e "$work/a.jpg" ] || fail "a failed back-end left its output"
# Another of our libraries in its place is not taken for it.
cp "$prefix/lib/quiltra/libquiltra_movies.so" "$work/alone/lib/libquiltra_images.so"
one_line_failure "the image back-end $work/alone/lib/libquiltra_images.so is not one" \
  "$still" "$work/a.jpg"

# The adapters below $1 load the module installed with them, from any folder
# and through symlinks to them elsewhere (made in $2).
check_adapters() {
  local base=$1 links=$2 adapter folder found module
  shift 2
  mkdir -p "$links/python" "$links/frei0r-1"
  for adapter in "$@"; do
    case "$adapter" in
      lib/python*/quiltra.cpython*)
        ln -s "$base/$adapter" "$links/python/"
        for folder in "$base/$(dirname "$adapter")" "$links/python"; do
          found=$(env -u QUILTRA_PLUGIN PYTHONPATH="$folder" /usr/bin/python3 -c \
            'import quiltra; print(quiltra.Effect().module_path)')
          [ "$found" = "$base/lib/quiltra/Quiltra.so" ] ||
            fail "the Python module in $folder loads $found"
        done
        ;;
      lib/mlt-7/libmltquiltra.so | lib/*/mlt-7/libmltquiltra.so)
        if command -v melt >/dev/null && [ -z "${QUILTRA_TEST_NO_FOREIGN_PROGRAMS:-}" ]; then
          # MLT_REPOSITORY replaces MLT's folder: the system's modules beside ours.
          mkdir "$links/mlt-7"
          for module in /usr/lib/x86_64-linux-gnu/mlt-7/*.so; do
            [ "$(basename "$module")" = libmltquiltra.so ] || ln -s "$module" "$links/mlt-7/"
          done
          ln -s "$base/$adapter" "$links/mlt-7/"
          env -u QUILTRA_PLUGIN MLT_REPOSITORY="$links/mlt-7" melt -query filter=quiltra 2>/dev/null |
            grep -q "identifier: tile_center_x" || fail "melt finds no description of the installed service"
          # melt now and then never exits once its frames are written (its
          # own main loop, filter or not): a run that hangs is run again.
          status=124
          for attempt in 1 2 3; do
            status=0
            env -u QUILTRA_PLUGIN MLT_REPOSITORY="$links/mlt-7" timeout 60 melt -silent \
              color:red out=0 -filter quiltra tile_width=50 \
              -consumer "avformat:$links/mlt_%d.png" vcodec=png >"$work/melt.txt" 2>&1 ||
              status=$?
            [ "$status" -ne 124 ] && break
          done
          [ "$status" -eq 0 ] || fail "melt cannot run the installed service (exit $status)"
          ! grep -q "quiltra MLT filter" "$work/melt.txt" ||
            fail "the installed service finds no module: $(grep 'quiltra MLT filter' "$work/melt.txt")"
        fi
        ;;
      lib/frei0r-1/quiltra.so)
        ln -s "$base/$adapter" "$links/frei0r-1/"
        if command -v ffmpeg >/dev/null && [ -z "${QUILTRA_TEST_NO_FOREIGN_PROGRAMS:-}" ]; then
          for folder in "$base/lib/frei0r-1" "$links/frei0r-1"; do
            env -u QUILTRA_PLUGIN FREI0R_PATH="$folder" ffmpeg -v error -f lavfi \
              -i testsrc2=size=64x48 -frames:v 1 -vf "format=rgba,frei0r=filter_name=quiltra" \
              -f null - || fail "ffmpeg cannot run the installed frei0r filter from $folder"
          done
        fi
        ;;
    esac
  done
}
check_adapters "$prefix" "$work/links" "${adapters[@]}"

# Prefix /usr, as the package installs it, below a DESTDIR: the same files,
# MLT's service in its own lib/<multiarch>/mlt-7 and the Python module in
# lib/python3/dist-packages, each finding the module and its description.
destdir=$work/destdir
DESTDIR=$destdir make_install /usr
[ -z "$(cd "$destdir" && find . -type f ! -path './usr/*')" ] || fail "files outside DESTDIR/usr"
check_files "$destdir/usr" "${usr_adapters[@]}"
(cd / && "$destdir/usr/bin/quiltra" info) | grep -qx "Module file: $destdir/usr/lib/quiltra/Quiltra.so" ||
  fail "quiltra in /usr/bin does not load /usr/lib/quiltra/Quiltra.so"
check_adapters "$destdir/usr" "$work/usr-links" "${usr_adapters[@]}"
echo "install layout and module search: ok"
