#!/usr/bin/env python3
"""Runs the README's commands as written, in order, and checks each exit code.

Every ```sh block is run, one command at a time (a line, with its
backslash-continued lines), each in a bash of its own with `pipefail`; the
folder it ends in and the variables it exports carry over to the next
command, so `cd` and `export` hold as they would in a terminal. Every
```python block is run as a script with the Python given. Both start in a
scratch folder that looks like the source tree after a build (`scripts/`,
`examples/` and `build/` linked into it), so the README's own first block,
`scripts/make-examples try`, makes the inputs the rest use.

An HTML comment on the line before a fence changes what is done with it:
  <!-- not run: REASON -->   the block is left out, and REASON reported
  <!-- exit N: REASON -->    each of its commands must exit with N
Any other comment there, a shell block fenced as bash, shell or console,
and a command indented as a code block outside a fence are errors, so that
no example is left out unseen.

Usage: run_readme.py README SOURCE_DIR BUILD_DIR PYTHON [--keep DIR]
Exit 0 when every command exits as it should, 1 otherwise, 77 (skipped)
when a program the README's commands start is missing.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

# A command that runs longer is stopped and counts as failed.
CommandTimeout = 60
# melt with several render threads now and then never exits on a loaded
# machine (tests/support/melt_runs.sh): a melt that hangs is run again.
MeltAttempts = 3
# melt exits with 0 whatever it could not load: what it says then fails it.
MeltComplaints = re.compile(r"^.*(Failed to load|No metadata for).*$", re.MULTILINE)
# The lines of a failed command's output shown.
OutputTail = 30

# Fence languages that are shell under another name: fence them as sh.
OtherShellLanguages = {"bash", "shell", "console", "shell-session", "zsh"}
# What an indented code block outside a fence must not start with.
CommandWords = re.compile(
    r"(build/bin/)?quiltra |ffmpeg |ffplay |melt |gst-launch-1.0 |[A-Z_]+=\S* |export |"
    r"mkdir |make |apt-get |scripts/|python3 |sbatch ")
Marker = re.compile(r"^<!--\s*(.*?)\s*-->$")
NotRun = re.compile(r"^not run:\s*(\S.*)$")
ExpectExit = re.compile(r"^exit (\d+):\s*(\S.*)$")

# Programs the README's commands start (scripts/install-deps --test installs them).
Programs = ["ffmpeg", "ffprobe", "ffplay", "melt", "gst-launch-1.0"]


@dataclass
class Block:
    line: int                   # the fence's line in the README, from 1
    language: str               # "sh" or "python"
    text: str
    skip: str = ""              # why it is not run, if it is not
    exit_code: int = 0
    commands: list = field(default_factory=list)  # (line, command) of an sh block


@dataclass
class Result:
    line: int
    command: str
    expected: int
    status: object = None       # exit code, or "timeout"
    seconds: float = 0.0
    output: str = ""
    attempts: int = 1
    complaint: str = ""         # what a melt that exited with 0 said went wrong

    @property
    def ok(self):
        return self.status == self.expected and not self.complaint


def split_commands(text, first_line):
    """The commands of a shell block: (line, command), a command's lines ended
    by a backslash kept with it as written, for bash to join."""
    commands, pending, start = [], [], 0
    for number, raw in enumerate(text.split("\n"), first_line):
        line = raw.rstrip()
        if not pending and (not line.strip() or line.lstrip().startswith("#")):
            continue
        if not pending:
            start = number
        pending.append(line)
        if not line.endswith("\\"):
            commands.append((start, "\n".join(pending).strip()))
            pending = []
    if pending:
        commands.append((start, "\n".join(pending).strip()))
    return commands


def one_line(command):
    """A command as the report shows it: continuation lines joined."""
    return re.sub(r"\s*\\\n\s*", " ", command)


def parse(readme_text):
    """The README's sh and python blocks, and the errors of its markup."""
    blocks, errors = [], []
    lines = readme_text.split("\n")
    i, previous_blank, indented = 0, True, False
    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        fence = re.match(r"^(\s*)(`{3,}|~{3,})\s*([\w+-]*)", line)
        if fence:
            indent, marks, language = fence.group(1), fence.group(2), fence.group(3).lower()
            body, j = [], i + 1
            while j < len(lines) and not lines[j].strip().startswith(marks):
                text = lines[j]
                body.append(text[len(indent):] if text.startswith(indent) else text.lstrip())
                j += 1
            where = i + 1
            marker = ""
            k = i - 1
            while k >= 0 and not lines[k].strip():
                k -= 1
            if k >= 0 and Marker.match(lines[k].strip()):
                marker = Marker.match(lines[k].strip()).group(1)
            if language in OtherShellLanguages:
                errors.append(f"README.md:{where}: a {language} block: fence it as sh")
            elif language in ("sh", "python"):
                block = Block(where, language, "\n".join(body))
                if marker:
                    skip, expect = NotRun.match(marker), ExpectExit.match(marker)
                    if skip:
                        block.skip = skip.group(1)
                    elif expect:
                        block.exit_code = int(expect.group(1))
                    else:
                        errors.append(f"README.md:{where}: unknown marker <!-- {marker} -->; "
                                      "write <!-- not run: REASON --> or <!-- exit N: REASON -->")
                if language == "sh":
                    block.commands = split_commands(block.text, where + 1)
                blocks.append(block)
            i, previous_blank, indented = j + 1, False, False
            continue
        # An indented code block: lines of four or more spaces after a blank one.
        indented = line.startswith("    ") and (previous_blank or indented)
        if indented and CommandWords.match(stripped):
            errors.append(f"README.md:{i + 1}: a command in an indented block, which is not "
                          f"run: fence it as sh (or mark it not run): {stripped}")
        previous_blank = not stripped
        i += 1
    return blocks, errors


