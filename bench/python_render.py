"""quiltra.render in Python against the reference host on the same 4K frame.

Usage: python3 bench/python_render.py BUILD_DIR [--rounds N] [--runs R]

A 1920 x 1080 RGBA layer into a 3840 x 2160 output with 25 % tiles, all
cores: bench_frame's integer-periodic case against quiltra.render with a
fresh output array and with out=, in rounds whose order turns, so that a
busy machine slows every side alike. Prints the medians and the ratios.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

CONTROLS = dict(tile_width=25, tile_height=25, output_width=200, output_height=200,
                tile_center=(960, 540))


def timed(fn, runs):
    fn()  # warm: the module's first frame, the pages of the output
    samples = []
    for _ in range(runs):
        t0 = time.perf_counter()
        frame = fn()
        samples.append((time.perf_counter() - t0) * 1000.0)
        del frame  # freed after the clock stops, as bench_frame frees its frame
    return statistics.median(samples)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--runs", type=int, default=9)
    a = parser.parse_args()
    sys.path.insert(0, os.path.join(a.build, "lib", "python"))
    import quiltra

    rng = np.random.default_rng(7)
    layer = rng.integers(0, 256, (1080, 1920, 4), dtype=np.uint8)
    effect = quiltra.Effect()
    out = np.empty((2160, 3840, 4), np.uint8)
    frame = [os.path.join(a.build, "bin", "bench_frame"), "integer-periodic", "--threads", "0",
             "--runs", str(a.runs)]
    sides = {
        "C++ host": lambda: json.loads(
            subprocess.run(frame, check=True, capture_output=True, text=True).stdout)["median_ms"],
        "Python": lambda: timed(lambda: effect.render(layer, **CONTROLS), a.runs),
    }
    try:
        effect.render(layer, out=out, **CONTROLS)
        sides["Python, out="] = lambda: timed(
            lambda: effect.render(layer, out=out, **CONTROLS), a.runs)
    except TypeError:
        pass  # a module without out=
    times = {name: [] for name in sides}
    for r in range(a.rounds):
        order = list(sides)
        order = order[r % len(order):] + order[:r % len(order)]
        for name in order:
            times[name].append(sides[name]())
    host = statistics.median(times["C++ host"])
    print("%d cores, load %s, medians of %d rounds of %d renders" % (
        os.cpu_count(), " ".join("%.1f" % x for x in os.getloadavg()), a.rounds, a.runs))
    for name, values in times.items():
        ms = statistics.median(values)
        print("%-14s %7.2f ms  %.2f x" % (name, ms, ms / host))


if __name__ == "__main__":
    main()
