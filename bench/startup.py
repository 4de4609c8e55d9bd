"""How long a quiltra command takes to start, against vips and ffmpeg in
the same run; writes the "Start-up" section of RESULTS.md.

Usage: python3 bench/startup.py BUILD_DIR [--before OTHER_QUILTRA] [--out RESULTS.md]
"""
import argparse
import json
import os
import subprocess
import tempfile

from results_section import write_section

MARK_BEGIN = "<!-- start-up: written by bench/startup.py -->"
MARK_END = "<!-- end of start-up -->"


def hyperfine(commands, work):
    out = os.path.join(work, "times.json")
    subprocess.run(["hyperfine", "-N", "-w", "5", "-r", "40", "--export-json", out,
                    *[c for _, c in commands]], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, cwd=work)
    with open(out) as f:
        results = json.load(f)["results"]
    return {name: r["median"] * 1000 for (name, _), r in zip(commands, results)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--before", help="another quiltra to measure beside this one")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "RESULTS.md"))
    a = parser.parse_args()
    quiltra = os.path.abspath(os.path.join(a.build, "bin", "quiltra"))
    with tempfile.TemporaryDirectory() as work:
        still = os.path.join(work, "in64.png")
        clip = os.path.join(work, "clip.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=64x64", "-frames:v", "1", still], check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=1920x1080:rate=24", "-t", "2", "-pix_fmt", "yuv420p",
                        clip], check=True)
        programs = [("quiltra", quiltra)]
        if a.before:
            programs.append(("before", os.path.abspath(a.before)))
        jobs = [
            ("--version", "{q} --version", "vips --version"),
            ("help", "{q} --help", None),
            ("info", "{q} info", None),
            ("64 x 64 PNG render", "{q} render in64.png q.png --tile-width 50 --tile-height 50",
             "vips resize in64.png v.png 0.5"),
            ("movie render, first frame (1080p H.264 to PNG)",
             "{q} render clip.mp4 q1.png --frames 0",
             "ffmpeg -v error -y -i clip.mp4 -frames:v 1 f1.png"),
        ]
        commands = []
        for name, ours, peer in jobs:
            for label, program in programs:
                commands.append(((name, label), ours.format(q=program)))
            if peer:
                commands.append(((name, "peer"), peer))
        times = hyperfine(commands, work)
    lines = [MARK_BEGIN, "## Start-up", "",
             "Medians of 40 runs after 5 warm-ups (hyperfine -N), all in one run, ms."
             " A PNG render opens no back-end; a movie render opens the movie back-end.", "",
             "| command | quiltra | %speer | peer's time | quiltra / peer |"
             % ("quiltra before | " if a.before else ""),
             "|---|---|%s---|---|---|" % ("---|" if a.before else "")]
    for name, ours, peer in jobs:
        row = "| %s | %.1f | " % (name, times[(name, "quiltra")])
        if a.before:
            row += "%.1f | " % times[(name, "before")]
        if peer:
            row += "`%s` | %.1f | %.2f |" % (peer, times[(name, "peer")],
                                         times[(name, "quiltra")] / times[(name, "peer")])
        else:
            row += "`%s` | %.1f | %.2f |" % ("vips --version", times[("--version", "peer")],
                                           times[(name, "quiltra")] / times[("--version", "peer")])
        lines.append(row)
    lines += ["", MARK_END]
    section = "\n".join(lines) + "\n"
    write_section(a.out, MARK_BEGIN, MARK_END, section)
    print(section)


if __name__ == "__main__":
    main()
