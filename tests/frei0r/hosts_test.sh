#!/usr/bin/env bash
# The frei0r filter inside the real programs: ffmpeg, melt and GStreamer each
# filter frames of a generated source, and every filtered frame must equal,
# pixel for pixel, `quiltra render` of the same unfiltered frame with the
# same controls. Exit 77 (skipped) where a program is missing.
# Usage: hosts_test.sh FILTER_DIR QUILTRA
set -euo pipefail
filters=$1
quiltra=$2
python=/usr/bin/python3

missing=()
for program in ffmpeg melt gst-launch-1.0; do
  command -v "$program" >/dev/null || missing+=("$program")
done
"$python" -c "import cv2, numpy" 2>/dev/null || missing+=("python3-opencv")
if [ ${#missing[@]} -gt 0 ]; then
  echo "skipped: ${missing[*]} not installed (scripts/install-deps --test installs them)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export FREI0R_PATH=$filters
# GStreamer caches its plug-in scan; a private registry sees this build's filter.
export GST_REGISTRY=$work/gst-registry.bin
failures=0

# Every filtered frame against quiltra's render of the unfiltered one.
compare() {
  local host=$1 pattern=$2 first=$3 last=$4
  shift 4
  "$quiltra" render "plain_$pattern" "expected_$pattern" --frames "$first-$last" -q "$@"
  if ! "$python" - "$host" "$pattern" "$first" "$last" <<'PY'
import sys, cv2, numpy
host, pattern, first, last = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
bad = 0
for frame in range(first, last + 1):
    got = cv2.imread("filtered_" + pattern % frame, cv2.IMREAD_UNCHANGED)
    want = cv2.imread("expected_" + pattern % frame, cv2.IMREAD_UNCHANGED)
    if got is None or want is None or got.shape != want.shape:
        print(f"{host} frame {frame}: missing or of another size")
        bad += 1
        continue
    differ = int((got != want).any(axis=2).sum())
    if differ:
        print(f"{host} frame {frame}: {differ} pixels differ, by up to {int(abs(got.astype(int) - want).max())}")
        bad += 1
sys.exit(1 if bad else 0)
PY
  then
    failures=$((failures + 1))
  else
    echo "$host: frames $first-$last equal quiltra render"
  fi
}

# The controls: centre at a quarter of the width, tiles of 50 x 40 %,
# mirrored, phase 90 degrees (0.5625 on 0..1 = -720..+720).
params() {  # WIDTH HEIGHT -> quiltra options
  echo "--tile-center $(awk "BEGIN { print $1 * 0.25 \",\" $2 * 0.5 }") --tile-width 50 --tile-height 40 --mirror-edges --phase 90"
}
ffmpeg_params="0.25|0.5|0.5|0.4|1|1|y|0.5625|n"

# ffmpeg: positional parameters. Its frei0r filter hands over rows padded to
# 64 bytes as if they were not, so only widths of a multiple of 16 pixels
# come through whole (the README says so); 112 x 74 is such a size.
for size in 320x240 112x74; do
  w=${size%x*} h=${size#*x}
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=24" -frames:v 3 -vf format=rgba \
    "plain_ff${w}_%d.png"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=24" -frames:v 3 \
    -vf "format=rgba,frei0r=filter_name=quiltra:filter_params=$ffmpeg_params" "filtered_ff${w}_%d.png"
  # shellcheck disable=SC2046
  compare "ffmpeg $size" "ff${w}_%d.png" 1 3 $(params "$w" "$h")
done

# ffmpeg checks no range: out of range values are clamped, NaN and -infinity
# (which it passes on, unlike +infinity) are the default, never a crash.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=24" -frames:v 1 -vf format=rgba \
  "plain_ffbad_%d.png"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=24" -frames:v 1 \
  -vf "format=rgba,frei0r=filter_name=quiltra:filter_params=5|-3|nan|-1e400|1|1|y|-7|n" \
  "filtered_ffbad_%d.png"
compare "ffmpeg, values out of range" "ffbad_%d.png" 1 1 --tile-center 320,0 --phase -720 \
  --mirror-edges

# MLT: parameters by name, a profile of the source's size with square pixels,
# and several render threads (real_time below -1).
cat >profile <<'PROFILE'
description=320x240 square pixels
frame_rate_num=24
frame_rate_den=1
width=320
height=240
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=4
display_aspect_den=3
colorspace=601
PROFILE
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=24" -frames:v 6 -c:v ffv1 \
  -pix_fmt bgra clip.mkv
# melt with several render threads now and then never exits on a loaded
# machine, with or without a filter (seen 3 times in 25 runs of each on two
# busy cores): a run that hangs is stopped and run again.
melt_run() {  # OUTPUT_PATTERN [FILTER ARGS...]
  local out=$1 attempt status
  shift
  for attempt in 1 2 3; do
    status=0
    timeout 60 melt -silent -profile profile avformat:clip.mkv out=5 "$@" \
      -consumer "avformat:$out" vcodec=png pix_fmt=rgba real_time=-3 >/dev/null 2>&1 || status=$?
    [ "$status" -ne 124 ] && return "$status"
    echo "melt hung (run $attempt of 3); running it again"
  done
  return 124
}
melt_run "plain_melt_%d.png"
melt_run "filtered_melt_%d.png" -filter frei0r.quiltra tile-center-x=0.25 tile-center-y=0.5 \
  tile-width=0.5 tile-height=0.4 mirror-edges=1 phase=0.5625
# shellcheck disable=SC2046
compare "melt, 3 render threads" "melt_%d.png" 1 6 $(params 320 240)

# MLT interpolates keyframes itself and hands each frame its value: the phase
# from 0 degrees at the first frame to +360 at the last (0.5 to 0.75 on
# 0..1), on 3 render threads, against quiltra's keyframes at the same frames.
melt_run "filtered_meltkeys_%d.png" -filter frei0r.quiltra "phase=0=0.5;5=0.75" \
  tile-width=0.5 tile-height=0.5
for frame in 1 2 3 4 5 6; do cp "plain_melt_$frame.png" "plain_meltkeys_$frame.png"; done
compare "melt, keyframed phase" "meltkeys_%d.png" 1 6 --tile-width 50 --tile-height 50 \
  --phase "0@1,360@6"

# Without a module the filter says so once, however many frames and render
# threads MLT asks it for; ffmpeg stops at its first frame.
QUILTRA_PLUGIN=$work/none/Quiltra.so timeout 60 melt -silent -profile profile \
  avformat:clip.mkv out=5 -filter frei0r.quiltra -consumer "avformat:nomodule_%d.png" \
  vcodec=png real_time=-3 >melt_nomodule.txt 2>&1 || true
said=$(grep -c "quiltra frei0r filter: .*none/Quiltra.so" melt_nomodule.txt || true)
if [ "$said" != 1 ]; then
  echo "melt without a module: the filter said so $said times"
  failures=$((failures + 1))
else
  echo "melt without a module: one line"
fi
if QUILTRA_PLUGIN=$work/none/Quiltra.so ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48 \
  -frames:v 2 -vf "format=rgba,frei0r=filter_name=quiltra" -f null - 2>ffmpeg_nomodule.txt ||
  [ "$(grep -c "quiltra frei0r filter: .*none/Quiltra.so" ffmpeg_nomodule.txt)" != 1 ]; then
  echo "ffmpeg without a module: went on, or the filter did not say so once:"
  cat ffmpeg_nomodule.txt
  failures=$((failures + 1))
else
  echo "ffmpeg without a module: stops, one line"
fi

# GStreamer: properties by name, booleans as words; an odd size too.
gst_run() {  # WIDTH HEIGHT OUTPUT_PATTERN [ELEMENT...]
  local width=$1 height=$2 out=$3
  shift 3
  gst-launch-1.0 -q videotestsrc pattern=smpte num-buffers=3 \
    ! "video/x-raw,format=RGBA,width=$width,height=$height,framerate=24/1" "$@" \
    ! pngenc ! multifilesink location="$out" index=1 >/dev/null
}
for size in 320x240 101x75; do
  w=${size%x*} h=${size#*x}
  gst_run "$w" "$h" "plain_gst${w}_%d.png"
  gst_run "$w" "$h" "filtered_gst${w}_%d.png" ! frei0r-filter-quiltra tile-center-x=0.25 \
    tile-center-y=0.5 tile-width=0.5 tile-height=0.4 mirror-edges=true phase=0.5625
  # shellcheck disable=SC2046
  compare "GStreamer $size" "gst${w}_%d.png" 1 3 $(params "$w" "$h")
done

# A stream whose frame size changes midway (PNGs of four sizes): every
# frame, of every size, as quiltra renders it.
sizes=(64x48 32x24 96x72 17x13)
for i in "${!sizes[@]}"; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=${sizes[$i]}" -frames:v 1 -vf format=rgba \
    "sized_$((i + 1)).png"
done
gst_sized() {  # OUTPUT_PATTERN [ELEMENT...]
  local out=$1
  shift
  gst-launch-1.0 -q multifilesrc location=sized_%d.png index=1 stop-index=4 \
    caps=image/png,framerate=1/1 ! pngdec ! videoconvert ! video/x-raw,format=RGBA "$@" \
    ! videoconvert ! video/x-raw,format=RGBA ! pngenc ! multifilesink location="$out" index=1 \
    >/dev/null
}
gst_sized "plain_gstsized_%d.png"
gst_sized "filtered_gstsized_%d.png" ! frei0r-filter-quiltra tile-width=0.5 tile-height=0.3 \
  phase=0.625
compare "GStreamer, size changing midway" "gstsized_%d.png" 1 4 --tile-width 50 \
  --tile-height 30 --phase 180

exit $((failures > 0))
