"""Movie in, movie out: quiltra's pipeline against its two halves.

Run through bench/video-pipeline, which builds what this needs. In each
round, in an order that turns from round to round, it times
  ffmpeg     decoding the clip and encoding it again with quiltra's default
             .mp4 settings (libx264, CRF 18, 4:2:0, a key frame a second),
  memory     quiltra rendering the same frames from one image in memory to
             raw frames in /dev/null (no decoding, no encoding),
  pipeline   quiltra reading the clip and writing an .mp4,
  rendered   ffmpeg as above on the pipeline's own output: tiled, mirrored and
             blurred frames cost the encoder more than the clip's own,
all on every core with the README's demo controls, and reports medians and
the pipeline's time over the slower half, with the clip's own encoding and
with the rendered frames' encoding. Then it measures the pipeline's
peak memory on a 10 s and a 60 s clip: it must not grow with the length.
Last, ffmpeg filtering the 10 s clip with our frei0r filter against ffmpeg's
own filter graph making the same mirrored 3 x 3 tiling (each to the null
muxer): ffmpeg calls a frei0r filter on one thread, so the filter's speed
is the frame's.

Then the movie job of issue 29, in rounds of its own: `quiltra render
clip.mp4 out.mp4` with 3 x 3 mirrored tiles against ffmpeg's filter graph
making the same tiling (hflip, vflip, hstack, vstack) with the same encoder
settings; the same two without the encoder, each writing raw ARGB frames
in NUT to /dev/null; ffmpeg with our frei0r filter doing the same; and
ffmpeg decoding alone, the floor. Wall time, CPU time and peak memory of
each whole command, medians, and the goals met or missed, go to the
"Movie job" section of RESULTS.md (--out).
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time

from results_section import write_section

FPS = 24
SIZE = "1920x1080"


def controls(frames):
    last = frames - 1
    return ["--tile-width", "33", "--tile-height", "33", "--mirror-edges",
            "--phase", f"0@0,360@{last}",
            "--tile-center", f"960,540@0;1200,700@{last}",
            "--shutter-angle", "180", "-q"]


def run(command, env=None):
    """Runs a command; returns (seconds, peak resident MB, minor page faults, CPU seconds)."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               env=env)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    errors = process.stderr.read().decode()
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"failed: {' '.join(command)}\n{errors}")
    return seconds, usage.ru_maxrss / 1024, usage.ru_minflt, usage.ru_utime + usage.ru_stime


# The centre tile a third of the frame at its centre, its neighbours
# mirrored: frei0r's parameters, and ffmpeg's filters drawing the same.
FREI0R_TILING = "frei0r=filter_name=quiltra:filter_params=0.5|0.5|0.3333333333|0.3333333333|1|1|y|0.5|n"
GRAPH_TILING = (
    "[0:v]scale=640:360:flags=area,split=4[n][h][v][b];"
    "[h]hflip,split=2[h1][h2];[v]vflip,split=2[v1][v2];[b]hflip,vflip,split=4[b1][b2][b3][b4];"
    "[b1][v1][b2]hstack=3[top];[h1][n][h2]hstack=3[mid];[b3][v2][b4]hstack=3[bottom];"
    "[top][mid][bottom]vstack=3")


def frei0r_against_graph(build, clip, rounds):
    env = dict(os.environ, FREI0R_PATH=os.path.join(build, "lib", "frei0r-1"))
    base = ["ffmpeg", "-loglevel", "error", "-y", "-i", clip, "-an"]
    tools = {"frei0r": base + ["-vf", "format=rgba," + FREI0R_TILING, "-f", "null", "-"],
             "graph": base + ["-filter_complex", GRAPH_TILING, "-f", "null", "-"]}
    times = {name: [] for name in tools}
    for name, command in tools.items():  # warm
        subprocess.run(command, check=True, env=env)
    for round_number in range(rounds):
        names = list(tools)[round_number % 2:] + list(tools)[:round_number % 2]
        for name in names:
            start = time.monotonic()
            subprocess.run(tools[name], check=True, env=env)
            times[name].append(time.monotonic() - start)
    return {name: statistics.median(t) for name, t in times.items()}


# The movie job of issue 29: quiltra's options for the tiling GRAPH_TILING
# draws (the centre tile a third of the frame, its neighbours mirrored).
MIRRORED_3X3 = ["--tile-width", "33.333333333333336", "--tile-height", "33.333333333333336",
                "--mirror-edges", "-q"]
