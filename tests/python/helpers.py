import os
import subprocess
import sys
import textwrap

import pytest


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


def refused(sdk, call, error):
    """Calls `call`, which must raise `error`, and checks that it took no
    message id: the builders on either side of it get consecutive ids.
    Returns the exception's text."""
    before, _ = sdk.get_battery_status()
    with pytest.raises(error) as raised:
        call()
    after, _ = sdk.get_battery_status()
    assert after == before + 1, "a refused call takes no message id"
    assert type(raised.value) is error
    return str(raised.value)
