"""The README runner's judgments: what it runs, what it leaves out, which exit
it holds a command to, and the markup it refuses, on small READMEs."""
import io
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import run_readme  # noqa: E402

Fence = "```"


def sh(*lines, marker=None):
    head = [f"<!-- {marker} -->"] if marker else []
    return "\n".join(head + [Fence + "sh", *lines, Fence, ""])


def run(tmp_path, text):
    blocks, errors = run_readme.parse(text)
    assert errors == []
    results = run_readme.run_blocks(blocks, run_readme.Session(str(tmp_path), sys.executable))
    report = io.StringIO()
    run_readme.report(blocks, results, report)
    return blocks, results, report.getvalue()


# Each case: a README, and for each command run, in order, whether it passes.
cases = {
    "cd and export hold for the commands and blocks after them": (
        sh("mkdir sub && cd sub", "export GREETING=hi") +
        "\nprose\n\n" + sh('test "$(basename "$PWD")" = sub && test "$GREETING" = hi'),
        [True, True, True]),
    "a failing command fails, and the next one still runs": (
        sh("ls no-such-file", "true"), [False, True]),
    "a pipe fails when any of its commands does": (sh("false | cat"), [False]),
    "continued lines are one command": (
        sh("test \\", "  a = a && touch joined", "test -e joined"), [True, True]),
    "comments and blank lines are not commands": (sh("# false", "", "true"), [True]),
    "a melt that says it could not load something fails, though it exits with 0": (
        sh("melt() { echo 'Failed to load \"clip.mkv\"'; }; melt", "echo Failed to load"),
        [False, True]),
    "what a command leaves running is stopped when it ends": (
        sh("sleep 30 & echo $! >pid", "sleep 0.2; ! ps -o stat= -p $(cat pid) | grep -qv Z"),
        [True, True]),
    "a block not run is left out": (sh("false", marker="not run: needs a cluster"), []),
    "an expected exit is held to": (
        sh("sh -c 'exit 3'", "true", marker="exit 3: a misspelt option"), [True, False]),
    "a python block runs in the commands' folder": (
        sh("mkdir py && cd py") + Fence + "python\nimport os\n"
        "assert os.path.basename(os.getcwd()) == 'py'\n" + Fence + "\n" +
        Fence + "python\nraise SystemExit('wrong')\n" + Fence + "\n",
        [True, True, False]),
}


@pytest.mark.parametrize("name", cases)
def test_each_command_is_judged_by_its_exit(tmp_path, name):
    text, expected = cases[name]
    _, results, report = run(tmp_path, text)
    assert [r.ok for r in results] == expected, report


def test_a_command_never_reads_the_tests_input(tmp_path):
    # A terminal's keys must not reach ffmpeg and the like, which read them.
    read_end, write_end = os.pipe()
    os.write(write_end, b"typed\n")
    os.close(write_end)
    saved = os.dup(0)
    os.dup2(read_end, 0)
    try:
        _, results, report = run(tmp_path, sh('test -z "$(cat)"'))
    finally:
        os.dup2(saved, 0)
        os.close(saved)
        os.close(read_end)
    assert [r.ok for r in results] == [True], report


def test_the_report_names_the_failed_command_its_exit_and_output(tmp_path):
    blocks, results, report = run(
        tmp_path, "# T\n\n" + sh("echo said this; exit 4") + sh("true", marker="not run: why"))
    assert "FAILED  README.md:4 (exit 4, expected exit 0): echo said this; exit 4" in report
    assert "        | said this" in report
    assert "skipped README.md:" in report and "(why): true" in report
    assert report.endswith("1 commands run, 1 failed; 1 blocks not run\n")


def test_a_hung_command_is_stopped_and_a_hung_melt_run_again(tmp_path, monkeypatch):
    monkeypatch.setattr(run_readme, "CommandTimeout", 0.5)
    _, results, report = run(tmp_path, sh("sleep 30", "melt() { sleep 30; }; melt"))
    assert [(r.status, r.attempts) for r in results] == [("timeout", 1), ("timeout", 3)], report
    assert "ran over 0.5 s" in report


@pytest.mark.parametrize("text, error", [
    (Fence + "bash\ntrue\n" + Fence + "\n", "a bash block: fence it as sh"),
    ("Run:\n\n    quiltra render a.png b.png\n", "a command in an indented block"),
    ("Run:\n\n    # the service\n    MLT_REPOSITORY=$PWD/m melt -query\n",
     "a command in an indented block"),
    (sh("true", marker="skip this"), "unknown marker <!-- skip this -->"),
    (sh("true", marker="not run:"), "unknown marker"),
])
def test_markup_that_would_leave_a_command_out_unseen_is_an_error(text, error):
    _, errors = run_readme.parse(text)
    assert len(errors) == 1 and error in errors[0], errors


def test_syntax_and_output_may_stay_indented():
    _, errors = run_readme.parse("Keys:\n\n    VALUE@FRAME[:hold]\n\n    submitted job 9\n")
    assert errors == []