# quiltra's .mp4 settings, given to ffmpeg: libx264 at CRF 18, 4:2:0, a key
# frame a second, threads as libx264 chooses them (the same for both).
X264 = ["-c:v", "libx264", "-crf", "18", "-g", str(FPS), "-pix_fmt", "yuv420p"]
RAW_NUT = ["-c:v", "rawvideo", "-f", "nut", "-"]  # quiltra's NUT: raw ARGB frames
MARK_BEGIN = "<!-- movie job: written by bench/video_pipeline.py -->"
MARK_END = "<!-- end of movie job -->"
# Goals: (what, the tool, its peer, the measure (0 wall, 1 CPU, 2 peak memory), limit).
MOVIE_GOALS = [
    ("movie job, wall", "quiltra", "graph", 0, 1.0),
    ("movie job, CPU", "quiltra", "graph", 1, 1.0),
    ("movie job, peak memory", "quiltra", "graph", 2, 1.2),
    ("without the encoder, CPU", "quiltra raw", "graph raw", 1, 1.2),
]


def movie_job_commands(build, clip, work):
    quiltra = os.path.join(build, "bin", "quiltra")
    ffmpeg = ["ffmpeg", "-loglevel", "error", "-y", "-i", clip, "-an"]
    return {
        "quiltra": [quiltra, "render", clip, os.path.join(work, "job.mp4")] + MIRRORED_3X3,
        "graph": ffmpeg + ["-filter_complex", GRAPH_TILING] + X264
        + [os.path.join(work, "graph.mp4")],
        # Without the encoder: raw ARGB frames in NUT, to /dev/null.
        "quiltra raw": [quiltra, "render", clip, "-"] + MIRRORED_3X3,
        "graph raw": ffmpeg + ["-filter_complex", GRAPH_TILING, "-pix_fmt", "argb"] + RAW_NUT,
        "frei0r raw": ffmpeg + ["-vf", "format=rgba," + FREI0R_TILING] + RAW_NUT,
        "graph null": ffmpeg + ["-filter_complex", GRAPH_TILING, "-f", "null", "-"],
        "decoding alone": ffmpeg + ["-f", "null", "-"],
    }


def movie_job(build, clip, work, rounds):
    """Interleaved rounds of the movie job's commands: medians of (wall s, CPU s, peak MiB)."""
    env = dict(os.environ, FREI0R_PATH=os.path.join(build, "lib", "frei0r-1"))
    tools = movie_job_commands(build, clip, work)
    names = list(tools)
    samples = {name: [] for name in names}
    for name in names:  # warm
        run(tools[name], env)
    for round_number in range(rounds):
        order = names[round_number % len(names):] + names[:round_number % len(names)]
        for name in order:
            seconds, peak, _, used = run(tools[name], env)
            samples[name].append((seconds, used, peak))
    return {name: tuple(statistics.median(s[i] for s in samples[name]) for i in range(3))
            for name in names}


def movie_job_section(measured, rounds, load_before, load_after):
    lines = [MARK_BEGIN, "## Movie job", "",
             "Written by `bench/video-pipeline` on a machine with %d cores; medians of %d "
             "interleaved rounds of whole commands on 10 s of %s at %d fps (ffmpeg's testsrc2, "
             "H.264 CRF 18). quiltra renders 3 x 3 mirrored tiles (%s); ffmpeg's filter graph "
             "makes the same tiling from a 640 x 360 area-scaled tile with hflip, vflip, hstack "
             "and vstack; our frei0r filter runs in ffmpeg with the same tiling. Encoded: libx264 "
             "CRF 18, 4:2:0, a key frame a second, on both sides. Raw: ARGB frames (RGBA for "
             "frei0r) in NUT to /dev/null. CPU is user + system time of the whole process tree."
             % (os.cpu_count(), rounds, SIZE, FPS, " ".join(MIRRORED_3X3[:-1])), "",
             "Load average (1, 5, 15 min) before: %s; after: %s." % (load_before, load_after), "",
             "| command | wall, s | CPU, s | peak memory, MiB |", "|---|---|---|---|"]
    for name, (wall, cpu, peak) in measured.items():
        lines.append("| %s | %.2f | %.2f | %.0f |" % (name, wall, cpu, peak))
    floor = measured["decoding alone"]
    lines += ["", "| goal | figure | verdict |", "|---|---|---|"]
    for what, tool, peer, measure, limit in MOVIE_GOALS:
        ratio = measured[tool][measure] / measured[peer][measure]
        lines.append("| %s, %s against %s <= %.1f x | %.2f x (%.2f / %.2f) | %s |" % (
            what, tool, peer, limit, ratio, measured[tool][measure], measured[peer][measure],
            "met" if ratio <= limit else "**missed**"))
    for tool in ["quiltra raw", "graph raw", "frei0r raw"]:
        lines.append("| %s over decoding alone, CPU | %.2f x | - |" % (
            tool, measured[tool][1] / floor[1]))
    lines += ["", MARK_END]
    return "\n".join(lines) + "\n"


