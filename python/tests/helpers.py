import ast
import asyncio
import functools
import itertools
import json
import os
import pathlib
import re
import selectors
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import solvane_sdk


class App:
    """A program run in a session of its own, every wait on it bounded.

    A hung app, or a hung child of it, must fail its test instead of
    hanging the suite: at a deadline the app's whole process group is
    killed, the rest of its output is read with a deadline of its own (a
    process that left the group may still hold the pipes), and the test
    fails saying what it was waiting for, with the output so far. Use it as
    a context manager: leaving the block kills whatever of the app still
    runs in its group."""

    def __init__(self, args, *, env=None, cwd=None, stdin=False, drain=10):
        # drain: how long the output may stay open once the group is killed
        self.drain = drain
        self.process = subprocess.Popen(
            args, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=cwd,
            start_new_session=True)
        self._selector = selectors.DefaultSelector()
        self._output = {}
        for pipe in (self.process.stdout, self.process.stderr):
            os.set_blocking(pipe.fileno(), False)
            self._selector.register(pipe.fileno(), selectors.EVENT_READ)
            self._output[pipe.fileno()] = bytearray()
        self._stdout = self._output[self.process.stdout.fileno()]
        self._stderr = self._output[self.process.stderr.fileno()]
        self._taken = 0  # bytes of stdout handed out by read_line
        # The leader's exit is seen without reaping it: while it is a
        # zombie its pid, the group's id, cannot name another process.
        self._exited = False
        try:
            self._pidfd = os.pidfd_open(self.process.pid)
            self._selector.register(self._pidfd, selectors.EVENT_READ)
        except (AttributeError, OSError):
            self._pidfd = None

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    @property
    def stdout(self):
        return self._stdout.decode(errors="replace")

    @property
    def stderr(self):
        return self._stderr.decode(errors="replace")

    def send(self, text):
        """Writes `text` to the app's input (a few bytes: the pipe holds them)."""
        try:
            self.process.stdin.write(text.encode())
            self.process.stdin.flush()
        except BrokenPipeError:
            self.fail(f"the app closed its input before it was sent {text!r}")

    def read_line(self, what, timeout):
        """The app's next line of output, "\n" included; `what` names it for
        the failure when it does not come within `timeout` seconds."""
        def ready():
            return self._stdout.find(b"\n", self._taken) >= 0 or not self._open(self.process.stdout)

        if not self._pump(time.monotonic() + timeout, ready):
            self.fail(f"still waiting for {what} after {timeout} s")
        end = self._stdout.find(b"\n", self._taken)
        if end < 0:
            self.fail(f"the app's output ended while waiting for {what}")
        line = self._stdout[self._taken:end + 1].decode(errors="replace")
        self._taken = end + 1
        return line

    def finish(self, what, timeout):
        """Waits for the app's exit and the end of its output; returns the
        CompletedProcess (all of stdout, read lines included)."""
        def ended():
            return self._exited and not self._open(self.process.stdout, self.process.stderr)

        if not self._pump(time.monotonic() + timeout, ended):
            self.fail(f"still waiting for {what} after {timeout} s")
        self._reap()
        return subprocess.CompletedProcess(self.process.args, self.process.returncode,
                                           self.stdout, self.stderr)

    def close(self):
        """Kills what of the app still runs in its group and reaps it."""
        if self.process.returncode is None:
            self._killpg()
            self._pump(time.monotonic() + self.drain,
                       lambda: not self._open(self.process.stdout, self.process.stderr))
            self._reap()
        if self._selector.get_map() is not None:
            self._selector.close()
        if self._pidfd is not None:
            os.close(self._pidfd)
            self._pidfd = None
        for pipe in (self.process.stdin, self.process.stdout, self.process.stderr):
            if pipe:
                pipe.close()

    def _open(self, *pipes):
        registered = self._selector.get_map() or {}
        return any(pipe.fileno() in registered for pipe in pipes)

    def _pump(self, deadline, done):
        """Reads output and watches the leader's exit until `done()` or the
        deadline; True when `done()`."""
        while not done():
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            # Without a pidfd the exit is polled for.
            for key, _ in self._selector.select(remaining if self._pidfd is not None
                                                else min(remaining, 0.05)):
                if key.fd == self._pidfd:
                    self._exited = True
                    self._selector.unregister(key.fd)
                    continue
                try:
                    chunk = os.read(key.fd, 65536)
                except BlockingIOError:
                    continue
                if chunk:
                    self._output[key.fd] += chunk
                else:
                    self._selector.unregister(key.fd)
            if self._pidfd is None and not self._exited:
                self._exited = os.waitid(os.P_PID, self.process.pid,
                                         os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
        return True

    def _killpg(self):
        if self.process.returncode is not None:
            return  # reaped: the group's id may name another group by now
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def _reap(self):
        # What the app left running in its group goes with it.
        self._killpg()
        try:
            self.process.wait(timeout=self.drain)
        except subprocess.TimeoutExpired:
            pass

    def fail(self, reason):
        """Fails the test with `reason` and the app's output, once its group
        is killed and the rest of its output read."""
        stacks = "(the app had exited)" if self._exited else _native_stacks(self.process.pid)
        self._killpg()
        drained = self._pump(time.monotonic() + self.drain,
                             lambda: not self._open(self.process.stdout, self.process.stderr))
        self._reap()
        if self.process.returncode == -signal.SIGKILL:
            state = "killed with its process group"
        elif self.process.returncode is None:
            state = "still running after the kill of its process group"
        else:
            state = f"exited with status {self.process.returncode}"
        if not drained:
            state += (f"; its output stayed open {self.drain} s after that (held by a process "
                      f"that left the group)")
        self.close()
        pytest.fail(f"{reason}\n--- the app {state}\n--- stdout\n{self.stdout[-3000:]}\n"
                    f"--- stderr\n{self.stderr[-3000:]}\n--- stacks\n{stacks}", pytrace=False)


def run_python(source, timeout=60):
    """Runs `source` in a fresh interpreter; returns the CompletedProcess.
    A child still running after `timeout` fails the test with its threads'
    stacks (when gdb is at hand), so that a hang says where it hangs."""
    env = dict(os.environ, PYTHONFAULTHANDLER="1")
    with App([sys.executable, "-c", textwrap.dedent(source)], env=env) as app:
        return app.finish("the program to end", timeout)


def _native_stacks(pid):
    gdb = shutil.which("gdb")
    if not gdb:
        return "(no gdb)"
    # Under the sanitizers' runtimes, preloaded for the tests, gdb hangs.
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    try:
        dump = subprocess.run([gdb, "-p", str(pid), "-batch", "-ex", "thread apply all bt 25"],
                              capture_output=True, text=True, timeout=120, env=env)
    except subprocess.TimeoutExpired:
        return "(gdb did not finish)"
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
    with App([sys.executable, *command], env=env, cwd=cwd) as app:
        done = app.finish("the program to end", timeout)
    assert "Traceback" not in done.stderr, done.stderr
    return done.returncode, done.stdout, done.stderr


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
