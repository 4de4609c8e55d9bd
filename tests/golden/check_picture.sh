#!/usr/bin/env bash
# Re-renders one of the README's pictures as scripts/render-docs-pictures
# does and compares it with the committed docs/PICTURE.
#   check_picture.sh SOURCE_DIR BUILD_DIR OUT_DIR PICTURE
#
# Tolerance: no channel value may differ by more than one level of 255, and
# at most 0.01 % of the pixels by that one level (7 of a 320 x 240 picture),
# room for a last-bit difference of the maths library on another machine.
# Any other difference is a change of pixels, which is re-rendered and
# committed on its own.
set -euo pipefail
source_dir=$1 build_dir=$2 out_dir=$3 picture=$4

"$source_dir/scripts/render-docs-pictures" "$build_dir" "$out_dir" "$picture" >/dev/null
# 0.0035 is just under one level (1/255 = 0.0039), 0.0040 just over it.
if ! idiff -fail 0.0035 -failpercent 0.01 -hardfail 0.0040 -warn 0.0035 -warnpercent 0.01 \
  "$source_dir/docs/$picture" "$out_dir/$picture"; then
  echo "docs/$picture: the re-render differs from the committed picture beyond the tolerance;" \
    "if the change is meant, run scripts/render-docs-pictures and commit the pictures on their own" >&2
  exit 1
fi