def scratch_root(root, source_dir, build_dir):
    """A folder that looks like the source tree after a build, as the README assumes."""
    for name, target in (("scripts", os.path.join(source_dir, "scripts")),
                         ("examples", os.path.join(source_dir, "examples")),
                         ("build", build_dir)):
        os.symlink(os.path.abspath(target), os.path.join(root, name))


def clean_environment(root):
    """This environment without what would choose the module or the adapters'
    folders behind the README's back: it sets what it needs itself."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("FREI0R_PATH", "MLT_REPOSITORY", "QUILTRA_PLUGIN", "PYTHONPATH",
                        "GST_PLUGIN_PATH", "BUILD_DIR")}
    # GStreamer caches its plug-in scan; a private registry sees this build's filter.
    env["GST_REGISTRY"] = os.path.join(root, ".gst-registry.bin")
    # No display: ffplay plays to nowhere.
    env["SDL_VIDEODRIVER"] = "dummy"
    env["SDL_AUDIODRIVER"] = "dummy"
    return env


def run_process(argv, cwd, env, log_path):
    """Runs argv in a process group of its own, which is ended with it; its exit
    code, or "timeout"."""
    with open(log_path, "wb") as log:
        process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            status = process.wait(timeout=CommandTimeout)
        except subprocess.TimeoutExpired:
            status = "timeout"
        # Nothing a command started outlives it (a server sent to the background).
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        return status


# Runs one command, then writes where it ended and what it exported.
Wrapper = 'eval "$1"; status=$?; pwd >"$2/cwd"; env -0 >"$2/env"; exit $status'


class Session:
    """The commands' shared state: the folder they are in and their environment."""

    def __init__(self, root, python):
        self.cwd = root
        self.env = clean_environment(root)
        self.python = python
        self.state = os.path.join(root, ".readme-test")
        os.makedirs(self.state)

    def run_sh(self, command):
        for name in ("cwd", "env"):
            path = os.path.join(self.state, name)
            if os.path.exists(path):
                os.remove(path)
        status = run_process(["bash", "-o", "pipefail", "-c", Wrapper, "bash", command,
                              self.state], self.cwd, self.env, os.path.join(self.state, "log"))
        try:
            with open(os.path.join(self.state, "cwd")) as f:
                self.cwd = f.read().rstrip("\n")
            with open(os.path.join(self.state, "env"), "rb") as f:
                pairs = [entry.split(b"=", 1) for entry in f.read().split(b"\0") if b"=" in entry]
            self.env = {k.decode(): v.decode() for k, v in pairs
                        if k not in (b"_", b"SHLVL", b"OLDPWD")}
        except FileNotFoundError:
            pass  # killed, or it ran `exit`: the state stays as it was
        return status

    def run_python(self, text, line):
        script = os.path.join(self.state, f"block_{line}.py")
        with open(script, "w") as f:
            f.write(text)
        return run_process([self.python, script], self.cwd, self.env,
                           os.path.join(self.state, "log"))

    def output(self):
        with open(os.path.join(self.state, "log"), "rb") as f:
            return f.read().decode(errors="replace")


