"""The README's tour runs as written: its code block, unchanged, in a fresh
process against the installed module and the simulated headband."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import solvane_sdk

README = Path(__file__).resolve().parents[2] / "README.md"
INSTALLED = os.path.dirname(os.path.abspath(solvane_sdk.__file__))


def tour_code():
    text = README.read_text(encoding="utf-8")
    section = text[text.index("\n## A tour\n"):]
    section = section[:section.index("\n## ", 1)]
    blocks = re.findall(r"```python\n(.*?)```", section, re.DOTALL)
    assert len(blocks) == 1, "the tour is one code block"
    return blocks[0]


def test_readme_tour_runs_as_written(tmp_path):
    script = tmp_path / "tour.py"
    script.write_text(tour_code(), encoding="utf-8")
    env = dict(os.environ, PYTHONPATH=INSTALLED, PYTHONFAULTHANDLER="1")
    try:
        done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                              env=env, cwd=tmp_path, timeout=60)
    except subprocess.TimeoutExpired as e:
        pytest.fail(f"the tour still runs after 60 s\n{e.stdout}\n{e.stderr}", pytrace=False)
    assert done.returncode == 0, f"{done.stdout}\n{done.stderr}"
    assert "Traceback" not in done.stderr, done.stderr
    lines = done.stdout.splitlines()
    # The steps the README promises, in their order; the headband streams
    # EEG, IMU and PPG together, in that order within each step.
    expected = ["connection: Connected", "device: {", "25 EEG samples, the first ",
                "10 IMU samples at 50 Hz", "PPG report, heart rate 60 bpm",
                "upload: completed 100%", "uploaded as resource ", "connection: Disconnected"]
    found = [next((i for i, line in enumerate(lines) if step in line), None) for step in expected]
    assert None not in found and found == sorted(found), done.stdout
