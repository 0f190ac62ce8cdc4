import os
import shutil
import subprocess
import sys
import textwrap

import pytest


def run_python(source, timeout=60):
    """Runs `source` in a fresh interpreter; returns the CompletedProcess.
    A child still running after `timeout` fails the test with its threads'
    stacks (when gdb is at hand), so that a hang says where it hangs."""
    env = dict(os.environ, PYTHONFAULTHANDLER="1")
    child = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(source)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
    )
    try:
        stdout, stderr = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        stacks = _native_stacks(child.pid)
        child.kill()
        stdout, stderr = child.communicate()
        pytest.fail(f"still running after {timeout} s\n--- stderr\n{stderr[-3000:]}\n"
                    f"--- stacks\n{stacks}", pytrace=False)
    return subprocess.CompletedProcess(child.args, child.returncode, stdout, stderr)


def _native_stacks(pid):
    gdb = shutil.which("gdb")
    if not gdb:
        return "(no gdb)"
    dump = subprocess.run([gdb, "-p", str(pid), "-batch", "-ex", "thread apply all bt 25"],
                          capture_output=True, text=True, timeout=120)
    return dump.stdout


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