def run_blocks(blocks, session):
    """Runs every block not marked otherwise, in order: a Result per command."""
    results = []
    for block in blocks:
        if block.skip:
            continue
        items = block.commands if block.language == "sh" else [(block.line, None)]
        for line, command in items:
            result = Result(line, command or "(the python block)", block.exit_code)
            melt = command is not None and re.search(r"\bmelt\b", command) is not None
            started = time.monotonic()
            while True:
                if command is None:
                    result.status = session.run_python(block.text, line)
                else:
                    result.status = session.run_sh(command)
                result.output = session.output()
                if result.status != "timeout" or not melt or result.attempts == MeltAttempts:
                    break
                result.attempts += 1
            result.seconds = time.monotonic() - started
            said = MeltComplaints.search(result.output) if melt else None
            if said:
                result.complaint = said.group(0).strip()
            results.append(result)
    return results


def report(blocks, results, out=sys.stdout):
    """Says what was run and what was left out; the number of failures."""
    for block in blocks:
        if block.skip:
            first = block.commands[0][1] if block.commands else block.text.split("\n")[0]
            print(f"skipped README.md:{block.line} ({block.skip}): {one_line(first)}", file=out)
    failures = 0
    for r in results:
        attempts = f", {r.attempts} runs (melt hung)" if r.attempts > 1 else ""
        if r.ok:
            print(f"ok      README.md:{r.line} ({r.seconds:.1f} s{attempts}): {one_line(r.command)}",
                  file=out)
            continue
        failures += 1
        said = "ran over " + str(CommandTimeout) + " s" if r.status == "timeout" else \
            f"exit {r.status}"
        if r.complaint:
            said += f" but melt said {r.complaint!r}"
        print(f"FAILED  README.md:{r.line} ({said}, expected exit {r.expected}{attempts}): "
              f"{one_line(r.command)}", file=out)
        tail = r.output.rstrip("\n").split("\n")[-OutputTail:]
        for text in tail:
            print("        | " + text, file=out)
    skipped = sum(1 for b in blocks if b.skip)
    print(f"{len(results)} commands run, {failures} failed; {skipped} blocks not run", file=out)
    return failures


def main(argv):
    keep = None
    if "--keep" in argv:
        at = argv.index("--keep")
        keep = argv[at + 1]
        argv = argv[:at] + argv[at + 2:]
    if len(argv) != 5:
        print(next(p for p in __doc__.split("\n\n") if p.startswith("Usage:")), file=sys.stderr)
        return 2
    readme, source_dir, build_dir, python = argv[1:]
    missing = [p for p in Programs if not shutil.which(p)]
    if subprocess.run([python, "-c", "import cv2, numpy"], capture_output=True).returncode:
        missing.append("python3-opencv")
    if missing:
        print(f"skipped: {' '.join(missing)} not installed (scripts/install-deps --test installs them)")
        return 77
    with open(readme) as f:
        blocks, errors = parse(f.read())
    for error in errors:
        print(error)
    root = keep or tempfile.mkdtemp(prefix="readme-test-")
    if keep:
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
    try:
        scratch_root(root, source_dir, build_dir)
        results = run_blocks(blocks, Session(root, python))
        failures = report(blocks, results)
    finally:
        if not keep:
            shutil.rmtree(root, ignore_errors=True)
    if not results:
        print("no command found to run: is the README's markup what this test reads?")
        return 1
    return 1 if failures or errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
