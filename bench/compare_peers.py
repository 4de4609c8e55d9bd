"""Quiltra against its peers, one interleaved run; writes RESULTS.md.

Run through bench/compare-peers, which installs and builds what this needs.
Every figure is a median over rounds; in each round every tool runs once,
in an order that turns from round to round. The in-process peers draw from
the same layer bytes as bench_frame; the whole commands making the same
tiling (vips embed, ImageMagick's tile fill) write the same format at the
same compression.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import cv2
import numpy as np

LAYER_W, LAYER_H = 1920, 1080
OUT_W, OUT_H = 3840, 2160
# The fractional case: tiles of 481.344 x 270.648 with tile (0, 0) at
# (1679.628, 945.376); the integer case: 480 x 270 at (1680, 945).
FRAC_TILE = (481.344, 270.648)
FRAC_ORIGIN = (1679.628, 945.376)
INT_TILE = (480, 270)
INT_ORIGIN = (1680, 945)
FRAC_CONTROLS = ["--tile-width", "25.07", "--tile-height", "25.06",
                 "--tile-center", "960.3,540.7", "--output-width", "200",
                 "--output-height", "200"]


def median(values):
    return statistics.median(values)


def pin_one_core():
    core = sorted(os.sched_getaffinity(0))[-1]
    return core


class Timer:
    """Runs a callable several times and gives its median in ms."""

    def __init__(self, runs):
        self.runs = runs

    def __call__(self, fn):
        fn()  # warm
        samples = []
        for _ in range(self.runs):
            t0 = time.perf_counter()
            fn()
            samples.append((time.perf_counter() - t0) * 1000.0)
        return median(samples)


def make_layer():
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:LAYER_H, 0:LAYER_W]
    img = np.dstack([x * 255 // (LAYER_W - 1), y * 255 // (LAYER_H - 1),
                     (x + y) % 256, np.full_like(x, 255)]).astype(np.uint8)
    return cv2.add(img, rng.integers(0, 20, img.shape, dtype=np.uint8))


def noise_layer():
    """bench_frame's layer (bench/refhost/noise_image.h), byte for byte: opaque
    xorshift noise in ARGB order, so that both sides of an in-process
    comparison draw from the same bytes."""
    out = np.empty(LAYER_W * LAYER_H * 4, np.uint8)
    s = 0x9E3779B9
    mask = 0xFFFFFFFF
    for i in range(0, out.size, 4):
        s ^= (s << 13) & mask
        s ^= s >> 17
        s ^= (s << 5) & mask
        out[i] = 255
        out[i + 1] = s & 255
        out[i + 2] = (s >> 8) & 255
        out[i + 3] = (s >> 16) & 255
    return out.reshape(LAYER_H, LAYER_W, 4)


def opencv_cases(layer):
    """In-process peers: the same tilings drawn by OpenCV."""
    def integer(border):
        def run():
            tile = cv2.resize(layer, INT_TILE, interpolation=cv2.INTER_AREA)
            left, top = INT_ORIGIN
            cv2.copyMakeBorder(tile, top, OUT_H - top - INT_TILE[1], left,
                               OUT_W - left - INT_TILE[0], border)
        return run

    def fractional(border):
        w, h = int(FRAC_TILE[0]), int(FRAC_TILE[1])
        m = np.float32([[FRAC_TILE[0] / w, 0, FRAC_ORIGIN[0]],
                        [0, FRAC_TILE[1] / h, FRAC_ORIGIN[1]]])

        def run():
            tile = cv2.resize(layer, (w, h), interpolation=cv2.INTER_AREA)
            cv2.warpAffine(tile, m, (OUT_W, OUT_H), flags=cv2.INTER_LINEAR,
                           borderMode=border)
        return run

    return {
        "integer-periodic": ("resize + copyMakeBorder", integer(cv2.BORDER_WRAP)),
        "integer-mirror": ("resize + copyMakeBorder", integer(cv2.BORDER_REFLECT)),
        "fractional-periodic": ("warpAffine", fractional(cv2.BORDER_WRAP)),
        "fractional-mirror": ("warpAffine", fractional(cv2.BORDER_REFLECT)),
    }


def bench_frame(build, case, threads, runs, core=None, memory=False, reuse=False):
    cmd = [os.path.join(build, "bin", "bench_frame"), case]
    cmd += ["--memory"] if memory else ["--threads", str(threads), "--runs", str(runs)]
    cmd += ["--reuse"] if reuse else []
    if core is not None:
        cmd = ["taskset", "-c", str(core)] + cmd
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def in_process(build, rounds, runs):
    layer = noise_layer()
    peers = opencv_cases(layer)
    core = pin_one_core()
    everything = os.sched_getaffinity(0)
    timer = Timer(runs)
    results = {c: {"q1": [], "qN": [], "p1": [], "pN": []} for c in peers}
    blur = {c: {"1": [], "N": []} for c in
            ["integer-periodic-blur", "integer-mirror-blur", "fractional-periodic-blur",
             "fractional-mirror-blur"]}
    copies = {"memcpy": [], "memset": []}
    # The same frames drawn into the output of the frame before, as a
    # sequence is rendered.
    reused = {c: {"q1": [], "qN": []} for c in peers}
    src = np.ones(OUT_W * OUT_H * 4, np.uint8)
    dst = np.empty_like(src)
    def one_core(fn):
        os.sched_setaffinity(0, {core})
        cv2.setNumThreads(1)
        try:
            return timer(fn)
        finally:
            os.sched_setaffinity(0, everything)
            cv2.setNumThreads(-1)

    def all_cores(fn):
        cv2.setNumThreads(-1)
        return timer(fn)

    # OpenCV's threads start with the affinity they find: start them on all
    # cores, before any step pins this process to one.
    for _, fn in peers.values():
        all_cores(fn)
    for r in range(rounds):
        order = list(peers)
        order = order[r % len(order):] + order[:r % len(order)]
        for case in order:
            steps = [
                ("q1", lambda: bench_frame(build, case, 1, runs, core)["median_ms"]),
                ("qN", lambda: bench_frame(build, case, 0, runs)["median_ms"]),
                ("p1", lambda: one_core(peers[case][1])),
                ("pN", lambda: all_cores(peers[case][1])),
            ]
            if r % 2:
                steps.reverse()
            for key, step in steps:
                results[case][key].append(step())
            reused[case]["q1"].append(
                bench_frame(build, case, 1, runs, core, reuse=True)["median_ms"])
            reused[case]["qN"].append(bench_frame(build, case, 0, runs, reuse=True)["median_ms"])
        for case in blur:
            blur[case]["1"].append(bench_frame(build, case, 1, runs, core)["median_ms"])
            blur[case]["N"].append(bench_frame(build, case, 0, runs)["median_ms"])
        os.sched_setaffinity(0, {core})
        copies["memcpy"].append(timer(lambda: np.copyto(dst, src)))
        copies["memset"].append(timer(lambda: dst.fill(0)))
        os.sched_setaffinity(0, everything)

    return results, blur, copies, reused, {c: peers[c][0] for c in peers}


CURVE_THREADS = [1, 2, 4, 8, 15]


def speed_up_curves(build, rounds, runs):
    """One frame on 1, 2, 4, 8 and 15 cores (taskset to as many), medians."""
    cores = sorted(os.sched_getaffinity(0))
    ms = {}
    for _ in range(rounds):
        for case in ["fractional-mirror-blur", "integer-periodic"]:
            for n in CURVE_THREADS:
                if n > len(cores):
                    continue
                pinned = ",".join(str(c) for c in cores[:n])
                cmd = ["taskset", "-c", pinned, os.path.join(build, "bin", "bench_frame"), case,
                       "--threads", str(n), "--runs", str(runs), "--reuse"]
                out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
                ms.setdefault(case, {}).setdefault(n, []).append(
                    json.loads(out)["median_ms"])
    return {c: {n: median(v) for n, v in d.items()} for c, d in ms.items()}


def load():
    return " ".join("%.2f" % v for v in os.getloadavg())


def whole_commands(build, rounds, layer_png, tmp):
    q = os.path.join(build, "bin", "quiltra")
    settings = {"png": "png:1", "tif": "tiff:lzw", "exr": "exr:piz"}

    def commands(ext):
        out = os.path.join(tmp, "out.%s" % ext)
        c = {"quiltra render": [q, "render", "-q", layer_png, out, "--compression",
                                settings[ext]] + FRAC_CONTROLS}
        oiio = ["oiiotool", layer_png, "--resize", "%dx%d" % (OUT_W, OUT_H)]
        if ext == "png":
            c["vips resize"] = ["vips", "resize", layer_png, out + "[compression=1,filter=all]",
                                "2"]
            c["oiiotool --resize"] = oiio + ["--attrib", "png:compressionLevel", "1", "-o", out]
            c["convert -resize"] = [IMAGEMAGICK, layer_png, "-resize", "%dx%d!" % (OUT_W, OUT_H),
                                    "-depth", "8"] + IM_PNG + [out]
        elif ext == "tif":
            c["vips resize"] = ["vips", "resize", layer_png, out + "[compression=lzw]", "2"]
            c["oiiotool --resize"] = oiio + ["--compression", "lzw", "-o", out]
            c["convert -resize"] = [IMAGEMAGICK, layer_png, "-resize", "%dx%d!" % (OUT_W, OUT_H),
                                    "-depth", "8", "-compress", "LZW", out]
        else:  # neither vips nor this ImageMagick writes EXR
            c["oiiotool --resize"] = oiio + ["-d", "half", "--compression", "piz", "-o", out]
        return c

    times = {}
    for r in range(rounds):
        for ext in ["png", "tif", "exr"]:
            cmds = list(commands(ext).items())
            cmds = cmds[r % len(cmds):] + cmds[:r % len(cmds)]
            for name, cmd in cmds:
                t0 = time.perf_counter()
                subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                times.setdefault(ext, {}).setdefault(name, []).append(
                    (time.perf_counter() - t0) * 1000.0)
    return times


# ImageMagick itself: `convert` on PATH is a wrapper script that costs a
# shell. PNG as quiltra writes it: zlib level 1, libpng's adaptive filter,
# 8-bit RGBA.
IMAGEMAGICK = "/usr/bin/convert-im6.q16"
IM_PNG = ["-define", "png:compression-level=1", "-define", "png:compression-filter=5",
          "-define", "png:color-type=6"]
# The integer tilings: 480 x 270 tiles (25 %) of the layer with tile (0, 0)
# at INT_ORIGIN in a 3840 x 2160 output (200 %), repeated or mirrored.
INT_CONTROLS = ["--tile-width", "25", "--tile-height", "25", "--output-width", "200",
                "--output-height", "200"]


def same_tiling_commands(build, layer_png, tmp, mirror, ext):
    """quiltra and its peers making the same tiling into the same format:
    PNG at quiltra's compression, or TIFF uncompressed."""
    q = os.path.join(build, "bin", "quiltra")
    out = os.path.join(tmp, "tiled.%s" % ext)
    tw, th = INT_TILE
    left, top = INT_ORIGIN
    quiltra = [q, "render", "-q", layer_png, out, "--compression",
               "png:1" if ext == "png" else "tiff:none"] + INT_CONTROLS
    if mirror:
        quiltra.append("--mirror-edges")
    # vips: the tile made, then embedded with its extension repeating or
    # mirroring it all around.
    tile_v = os.path.join(tmp, "tile.v")
    saved = out + ("[compression=1,filter=all]" if ext == "png" else "[compression=none]")
    vips = "vips resize %s %s %r && vips embed %s '%s' %d %d %d %d --extend %s" % (
        layer_png, tile_v, tw / LAYER_W, tile_v, saved, left, top, OUT_W, OUT_H,
        "mirror" if mirror else "repeat")
    # ImageMagick: the tile (a 2 x 2 block of it, flopped and flipped, for
    # mirroring) filled over a canvas from its corner, cropped to put tile
    # (0, 0) at the origin.
    period_w, period_h = (2 * tw, 2 * th) if mirror else (tw, th)
    crop_x, crop_y = -left % period_w, -top % period_h
    im = [IMAGEMAGICK, layer_png, "-resize", "%dx%d!" % INT_TILE, "-write", "mpr:t", "+delete"]
    if mirror:
        im += ["(", "mpr:t", "(", "mpr:t", "-flop", ")", "+append", ")",
               "(", "+clone", "-flip", ")", "-append", "-write", "mpr:t", "+delete"]
    im += ["-size", "%dx%d" % (OUT_W + crop_x, OUT_H + crop_y), "tile:mpr:t",
           "-crop", "%dx%d+%d+%d" % (OUT_W, OUT_H, crop_x, crop_y), "+repage", "-depth", "8"]
    im += IM_PNG if ext == "png" else ["-compress", "None"]
    im.append(out)
    return {"quiltra render": quiltra, "vips resize + embed": ["sh", "-c", vips],
            "convert tile:": im}


