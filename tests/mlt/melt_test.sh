#!/usr/bin/env bash
# The MLT service inside melt: it is listed with every property, and its
# frames, keyframed and motion-blurred, equal `quiltra render` of the same
# source frames with the same keyframes and shutter, pixel for pixel, on
# several render threads and at the frame sizes users have.
# Usage: melt_test.sh SERVICE_DIR QUILTRA (the frei0r filter in SERVICE_DIR/../frei0r-1)
# Exit 77 (skipped) where melt or OpenCV is missing.
set -euo pipefail
service_dir=$1
quiltra=$2
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3

if ! command -v melt >/dev/null || ! "$python" -c "import cv2, numpy" 2>/dev/null; then
  echo "skipped: melt or python3-opencv not installed (scripts/install-deps --test installs them)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

# MLT_REPOSITORY replaces MLT's module folder: the system's modules are
# linked beside this build's service (an installed one left out).
system_modules=$(pkg-config --variable=moduledir mlt-framework-7 2>/dev/null ||
  echo /usr/lib/x86_64-linux-gnu/mlt-7)
mkdir repository
for module in "$system_modules"/*.so; do
  [ "$(basename "$module")" = libmltquiltra.so ] || ln -s "$module" repository/
done
ln -s "$service_dir/libmltquiltra.so" repository/
export MLT_REPOSITORY=$work/repository

# Every property of the service, listed with its description.
melt -query filter=quiltra >query.txt 2>/dev/null || true
for property in tile_center_x tile_center_y tile_offset_x tile_offset_y tile_width tile_height \
  output_width output_height mirror_edges phase horizontal_phase_shift shutter_angle quality; do
  if ! grep -q "identifier: $property\$" query.txt; then
    echo "melt -query filter=quiltra: no property $property"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "melt -query filter=quiltra: every property listed"

# shellcheck source=../support/melt_runs.sh
source "$here/../support/melt_runs.sh"

# Frames FIRST..LAST of two patterns: the count of frames that differ.
differing() {  # PATTERN_A PATTERN_B FIRST LAST
  "$python" - "$@" <<'PY'
import sys, cv2
a, b, first, last = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
bad = 0
for frame in range(first, last + 1):
    got = cv2.imread(a % frame, cv2.IMREAD_UNCHANGED)
    want = cv2.imread(b % frame, cv2.IMREAD_UNCHANGED)
    if got is None or want is None or got.shape != want.shape:
        print(f"frame {frame}: missing or of another size", file=sys.stderr)
        bad += 1
    elif (got != want).any():
        diff = (got.astype(int) - want).__abs__()
        print(f"frame {frame}: {int((diff > 0).any(axis=2).sum())} pixels differ, by up to "
              f"{int(diff.max())}", file=sys.stderr)
        bad += 1
print(bad)
PY
}

# The centre moves from a quarter of the width to five eighths and up, the
# phase turns half a tile, and the shutter is open half the frame: melt
# frames 1..6 are the filter's positions 0..5, quiltra's frames 1..6.
for size in 320x240 1920x1080 101x75; do
  w=${size%x*} h=${size#*x}
  melt_profile "$w" "$h"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=24" -frames:v 6 -c:v ffv1 \
    -pix_fmt bgra "clip$w.mkv"
  melt_run "melt $size, unfiltered" "$w" "plain${w}_%d.png" || continue
  x0=$((w / 4)) y0=$((h / 2)) x1=$((w * 5 / 8)) y1=$((h / 4))
  melt_run "melt $size, keyframed with motion blur" "$w" "filtered${w}_%d.png" \
    -filter quiltra "tile_center_x=0=$x0;5=$x1" "tile_center_y=0=$y0;5=$y1" tile_width=50 \
    tile_height=40 mirror_edges=1 "phase=0=0;5=180" shutter_angle=180 || continue
  keys=(--tile-center "$x0,$y0@1;$x1,$y1@6" --tile-width 50 --tile-height 40 --mirror-edges
    --phase "0@1,180@6")
  "$quiltra" render "plain${w}_%d.png" "expected${w}_%d.png" --frames 1-6 -q "${keys[@]}" \
    --shutter-angle 180
  "$quiltra" render "plain${w}_%d.png" "sharp${w}_%d.png" --frames 1-6 -q "${keys[@]}"
  if [ "$(differing "filtered${w}_%d.png" "expected${w}_%d.png" 1 6)" != 0 ]; then
    echo "melt $size: the keyframed, blurred frames differ from quiltra render"
    failures=$((failures + 1))
  # The blur is there: the moving frames differ from unblurred ones (the
  # last holds still).
  elif [ "$(differing "filtered${w}_%d.png" "sharp${w}_%d.png" 1 5 2>/dev/null)" != 5 ]; then
    echo "melt $size: the frames are not blurred"
    failures=$((failures + 1))
  else
    echo "melt $size: keyframed and blurred frames 1-6 equal quiltra render"
  fi
done

# A project of each editor, saved by it with the service applied, its
# keyframes then set as the editor writes them (Kdenlive by frame, Shotcut
# by time): melt renders it as quiltra renders the same frames with the same
# keyframes and shutter. The plain frames are the project without the filter.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25" -t 3 -pix_fmt yuv420p kclip.mp4
project_keys=(--fps 25 --tile-center "160,180@1;400,90@6" --tile-width 50 --tile-height 40
  --mirror-edges --phase "0@1,180@6" --shutter-angle 180)
project_check() {  # EDITOR TEMPLATE
  local editor=$1 project=$1.${2##*.}
  sed -e "s#@CLIP@#$work/kclip.mp4#g; s#@ROOT@#$work#g" "$here/$2" >"$project"
  "$python" - "$project" "plain_$project" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
service = r'<filter id="[^"]*"[^>]*>\s*<property name="mlt_service">quiltra</property>.*?</filter>\n'
open(sys.argv[2], "w").write(re.sub(service, "", text, flags=re.S))
PY
  melt_project_run "melt on the $editor project" "$project" "${editor}_%d.png" &&
    melt_project_run "melt on the plain $editor project" "plain_$project" \
      "${editor}_plain_%d.png" || return 0
  "$quiltra" render "${editor}_plain_%d.png" "${editor}_expected_%d.png" --frames 1-6 -q \
    "${project_keys[@]}"
  if [ "$(differing "${editor}_%d.png" "${editor}_expected_%d.png" 1 6)" != 0 ]; then
    echo "melt on the $editor project: frames differ from quiltra render"
    failures=$((failures + 1))
  else
    echo "melt on the $editor project: keyframed and blurred frames 1-6 equal quiltra render"
  fi
}
project_check Kdenlive kdenlive_project.kdenlive
project_check Shotcut shotcut_project.mlt

# The frei0r filter in a Kdenlive project, saved by Kdenlive 22.12 with its
# parameters by index (the README's controls, the phase keyframed from 0 to
# 360 degrees): a frei0r filter has no motion blur.
sed -e "s#@CLIP@#$work/kclip.mp4#g; s#@ROOT@#$work#g" "$here/kdenlive_frei0r_project.kdenlive" \
  >frei0r.kdenlive
if FREI0R_PATH=$service_dir/../frei0r-1 melt_project_run \
  "melt on the Kdenlive project with the frei0r filter" frei0r.kdenlive "frei0r_%d.png"; then
  "$quiltra" render "Kdenlive_plain_%d.png" "frei0r_expected_%d.png" --frames 1-6 -q --fps 25 \
    --tile-center 160,180 --tile-width 50 --tile-height 40 --mirror-edges --phase "0@1,360@6"
  if [ "$(differing "frei0r_%d.png" "frei0r_expected_%d.png" 1 6)" != 0 ]; then
    echo "melt on the Kdenlive project with the frei0r filter: frames differ from quiltra render"
    failures=$((failures + 1))
  else
    echo "melt on the Kdenlive project with the frei0r filter by index: frames 1-6 equal quiltra render"
  fi
fi

# Without a module the service says so once and MLT goes on with the
# frames unfiltered.
QUILTRA_PLUGIN=$work/none/Quiltra.so melt_run "melt without a module" 320 "nomodule_%d.png" \
  -filter quiltra tile_width=50 || true
said=$(grep -c "quiltra MLT filter: .*none/Quiltra.so" melt_output.txt || true)
if [ "$said" != 1 ] || [ "$(differing "nomodule_%d.png" "plain320_%d.png" 1 6)" != 0 ]; then
  echo "melt without a module: said so $said times, or the frames are not the unfiltered ones"
  failures=$((failures + 1))
else
  echo "melt without a module: one line, frames unfiltered"
fi

echo "$failures failures"
exit $((failures > 0))
