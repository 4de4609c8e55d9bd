"""One marked section of bench/RESULTS.md, written in place.

Each benchmark script owns the lines between its two markers; a rerun
replaces them and leaves every other section as it stands."""
import os
import re


def write_section(path, begin, end, section):
    text = open(path).read() if os.path.exists(path) else ""
    pattern = re.compile(re.escape(begin) + ".*?" + re.escape(end) + "\n", re.S)
    text = pattern.sub(lambda _: section, text) if pattern.search(text) else text + "\n" + section
    with open(path, "w") as f:
        f.write(text)