SAME_TILING_CASES = [(mirror, ext) for mirror in (False, True) for ext in ("png", "tif")]


def same_tiling(build, rounds, layer_png, tmp):
    """Whole commands making the same tiling, interleaved; medians in ms by case."""
    times = {}
    for r in range(rounds):
        for mirror, ext in SAME_TILING_CASES:
            cmds = list(same_tiling_commands(build, layer_png, tmp, mirror, ext).items())
            if r == 0:
                for _, cmd in cmds:  # warm
                    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
            cmds = cmds[r % len(cmds):] + cmds[:r % len(cmds)]
            for name, cmd in cmds:
                t0 = time.perf_counter()
                subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                times.setdefault((mirror, ext), {}).setdefault(name, []).append(
                    (time.perf_counter() - t0) * 1000.0)
    return {case: {name: median(v) for name, v in tools.items()}
            for case, tools in times.items()}


def same_tiling_lines(measured):
    lines = ["", "## Whole commands making the same tiling, ms", "",
             "The layer as PNG into 3840 x 2160 with 480 x 270 tiles (25 %%), tile (0, 0) at "
             "(%d, %d), repeated or mirrored: `quiltra render`; `vips resize` then `vips embed "
             "--extend repeat|mirror`; ImageMagick's `tile:` fill (%s) of the tile or of its "
             "mirrored 2 x 2 block. PNG as quiltra writes it (zlib level 1, adaptive filter, "
             "8-bit RGBA) on every side, or TIFF uncompressed. The limits are those set "
             "earlier against a plain resize." % (INT_ORIGIN[0], INT_ORIGIN[1], IMAGEMAGICK), "",
             "| tiling | format | quiltra | vips | ImageMagick | against vips (<= 1.0 x) "
             "| against ImageMagick (<= 0.5 x) |", "|---|---|---|---|---|---|---|"]
    for (mirror, ext), t in measured.items():
        q, v, im = t["quiltra render"], t["vips resize + embed"], t["convert tile:"]
        lines.append("| %s | %s | %.0f | %.0f | %.0f | %.2f x, %s | %.2f x, %s |" % (
            "mirrored" if mirror else "periodic", ext.upper(), q, v, im, q / v,
            verdict(q / v <= 1.0), q / im, verdict(q / im <= 0.5)))
    return lines


