import ast
import asyncio
import functools
import itertools
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap
import threading

import pytest

import solvane_sdk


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


# The frame builders' refusal of a request whose payload outgrows one frame;
# group 1 is the payload size.
TOO_LARGE_TEXT = re.compile(r"request too large for one frame: (\d+) bytes of payload, "
                            r"the limit is 65535")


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


async def until(condition, what="condition"):
    # Bounded wait for an event delivered on another thread; no test relies
    # on how long it takes.
    for _ in range(2000):
        if condition():
            return
        await asyncio.sleep(0.005)
    raise AssertionError(f"{what} did not happen")


_addresses = itertools.count(0xC0FFEE100001)


def next_address():
    """A headband address no other test in this process has used."""
    return next(_addresses)


class Recorder:
    def __init__(self, sdk):
        self.events = []
        self.lock = threading.Lock()
        sdk.set_connection_state_callback(lambda d, s: self.add("state", d, s))
        sdk.set_battery_level_callback(lambda d, level: self.add("battery", d, level))
        sdk.set_device_info_callback(lambda d, info: self.add("info", d, info.serial))
        sdk.set_message_json_callback(lambda d, text: self.add("json", d, json.loads(text)))

    def add(self, *event):
        with self.lock:
            self.events.append(event)

    def of(self, kind, device_id=None):
        with self.lock:
            return [e[2:] if len(e) > 3 else e[2] for e in self.events
                    if e[0] == kind and (device_id is None or e[1] == device_id)]


async def connect(sdk, ts, handle, recorder):
    """Discovers the headband by a scan and connects it; returns its id."""
    device_id = ts.headband_device_id(handle)
    found = []
    sdk.set_device_discovered_callback(lambda result: found.append(result.id))
    await sdk.start_scan_with_uuids([])
    ts.headband_advertise(handle)
    await until(lambda: device_id in found, "discovery")
    await sdk.stop_scan()
    assert await sdk.connect_ble(device_id) == ()
    await until(lambda: "Connected" in recorder.of("state", device_id), "connection")
    return device_id


def storeless_environment(tmp_path, installed):
    """The environment of a program run as a user runs it, against the module
    installed in `installed`: no object store configured, and its temporary
    files in a folder of their own. Returns (environment, that folder)."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ALI_OSS_", "OSS_")) and k not in ("CURL_CA_BUNDLE", "SSL_CERT_FILE")}
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    env.update(PYTHONPATH=installed, TMPDIR=str(temporary), PYTHONFAULTHANDLER="1")
    return env, temporary


def run_program(command, env, cwd, timeout=120):
    """Runs `command` (arguments of a fresh interpreter) and returns (exit
    status, stdout, stderr); a run that outlasts `timeout` fails the test."""
    child = subprocess.Popen([sys.executable, *command], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env, cwd=cwd)
    try:
        stdout, stderr = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        stdout, stderr = child.communicate()
        pytest.fail(f"still running after {timeout} s\n{stdout}\n{stderr[-3000:]}", pytrace=False)
    assert "Traceback" not in stderr, stderr
    return child.returncode, stdout, stderr


@functools.cache
def stub_functions():
    """The module functions of the installed stub: {name: ast.FunctionDef}."""
    stub = pathlib.Path(solvane_sdk.__file__).parent / "solvane_sdk.pyi"
    tree = ast.parse(stub.read_text(encoding="utf-8"))
    return {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}


def stub_doc(name):
    """The stub's doc of a module function on one line: the wrapped lines
    joined again with single spaces, so that a JSON text in it reads whole."""
    return " ".join((ast.get_docstring(stub_functions()[name]) or "").split())


def doc_examples(doc):
    """The JSON texts a doc shows, each after "Example: "."""
    decoder = json.JSONDecoder()
    examples = []
    for marker in re.finditer("Example: ", doc):
        _, end = decoder.raw_decode(doc, marker.end())
        examples.append(doc[marker.end():end])
    return examples
