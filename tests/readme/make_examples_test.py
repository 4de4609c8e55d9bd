"""scripts/make-examples against the folders a user names: one of the user's
own that holds an examples/ or a clip of the same name is refused and left
as it was; a folder it made, with a space in its path, is made again."""
import os
import subprocess

import pytest

Script = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "make-examples")


def make_examples(folder):
    return subprocess.run([Script, str(folder)], capture_output=True, text=True,
                          env=dict(os.environ), timeout=120)


@pytest.mark.parametrize("name", ["examples/notes.txt", "clip.mp4", "profile"])
def test_a_folder_of_the_users_own_is_refused_and_left_alone(tmp_path, name):
    folder = tmp_path / "project"
    (folder / name).parent.mkdir(parents=True, exist_ok=True)
    (folder / name).write_text("the user's")
    run = make_examples(folder)
    assert run.returncode == 2, run.stderr
    assert run.stderr.count("\n") == 1, run.stderr
    assert "did not make it; name another folder" in run.stderr
    assert (folder / name).read_text() == "the user's"
    assert sorted(p.name for p in folder.iterdir()) == [name.split("/")[0]]


def test_a_folder_it_made_is_made_again(tmp_path):
    folder = tmp_path / "with space" / "try"
    for _ in range(2):
        run = make_examples(folder)
        assert run.returncode == 0, run.stderr
    assert (folder / "examples").is_dir() and (folder / "clip.mkv").is_file()