def sequences(build, rounds, layer_png, tmp):
    q = os.path.join(build, "bin", "quiltra")
    frames = 16
    fps = {}
    for r in range(rounds):
        for jobs in [1, 2, 4, 8]:
            folder = os.path.join(tmp, "seq%d" % jobs)
            shutil.rmtree(folder, ignore_errors=True)
            t0 = time.perf_counter()
            subprocess.run([q, "render", "-q", layer_png, os.path.join(folder, "f_####.png"),
                            "--frames", "0-%d" % (frames - 1), "--jobs", str(jobs),
                            "--phase", "0@0,360@%d" % (frames - 1)] + FRAC_CONTROLS,
                           check=True)
            fps.setdefault(jobs, []).append(frames / (time.perf_counter() - t0))
    return fps


def tile_walk(build):
    out = subprocess.run([os.path.join(build, "bin", "bench_tile_walk"),
                          "--benchmark_format=json", "--benchmark_min_time=0.2"],
                         check=True, capture_output=True, text=True).stdout
    return {b["name"]: b["per_tile"] * 1e9 for b in json.loads(out)["benchmarks"]
            if "per_tile" in b}


# ffmpeg filtering a 10 s 1080p clip with our frei0r filter, against its own
# filter graph making the same mirrored 3 x 3 tiling (the centre tile a
# third of the frame, its neighbours mirrored). ffmpeg calls a frei0r filter
# on one thread, so the filter's time is the frame's. The floor is what any
# frei0r filter costs before it draws: decoding and the RGBA conversion.
FREI0R_TILING = ("frei0r=filter_name=quiltra:filter_params="
                 "0.5|0.5|0.3333333333|0.3333333333|1|1|y|0.5|n")
