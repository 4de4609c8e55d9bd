#!/usr/bin/env bash
# bench_frame's --threads N holds: the most threads that worked at once, as
# the benchmark reports them, are N at most, and --threads 1 is one thread.
# A single-thread timing taken on several would pass for a fast one.
# Usage: bench_frame_threads_test.sh BENCH_FRAME
set -euo pipefail
bench=$1
for threads in 1 2 3; do
  line=$("$bench" integer-periodic --threads "$threads" --runs 1)
  most=$(sed -n 's/.*"most_threads": \([0-9][0-9]*\).*/\1/p' <<<"$line")
  if [[ -z $most || $most -gt $threads ]]; then
    echo "--threads $threads: $line" >&2
    exit 1
  fi
done