def load():
    return " ".join("%.2f" % v for v in os.getloadavg())


def make_clip(path, seconds):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", f"testsrc2=size={SIZE}:rate={FPS}", "-t", str(seconds),
                    "-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p", path], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "RESULTS.md"))
    parser.add_argument("--movie-job-only", action="store_true",
                        help="only the movie job against ffmpeg's filter graph")
    args = parser.parse_args()
    quiltra = os.path.join(args.build, "bin", "quiltra")

    with tempfile.TemporaryDirectory(prefix="quiltra-video-bench-") as work:
        clip10 = os.path.join(work, "clip10.mp4")
        clip60 = os.path.join(work, "clip60.mp4")
        still = os.path.join(work, "still.png")
        make_clip(clip10, 10)
        load_before = load()
        measured = movie_job(args.build, clip10, work, args.rounds)
        section = movie_job_section(measured, args.rounds, load_before, load())
        write_section(args.out, MARK_BEGIN, MARK_END, section)
        print(section)
        if args.movie_job_only:
            return
        make_clip(clip60, 60)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", clip10, "-frames:v", "1",
                        still], check=True)
        frames = 10 * FPS
        def transcode(clip):
            return ["ffmpeg", "-loglevel", "error", "-y", "-i", clip, "-an",
                    "-c:v", "libx264", "-crf", "18", "-g", str(FPS), "-pix_fmt", "yuv420p",
                    os.path.join(work, "ffmpeg.mp4")]

        rendered = os.path.join(work, "rendered.mp4")
        run([quiltra, "render", clip10, rendered] + controls(frames))
        tools = {
            "ffmpeg": transcode(clip10),
            "rendered": transcode(rendered),
            # Raw ARGB frames in NUT to /dev/null: the null muxer writes
            # no file, which quiltra refuses for a movie.
            "memory": [quiltra, "render", still, "-",
                       "--frames", f"0-{frames - 1}"] + controls(frames),
            "pipeline": [quiltra, "render", clip10, os.path.join(work, "out.mp4")]
            + controls(frames),
        }
        names = list(tools)
        samples = {name: [] for name in names}
        faults = {name: [] for name in names}
        cpu = {name: [] for name in names}
        for name in names:  # warm the caches once
            run(tools[name])
        for round_number in range(args.rounds):
            order = names[round_number % len(names):] + names[:round_number % len(names)]
            for name in order:
                seconds, _, minor, used = run(tools[name])
                samples[name].append(seconds)
                faults[name].append(minor)
                cpu[name].append(used)

        median = {name: statistics.median(samples[name]) for name in names}
        print(f"10 s of {SIZE} at {FPS} fps, {args.rounds} rounds, {os.cpu_count()} cores, "
              f"load {os.getloadavg()[0]:.1f}")
        for name in names:
            print(f"  {name:9} {median[name]:6.2f} s  (min {min(samples[name]):.2f}, "
                  f"max {max(samples[name]):.2f})  "
                  f"{statistics.median(cpu[name]):6.1f} CPU s  "
                  f"{statistics.median(faults[name]) / frames:6.0f} page faults a frame")
        slower = max(median["ffmpeg"], median["memory"])
        print(f"  pipeline / ffmpeg alone:  {median['pipeline'] / median['ffmpeg']:.2f}")
        print(f"  pipeline / memory alone:  {median['pipeline'] / median['memory']:.2f}")
        print(f"  pipeline / the slower:    {median['pipeline'] / slower:.2f}  (target 1.3)")
        slower = max(median["rendered"], median["memory"])
        print(f"  pipeline / the slower, encoding the rendered frames: "
              f"{median['pipeline'] / slower:.2f}")

        filtered = frei0r_against_graph(args.build, clip10, args.rounds)
        ratio = filtered["frei0r"] / filtered["graph"]
        print(f"  ffmpeg -vf frei0r (mirrored 3 x 3): {filtered['frei0r']:.2f} s; its own filter "
              f"graph: {filtered['graph']:.2f} s; {ratio:.2f} x (target 1.2)")

        for seconds, clip in ((10, clip10), (60, clip60)):
            frames = seconds * FPS
            _, peak, _, _ = run([quiltra, "render", clip, os.path.join(work, "long.mp4")]
                             + controls(frames))
            print(f"  peak memory, {seconds:2} s clip: {peak:6.0f} MB")


if __name__ == "__main__":
    main()