GRAPH_TILING = (
    "[0:v]scale=640:360:flags=area,split=4[n][h][v][b];"
    "[h]hflip,split=2[h1][h2];[v]vflip,split=2[v1][v2];[b]hflip,vflip,split=4[b1][b2][b3][b4];"
    "[b1][v1][b2]hstack=3[top];[h1][n][h2]hstack=3[mid];[b3][v2][b4]hstack=3[bottom];"
    "[top][mid][bottom]vstack=3")


def frei0r_against_graph(build, rounds, tmp):
    clip = os.path.join(tmp, "clip10.mp4")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=25", "-t", "10", "-c:v", "libx264",
                    "-crf", "18", "-pix_fmt", "yuv420p", clip], check=True)
    env = dict(os.environ, FREI0R_PATH=os.path.join(build, "lib", "frei0r-1"))
    base = ["ffmpeg", "-loglevel", "error", "-y", "-i", clip, "-an"]
    tools = {"frei0r": base + ["-vf", "format=rgba," + FREI0R_TILING, "-f", "null", "-"],
             "graph": base + ["-filter_complex", GRAPH_TILING, "-f", "null", "-"],
             "floor": base + ["-vf", "format=rgba", "-f", "null", "-"]}
    for command in tools.values():  # warm
        subprocess.run(command, check=True, env=env)
    times = {name: [] for name in tools}
    for r in range(rounds):
        names = list(tools)[r % len(tools):] + list(tools)[:r % len(tools)]
        for name in names:
            t0 = time.perf_counter()
            subprocess.run(tools[name], check=True, env=env)
            times[name].append(time.perf_counter() - t0)
    return {name: median(t) for name, t in times.items()}


