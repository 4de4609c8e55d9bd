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
here=$(cd "$(dirname "$0")" && pwd)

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

# Runs one host command; any exit but 0 (ffmpeg unloads the filter as it
# ends, and a crash then shows only here) is a failure, with the end of
# what the host said. Usage: run LABEL COMMAND...
run() {
  local label=$1 status=0
  shift
  "$@" >host_output.txt 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$label: exit $status"
    tail -n 5 host_output.txt
    failures=$((failures + 1))
    return 1
  fi
}

# Every filtered frame against quiltra's render of the unfiltered one.
# Usage: compare LABEL PLAIN_PATTERN FILTERED_PATTERN FIRST LAST [QUILTRA OPTIONS...]
compare() {
  local host=$1 plain=$2 filtered=$3 first=$4 last=$5
  shift 5
  "$quiltra" render "$plain" "expected_$filtered" --frames "$first-$last" -q "$@"
  if ! "$python" - "$host" "$filtered" "$first" "$last" <<'PY'
import sys, cv2, numpy
host, pattern, first, last = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
bad = 0
for frame in range(first, last + 1):
    got = cv2.imread(pattern % frame, cv2.IMREAD_UNCHANGED)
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

# The README's controls: centre at a quarter of the width, tiles of 50 x 40 %,
# mirrored, phase 90 degrees (0.5625 on 0..1 = -720..+720); and the defaults.
readme_options() {  # WIDTH HEIGHT -> quiltra options
  echo "--tile-center $(awk "BEGIN { print $1 * 0.25 \",\" $2 * 0.5 }") --tile-width 50 --tile-height 40 --mirror-edges --phase 90"
}
ffmpeg_readme="frei0r=filter_name=quiltra:filter_params=0.25|0.5|0.5|0.4|1|1|y|0.5625|n"
ffmpeg_defaults="frei0r=filter_name=quiltra"
melt_readme="tile-center-x=0.25 tile-center-y=0.5 tile-width=0.5 tile-height=0.4 mirror-edges=1 phase=0.5625"
gst_readme="tile-center-x=0.25 tile-center-y=0.5 tile-width=0.5 tile-height=0.4 mirror-edges=true phase=0.5625"

# ffmpeg: positional parameters. Its frei0r filter hands over rows padded to
# 64 bytes as if they were not, so only widths of a multiple of 16 pixels
# come through whole (the README says so); 112 x 74 is such a size. ffmpeg
# unloads the filter when it ends, while the renders' worker threads may
# still be about: each case runs three times.
for size in 320x240 1920x1080 112x74; do
  w=${size%x*} h=${size#*x}
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=24" -frames:v 3 -vf format=rgba \
    "plain_ff${w}_%d.png"
  for settings in defaults readme; do
    filter=ffmpeg_$settings options=()
    # shellcheck disable=SC2207
    [ "$settings" = readme ] && options=($(readme_options "$w" "$h"))
    for attempt in 1 2 3; do
      label="ffmpeg $size, $settings, run $attempt"
      out="filtered_ff${w}_${settings}_${attempt}_%d.png"
      run "$label" ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=24" -frames:v 3 \
        -vf "format=rgba,${!filter}" "$out" &&
        compare "$label" "plain_ff${w}_%d.png" "$out" 1 3 "${options[@]}"
    done
  done
done

# The command a new user types: a 1080p movie in, the filter with its
# defaults, a movie out, every frame written.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=24" -frames:v 24 -pix_fmt yuv420p \
  clip1080.mp4
for attempt in 1 2 3; do
  label="ffmpeg -i clip1080.mp4 -vf frei0r=quiltra out.mp4, run $attempt"
  if run "$label" ffmpeg -v error -y -i clip1080.mp4 -vf frei0r=quiltra out.mp4; then
    frames=$(ffprobe -v error -count_frames -select_streams v -show_entries \
      stream=nb_read_frames -of csv=p=0 out.mp4)
    if [ "$frames" != 24 ]; then
      echo "$label: $frames frames written of 24"
      failures=$((failures + 1))
    else
      echo "$label: exit 0, 24 frames"
    fi
  fi
done

# ffmpeg checks no range: out of range values are clamped, NaN and -infinity
# (which it passes on, unlike +infinity) are the default, never a crash.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=24" -frames:v 1 -vf format=rgba \
  "plain_ffbad_%d.png"
run "ffmpeg, values out of range" ffmpeg -v error -y -f lavfi \
  -i "testsrc2=size=320x240:rate=24" -frames:v 1 \
  -vf "format=rgba,frei0r=filter_name=quiltra:filter_params=5|-3|nan|-1e400|1|1|y|-7|n" \
  "filtered_ffbad_%d.png" &&
  compare "ffmpeg, values out of range" "plain_ffbad_%d.png" "filtered_ffbad_%d.png" 1 1 \
    --tile-center 320,0 --phase -720 --mirror-edges

# MLT: parameters by name, a profile of the source's size with square pixels,
# and several render threads (real_time below -1).
# shellcheck source=../support/melt_runs.sh
source "$here/../support/melt_runs.sh"
# MLT passes frames of any size whole: 101 x 75 too.
for size in 320x240 1920x1080 101x75; do
  w=${size%x*} h=${size#*x}
  melt_profile "$w" "$h"
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=24" -frames:v 6 -c:v ffv1 \
    -pix_fmt bgra "clip$w.mkv"
  melt_run "melt $size, unfiltered" "$w" "plain_melt${w}_%d.png" || continue
  # shellcheck disable=SC2046,SC2086
  melt_run "melt $size, defaults" "$w" "filtered_melt${w}_defaults_%d.png" \
    -filter frei0r.quiltra &&
    compare "melt $size, defaults, 3 render threads" "plain_melt${w}_%d.png" \
      "filtered_melt${w}_defaults_%d.png" 1 6
  # shellcheck disable=SC2046,SC2086
  melt_run "melt $size, readme" "$w" "filtered_melt${w}_readme_%d.png" \
    -filter frei0r.quiltra $melt_readme &&
    compare "melt $size, README's controls, 3 render threads" "plain_melt${w}_%d.png" \
      "filtered_melt${w}_readme_%d.png" 1 6 $(readme_options "$w" "$h")
done

# MLT interpolates keyframes itself and hands each frame its value: the phase
# from 0 degrees at the first frame to +360 at the last (0.5 to 0.75 on
# 0..1), on 3 render threads, against quiltra's keyframes at the same frames.
melt_run "melt, keyframed phase" 320 "filtered_meltkeys_%d.png" -filter frei0r.quiltra \
  "phase=0=0.5;5=0.75" tile-width=0.5 tile-height=0.5 &&
  compare "melt, keyframed phase" "plain_melt320_%d.png" "filtered_meltkeys_%d.png" 1 6 \
    --tile-width 50 --tile-height 50 --phase "0@1,360@6"

# Without a module the filter says so once, however many frames and render
# threads MLT asks it for; ffmpeg stops at its first frame.
QUILTRA_PLUGIN=$work/none/Quiltra.so timeout 60 melt -silent -profile profile_320 \
  avformat:clip320.mkv out=5 -filter frei0r.quiltra -consumer "avformat:nomodule_%d.png" \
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
gst_run() {  # LABEL WIDTH HEIGHT OUTPUT_PATTERN [ELEMENT...]
  local label=$1 width=$2 height=$3 out=$4
  shift 4
  run "$label" gst-launch-1.0 -q videotestsrc pattern=smpte num-buffers=3 \
    ! "video/x-raw,format=RGBA,width=$width,height=$height,framerate=24/1" "$@" \
    ! pngenc ! multifilesink location="$out" index=1
}
for size in 320x240 1920x1080 101x75; do
  w=${size%x*} h=${size#*x}
  gst_run "GStreamer $size, unfiltered" "$w" "$h" "plain_gst${w}_%d.png" || continue
  gst_run "GStreamer $size, defaults" "$w" "$h" "filtered_gst${w}_defaults_%d.png" \
    ! frei0r-filter-quiltra &&
    compare "GStreamer $size, defaults" "plain_gst${w}_%d.png" \
      "filtered_gst${w}_defaults_%d.png" 1 3
  # shellcheck disable=SC2046,SC2086
  gst_run "GStreamer $size, readme" "$w" "$h" "filtered_gst${w}_readme_%d.png" \
    ! frei0r-filter-quiltra $gst_readme &&
    compare "GStreamer $size, README's controls" "plain_gst${w}_%d.png" \
      "filtered_gst${w}_readme_%d.png" 1 3 $(readme_options "$w" "$h")
done

# A stream whose frame size changes midway (PNGs of four sizes): every
# frame, of every size, as quiltra renders it.
sizes=(64x48 32x24 96x72 17x13)
for i in "${!sizes[@]}"; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=${sizes[$i]}" -frames:v 1 -vf format=rgba \
    "sized_$((i + 1)).png"
done
gst_sized() {  # LABEL OUTPUT_PATTERN [ELEMENT...]
  local label=$1 out=$2
  shift 2
  run "$label" gst-launch-1.0 -q multifilesrc location=sized_%d.png index=1 stop-index=4 \
    caps=image/png,framerate=1/1 ! pngdec ! videoconvert ! video/x-raw,format=RGBA "$@" \
    ! videoconvert ! video/x-raw,format=RGBA ! pngenc ! multifilesink location="$out" index=1
}
gst_sized "GStreamer, sizes changing, unfiltered" "plain_gstsized_%d.png" &&
  gst_sized "GStreamer, sizes changing" "filtered_gstsized_%d.png" ! frei0r-filter-quiltra \
    tile-width=0.5 tile-height=0.3 phase=0.625 &&
  compare "GStreamer, size changing midway" "plain_gstsized_%d.png" "filtered_gstsized_%d.png" \
    1 4 --tile-width 50 --tile-height 30 --phase 180

echo "$failures failures"
exit $((failures > 0))
