import os
import subprocess
import sys
import textwrap


def run_python(source, timeout=60):
    """Runs `source` in a fresh interpreter; returns the CompletedProcess."""
    env = dict(os.environ, PYTHONFAULTHANDLER="1")
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(source)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=env,
    )