def verdict(ok):
    return "met" if ok else "**missed**"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    cores = os.cpu_count()
    tmp = tempfile.mkdtemp(prefix="quiltra-bench-")
    try:
        layer_png = os.path.join(tmp, "layer.png")
        cv2.imwrite(layer_png, make_layer())
        load_before = load()
        print("speed-up curves ...", flush=True)
        curves = speed_up_curves(a.build, a.rounds, a.runs)
        print("in-process frames ...", flush=True)
        frames, blur, copies, reused, peer_names = in_process(a.build, a.rounds, a.runs)
        print("one-pixel tiles, memory, tile walk ...", flush=True)
        core = pin_one_core()
        pixel = median([bench_frame(a.build, "pixel-tiles", 1, 1, core)["median_ms"]
                        for _ in range(3)])
        memory = {c: bench_frame(a.build, c, 0, 1, memory=True)
                  for c in ["fractional-periodic", "fractional-mirror", "integer-mirror",
                            "fractional-mirror-blur"]}
        walk = tile_walk(a.build)
        print("whole commands ...", flush=True)
        commands = whole_commands(a.build, a.rounds, layer_png, tmp)
        print("whole commands, the same tiling ...", flush=True)
        tiled = same_tiling(a.build, a.rounds, layer_png, tmp)
        print("sequences ...", flush=True)
        seq = sequences(a.build, max(2, a.rounds // 2), layer_png, tmp)
        print("ffmpeg with the frei0r filter ...", flush=True)
        filtered = frei0r_against_graph(a.build, a.rounds, tmp)
        load_after = load()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    m = {c: {k: median(v) for k, v in d.items()} for c, d in frames.items()}
    b = {c: {k: median(v) for k, v in d.items()} for c, d in blur.items()}
    copy = {k: median(v) for k, v in copies.items()}
    mr = {c: {k: median(v) for k, v in d.items()} for c, d in reused.items()}
    lines = ["# Benchmark results", "",
             "Written by `bench/compare-peers` on a machine with %d cores; medians of %d "
             "interleaved rounds (ST = one pinned core with each tool's threads at 1, "
             "MT = all cores). Inputs are made in code: a 1920 x 1080 RGBA layer into a "
             "3840 x 2160 output with 25 %% tiles; the fractional case has tiles of "
             "481.344 x 270.648 at (1679.628, 945.376)." % (cores, a.rounds), "",
             "Load average (1, 5, 15 min) before: %s; after: %s." % (load_before, load_after),
             "", "## One frame on every core", "",
             "Each frame drawn into the output of the one before (`bench_frame --reuse`), "
             "on as many cores as threads (taskset).", "",
             "| frame | " + " | ".join("%d" % n for n in CURVE_THREADS) + " |",
             "|---|" + "---|" * len(CURVE_THREADS)]
    for c, d in curves.items():
        lines.append("| %s, ms | " % c + " | ".join(
            "%.1f" % d[n] if n in d else "-" for n in CURVE_THREADS) + " |")
        lines.append("| %s, speed-up | " % c + " | ".join(
            "%.2f x" % (d[1] / d[n]) if n in d else "-" for n in CURVE_THREADS) + " |")
    lines += ["",
             "## One frame in-process, ms", "",
             "| case | Quiltra ST | Quiltra MT | peer | peer ST | peer MT | ratio ST | ratio MT |",
             "|---|---|---|---|---|---|---|---|"]
    for c, v in m.items():
        lines.append("| %s | %.1f | %.1f | OpenCV %s | %.1f | %.1f | %.2f | %.2f |" % (
            c, v["q1"], v["qN"], peer_names[c], v["p1"], v["pN"], v["q1"] / v["p1"],
            v["qN"] / v["pN"]))
    lines += ["", "memcpy of one 4K frame on one core: %.2f ms; memset: %.2f ms." % (
        copy["memcpy"], copy["memset"]), "", "## Targets", "",
        "| target | figure | verdict |", "|---|---|---|"]

    def row(target, figure, ok):
        lines.append("| %s | %s | %s |" % (target, figure, verdict(ok)))

    blurred = curves.get("fractional-mirror-blur", {})
    for n in [2, 4, 8]:
        if n in blurred:
            s = blurred[1] / blurred[n]
            row("fractional-mirror-blur on %d cores >= %.1f x one core" % (n, 0.8 * n),
                "%.2f x" % s, s >= 0.8 * n)
    if 15 in blurred:
        s = blurred[1] / blurred[15]
        row("fractional-mirror-blur on 15 cores >= 10 x one core", "%.2f x" % s, s >= 10)
    for c in ["integer-periodic", "integer-mirror"]:
        for label, v in [("new output", m[c]), ("output reused", mr[c])]:
            rc = v["qN"] / copy["memcpy"]
            row("%s, MT (%s) <= 1.0 x a one-core memcpy of the output" % (c, label),
                "%.2f x (%.2f ms)" % (rc, v["qN"]), rc <= 1.0)
            r1 = v["q1"] / m[c]["p1"]
            row("%s, ST (%s) <= 1.0 x resize + copyMakeBorder ST" % (c, label),
                "%.2f x" % r1, r1 <= 1.0)
    for c in ["fractional-periodic", "fractional-mirror"]:
        for label, v in [("new output", m[c]), ("output reused", mr[c])]:
            rN = v["qN"] / m[c]["pN"]
            row("%s, MT (%s) <= 0.25 x warpAffine MT" % (c, label), "%.2f x" % rN, rN <= 0.25)
    for c in ["fractional-periodic", "fractional-mirror"]:
        r1, rN = m[c]["q1"] / m[c]["p1"], m[c]["qN"] / m[c]["pN"]
        row("%s, MT <= 0.3 x warpAffine MT" % c, "%.2f x" % rN, rN <= 0.3)
        row("%s, ST <= 0.25 x warpAffine ST" % c, "%.2f x" % r1, r1 <= 0.25)
    for c in ["integer-periodic", "integer-mirror"]:
        r1, rN = m[c]["q1"] / m[c]["p1"], m[c]["qN"] / m[c]["pN"]
        row("%s, MT <= 1.0 x resize + copyMakeBorder MT" % c, "%.2f x" % rN, rN <= 1.0)
        row("%s, ST <= 2 x resize + copyMakeBorder ST" % c, "%.2f x" % r1, r1 <= 2.0)
        rc = m[c]["qN"] / copy["memcpy"]
        row("%s, MT <= 5 x a one-core memcpy of the output" % c, "%.2f x" % rc, rc <= 5.0)
    for c, v in b.items():
        base = c[: -len("-blur")]
        r1, rN = v["1"] / m[base]["q1"], v["N"] / m[base]["qN"]
        row("%s (180 degrees, 17 matrices) <= 5 x unblurred, ST" % base, "%.2f x (%.1f ms)" %
            (r1, v["1"]), r1 <= 5)
        row("%s (180 degrees, 17 matrices) <= 5 x unblurred, MT" % base, "%.2f x (%.1f ms)" %
            (rN, v["N"]), rN <= 5)
    ns = pixel * 1e6 / (4096 * 4096)
    row("1-pixel tiles over 4096 x 4096, one core, <= 30 ns a tile", "%.1f ns (%.0f ms)" %
        (ns, pixel), ns <= 30)
    for ext, tools in commands.items():
        t = {k: median(v) for k, v in tools.items()}
        qt = t["quiltra render"]
        for peer, limit in [("vips resize", 1.0), ("oiiotool --resize", 0.5),
                            ("convert -resize", 0.5)]:
            if peer in t:
                r = qt / t[peer]
                row("quiltra render, %s, <= %.1f x %s" % (ext.upper(), limit, peer),
                    "%.2f x (%.0f / %.0f ms)" % (r, qt, t[peer]), r <= limit)
            else:
                lines.append("| quiltra render, %s, against %s | no %s writer | - |" % (
                    ext.upper(), peer, ext.upper()))
    one = median(seq[1])
    for jobs in [2, 4, 8]:
        s = median(seq[jobs]) / one
        row("--jobs %d >= %.1f x the frames a second of --jobs 1" % (jobs, 0.8 * jobs),
            "%.2f x (%.2f against %.2f frames/s)" % (s, median(seq[jobs]), one),
            s >= 0.8 * jobs)
    for c, v in memory.items():
        limit = 1.1 * (v["input_mib"] + v["output_mib"] + 4 * v["tile_mib"]) + 8
        row("%s peak memory <= 1.1 x (input + output + 4 tiles) + 8 MiB" % c,
            "%.1f MiB, limit %.1f" % (v["peak_mib"], limit), v["peak_mib"] <= limit)
    ratio = filtered["frei0r"] / filtered["graph"]
    row("ffmpeg -vf frei0r (mirrored 3 x 3, 10 s 1080p) <= 1.2 x ffmpeg's own filter graph, wall",
        "%.2f x (%.2f / %.2f s; decoding and RGBA alone %.2f s)"
        % (ratio, filtered["frei0r"], filtered["graph"], filtered["floor"]), ratio <= 1.2)
    for name, per in walk.items():
        row("tile walk %s <= 5 ns a stepped tile" % name, "%.2f ns" % per, per <= 5)
    lines += same_tiling_lines(tiled)
    # The sections other scripts write (bench/startup.py's start-up,
    # bench/video_pipeline.py's movie job, bench/python_render.py's) are kept as they stand.
    kept = ""
    if os.path.exists(a.out):
        old = open(a.out).read()
        begins = [b for b in (old.find("<!-- start-up:"), old.find("<!-- movie job:"),
                              old.find("<!-- python:")) if b >= 0]
        if begins:
            kept = "\n" + old[min(begins):]
    with open(a.out, "w") as f:
        f.write("\n".join(lines) + "\n" + kept)
    print("\n".join(lines))


if __name__ == "__main__":
    main()
