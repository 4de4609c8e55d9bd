# melt as the host tests run it; sourced by them. Each counts a failure in
# the caller's $failures and says what melt said.

# An MLT profile of a frame size with square pixels, at 24 fps.
melt_profile() {  # WIDTH HEIGHT -> profile_WIDTH
  cat >"profile_$1" <<PROFILE
description=$1x$2 square pixels
frame_rate_num=24
frame_rate_den=1
width=$1
height=$2
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=$1
display_aspect_den=$2
colorspace=601
PROFILE
}

# melt with several render threads now and then never exits on a loaded
# machine, with or without a filter (seen 3 times in 25 runs of each on two
# busy cores), and once on two busy cores it exited 0 having written no
# frame of an unfiltered clip: a run that hangs, or that leaves no
# $melt_expect when one is set, is run again, up to three times. Any other
# exit but 0 is a failure. What melt said is in melt_output.txt.
melt_retrying() {  # LABEL MELT_ARGS...
  local label=$1 attempt status
  shift
  for attempt in 1 2 3; do
    status=0
    [ -n "${melt_expect:-}" ] && rm -f "$melt_expect"
    timeout 60 melt -silent "$@" >melt_output.txt 2>&1 || status=$?
    if [ "$status" -eq 124 ]; then
      echo "$label: melt hung (run $attempt of 3); running it again"
    elif [ "$status" -eq 0 ] && [ -n "${melt_expect:-}" ] && [ ! -e "$melt_expect" ]; then
      echo "$label: melt wrote no $melt_expect (run $attempt of 3); running it again"
      status=1
    else
      break
    fi
  done
  if [ "$status" -ne 0 ]; then
    echo "$label: exit $status"
    tail -n 5 melt_output.txt
    failures=$((failures + 1))
    return 1
  fi
}

# Frames 1..6 of clipWIDTH.mkv through the filter, on 3 render threads, as
# RGBA PNG files.
melt_run() {  # LABEL WIDTH OUTPUT_PATTERN [FILTER ARGS...]
  local label=$1 width=$2 out=$3
  shift 3
  melt_expect=${out/\%d/1} melt_retrying "$label" -profile "profile_$width" \
    "avformat:clip$width.mkv" out=5 "$@" -consumer "avformat:$out" vcodec=png pix_fmt=rgba \
    real_time=-3
}

# Frames 1..6 of a project file, the same way.
melt_project_run() {  # LABEL PROJECT OUTPUT_PATTERN
  melt_expect=${3/\%d/1} melt_retrying "$1" "$2" in=0 out=5 -consumer "avformat:$3" \
    vcodec=png pix_fmt=rgba real_time=-3
}
