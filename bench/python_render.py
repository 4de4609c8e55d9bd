"""quiltra.render in Python against the reference host on the same 4K frame.

Usage: python3 bench/python_render.py BUILD_DIR [--rounds N] [--runs R]

A 1920 x 1080 layer of opaque noise into a 3840 x 2160 output with 25 %
tiles, on every core the process may use (pin it with taskset): bench_frame's
integer-periodic case, fed the very layer bytes Python renders, with a new
output each frame and with the output of the one before (--reuse), against
quiltra.render returning a new array and filling out=. Each side's figure
is the median of R renders; the sides take turns in rounds whose order
turns, so that a busy machine slows every side alike, and each side's
result is the median of its rounds. Prints the figures, the ratios to the
C++ host and the goal rows, and writes them as the "Python" section of
bench/RESULTS.md (--out), leaving the other sections as they stand.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

from results_section import write_section

CONTROLS = dict(tile_width=25, tile_height=25, output_width=200, output_height=200,
                tile_center=(960, 540))
GOAL = 1.1  # Python at most this many times the C++ host
MARK_BEGIN = "<!-- python: written by bench/python_render.py -->"
MARK_END = "<!-- end of python -->"


def timed(fn, runs):
    fn()  # warm: the module's first frame, the pages of the output
    samples = []
    for _ in range(runs):
        t0 = time.perf_counter()
        frame = fn()
        samples.append((time.perf_counter() - t0) * 1000.0)
        del frame  # freed after the clock stops, as bench_frame frees its frame
    return statistics.median(samples)


def load():
    return " ".join("%.1f" % x for x in os.getloadavg())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=25)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "RESULTS.md"))
    a = parser.parse_args()
    sys.path.insert(0, os.path.join(a.build, "lib", "python"))
    import quiltra

    rng = np.random.default_rng(7)
    layer = rng.integers(0, 256, (1080, 1920, 4), dtype=np.uint8)
    layer[..., 3] = 255  # opaque, as bench_frame's own noise: no side composites more
    layer_file = tempfile.NamedTemporaryFile(prefix="python_render_", suffix=".rgba")
    layer_file.write(layer.tobytes())
    layer_file.flush()
    effect = quiltra.Effect()
    out = np.empty((2160, 3840, 4), np.uint8)

    def host(*extra):
        command = [os.path.join(a.build, "bin", "bench_frame"), "integer-periodic", "--threads",
                   "0", "--runs", str(a.runs), "--layer", layer_file.name, *extra]
        return json.loads(subprocess.run(command, check=True, capture_output=True,
                                         text=True).stdout)["median_ms"]

    # Each Python side follows a C++ one, which leaves the caches to it alike.
    sides = {
        "C++ host": host,
        "Python": lambda: timed(lambda: effect.render(layer, **CONTROLS), a.runs),
        "C++ host, reuse": lambda: host("--reuse"),
        "Python, out=": lambda: timed(lambda: effect.render(layer, out=out, **CONTROLS), a.runs),
    }
    # The same pixels on both sides, or the figures compare different work.
    frame = effect.render(layer, **CONTROLS)[0]
    effect.render(layer, out=out, **CONTROLS)
    if not np.array_equal(frame, out):
        sys.exit("out= and a new array differ")
    del frame

    before = load()
    started = time.monotonic()
    times = {name: [] for name in sides}
    for r in range(a.rounds):
        order = list(sides)
        order = order[r % len(order):] + order[:r % len(order)]
        for name in order:
            times[name].append(sides[name]())
    after = load()
    cores = len(os.sched_getaffinity(0))
    lines = [MARK_BEGIN, "## Python", "",
             "`bench/python_render.py`: %d cores (of %d), load average before %s, after %s; "
             "medians of %d rounds of %d renders (%.0f s)."
             % (cores, os.cpu_count(), before, after, a.rounds, a.runs,
                time.monotonic() - started), "",
             "| side | ms | to the C++ host | rounds, ms |", "|---|---|---|---|"]
    medians = {name: statistics.median(values) for name, values in times.items()}
    base = medians["C++ host"]
    for name, ms in medians.items():
        lines.append("| %s | %.2f | %.2f x | %.2f-%.2f |"
                     % (name, ms, ms / base, min(times[name]), max(times[name])))
    lines += ["", "| target | figure | verdict |", "|---|---|---|"]
    for name, peer in [("Python", "C++ host"), ("Python, out=", "C++ host"),
                       ("Python, out=", "C++ host, reuse")]:
        ratio = medians[name] / medians[peer]
        what = {"Python": "quiltra.render (new array)", "Python, out=": "quiltra.render(out=)"}[name]
        peer_text = "the C++ host" + (" drawing into its last output" if "reuse" in peer
                                      else " (new output)")
        lines.append("| integer-periodic 4K, %d cores: %s <= %.1f x %s | %.2f x (%.2f / %.2f ms) | %s |"
                     % (cores, what, GOAL, peer_text, ratio, medians[name], medians[peer],
                        "met" if ratio <= GOAL else "**missed**"))
    lines += ["", MARK_END]
    section = "\n".join(lines) + "\n"
    write_section(a.out, MARK_BEGIN, MARK_END, section)
    print(section)


if __name__ == "__main__":
    main()
