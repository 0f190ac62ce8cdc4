"""A fork child (multiprocessing's fork start method) has none of the
parent's runtime threads: it builds its own runtime at first use, and the
log bridge and message ids go on working there. Nothing of the parent's
work in flight is the child's: an upload running in the parent at the fork
used to hold its device in the child for good."""

import asyncio
import contextlib
import json
import logging
import multiprocessing
import os
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

import _solvane_testsupport as ts
import solvane_sdk as sdk
from helpers import App, run_python, until
from oss_store import store, store_server  # noqa: F401 (fixtures)


class Collect(logging.Handler):
    def __init__(self):
        super().__init__()
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


@contextlib.contextmanager
def _exits(process):
    """The fork child must have exited once the test has its report."""
    try:
        yield
    finally:
        process.join(timeout=10)
        if process.is_alive():
            process.kill()
            pytest.fail("the fork child did not exit")


def child(queue):
    async def awaitables():
        values = await asyncio.gather(*(ts.sleep_return(i % 3, f"v{i}") for i in range(50)))
        cancelled = ts.sleep_return(60_000, "never")
        await asyncio.sleep(0.01)
        cancelled.cancel()
        return values, await ts.call_in_operation(lambda: "called")

    try:
        handler = Collect()
        logger = logging.getLogger("fork.child")
        logger.addHandler(handler)
        logger.setLevel(logging.INFO)
        ts.emit_log(2, "fork::child", "from the child's runtime")
        values, called = asyncio.run(awaitables())
        queue.put(
            (
                "ok",
                values == [f"v{i}" for i in range(50)] and called == "called",
                handler.messages,
                sdk.get_device_info()[0],
            )
        )
    except BaseException as e:  # reported to the parent, which fails the test
        queue.put(("error", repr(e), [], 0))


# Forking while the runtime's threads run is what this test is about; 3.12
# and later warn of it.
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_fork_child_builds_its_own_runtime():
    context = multiprocessing.get_context("fork")

    async def warm_up():
        # The parent's runtime exists, with threads mid-work and a log storm
        # running, when the child is forked.
        await asyncio.gather(*(ts.sleep_return(1, "x") for _ in range(100)))
        pending = [ts.sleep_return(50, "late") for _ in range(20)]
        process = context.Process(target=child, args=(queue,))
        process.start()
        await asyncio.gather(*pending)
        return process

    ts.start_log_storm("fork::parent", 1)
    try:
        last_parent_id = sdk.get_device_info()[0]
        queue = context.Queue()
        process = asyncio.run(warm_up())
        with _exits(process):
            status, fine, messages, child_id = queue.get(timeout=20)
    finally:
        # It costs a quarter of a CPU: left running, it slows every later
        # test of this process and the local store they run.
        ts.stop_log_storms()
    assert status == "ok", fine
    assert fine, "the child's awaitables did not resolve to their values"
    assert messages == ["from the child's runtime"]
    # The child's ids go on from the parent's counter at the fork.
    assert child_id > last_parent_id
    assert process.exitcode == 0


def child_of_an_upload(queue, device_id, parents):
    """What the child sees of the upload the parent runs to `device_id`,
    whose future `parents` it inherits."""
    async def own_upload():
        # The simulated platform's threads are not in the child, so the
        # child's upload never gets an answer: it is seen being admitted
        # (its entry is there) or refused, then cancelled.
        upload = asyncio.ensure_future(sdk.upload_audio_resource(device_id, 9, 1, b"own", "c"))
        await until(lambda: upload.done() or sdk.cancel_audio_upload(device_id), "admission")
        if upload.done():
            return f"{type(upload.exception()).__name__}: {upload.exception()}"
        upload.cancel()
        with pytest.raises(asyncio.CancelledError):
            await upload
        return "admitted"

    try:
        seen = {"listed": sdk.cancel_audio_upload(device_id)}
        seen["own upload"] = asyncio.run(own_upload())
        # Cancelling the inherited future and settling cancelled awaitables
        # must run none of the parent's cancel hooks: settling one releases
        # the references its operation holds, the future's among them. The
        # cancel also schedules the future's done callbacks on its loop
        # (which never runs here), each holding the future.
        loop = parents.get_loop()
        ready = len(loop._ready)
        held = sys.getrefcount(parents)
        parents.cancel()
        sdk.cancel_audio_upload(device_id)
        scheduled = len(loop._ready) - ready
        seen["released"] = held + scheduled - sys.getrefcount(parents)
        queue.put(("ok", seen))
    except BaseException as e:  # reported to the parent, which fails the test
        queue.put(("error", repr(e)))


@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
@pytest.mark.asyncio
async def test_fork_child_has_none_of_the_parents_uploads(band):
    """An upload held mid-way in the parent at the fork: the child used to
    list it (cancel_audio_upload was True there) and refuse every upload to
    its device with "another audio upload is already active for device ..."."""
    handle, device_id, _ = band
    data = random.Random(4).randbytes(40_000)
    ts.headband_script(handle, "bt", "audio_resource", hold=True)
    parents = sdk.upload_audio_resource(device_id, 1, 1, data, "p")
    await until(lambda: ts.headband_held_replies(handle) == 1, "the start's answer held")
    context = multiprocessing.get_context("fork")
    queue = context.Queue()
    process = context.Process(target=child_of_an_upload, args=(queue, device_id, parents))
    process.start()
    with _exits(process):
        status, seen = await asyncio.to_thread(queue.get, timeout=20)
    assert status == "ok", seen
    assert seen["listed"] is False, "the child lists the parent's upload"
    assert seen["own upload"] == "admitted"
    assert seen["released"] == 0, "the child ran the cancel hook of the parent's upload"
    assert process.exitcode == 0

    # The parent's upload goes on to its end, as if there had been no fork.
    ts.headband_clear_scripts(handle)
    ts.headband_release_held(handle)
    assert json.loads(await parents)["response"]["state"] == "COMPLETED"
    assert ts.headband_stored_audio(handle, 1) == data
    assert sdk.cancel_audio_upload(device_id) is False


# ---- the object store's connections ------------------------------------------
#
# The module runs in a process of its own, which forks; the store runs here,
# so that its log of TLS errors sees every stream the module's processes
# write. A child that used the client it inherited wrote on the parent's
# pooled TLS connection with a copy of its state: two processes sent records
# with the same sequence numbers down one stream.

FORKING_APP = """
import asyncio, json, os, sys, warnings

import solvane_sdk as sdk

# Forking while the runtime's threads run is the point; 3.12 and later warn.
warnings.filterwarnings("ignore", category=DeprecationWarning)
sdk.init_oss_uploader(CONFIG)
with open(FILE, "wb") as f:
    f.write(b"night")


async def call(operation, *args):
    return await operation(*args)


def listing(prefix="n/"):
    return asyncio.run(call(sdk.list_oss_objects, prefix, None, None))


def child_steps():
    for step in CHILD:
        if step == "list":
            # Told from the parent's at the store by its prefix.
            assert listing("n/a") == [("n/a", 3, "2026-12-01T08:00:00.000Z")]
        elif step == "upload":
            asyncio.run(call(sdk.upload_file_to_oss, FILE, "up", None))
        elif step == "set the store again":
            sdk.init_oss_uploader(CONFIG)
        elif step == "name another CA":
            # The child's own client keeps the bundle named at init.
            os.environ["CURL_CA_BUNDLE"] = os.environ["SSL_CERT_FILE"] = FILE


listing()  # the client now keeps an idle connection
failures, codes = [], []
for trial in range(TRIALS):
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            child_steps()
        except BaseException as e:
            print(f"child of trial {trial}: {e!r}", file=sys.stderr, flush=True)
            code = 1
        if LEAVE == "sys.exit":
            sys.exit(code)
        os._exit(code)
    for when in ("at once", "after"):
        if when == "after":
            codes.append(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
        elif not AT_ONCE:
            continue
        try:
            listing()
        except Exception as e:
            failures.append(f"trial {trial}, {when}: {e}")
print(json.dumps({"failures": failures, "codes": codes}))
"""


def run_forking_app(store, tmp_path, **settings):
    store.objects["n/a"] = b"abc"
    settings = {"CONFIG": json.dumps(store.config()), "FILE": str(tmp_path / "night.pb"),
                **settings}
    source = "".join(f"{name} = {value!r}\n" for name, value in settings.items()) + FORKING_APP
    result = run_python(source, timeout=120)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.splitlines()[-1]), result.stderr


@pytest.mark.parametrize(
    "child,leave,at_once,trials",
    [
        # The parent's listing failed with "decryption failed or bad record
        # mac" in most trials, and the store logged a bad record MAC in each.
        (["name another CA", "list"], "os._exit", True, 20),
        # The child used the store and left first: the parent's next request
        # went out on the broken connection (curl reconnected, and only the
        # store's log showed it).
        (["upload"], "sys.exit", False, 5),
        (["upload"], "os._exit", False, 5),
        # Setting the store again in the child dropped the inherited client
        # and ran its cleanup on the parent's connections.
        (["set the store again", "list"], "os._exit", True, 5),
    ],
    ids=["both list at once", "upload then sys.exit", "upload then os._exit",
         "set the store again"],
)
def test_fork_child_never_uses_the_parents_store_connections(
    store, tmp_path, child, leave, at_once, trials
):
    report, stderr = run_forking_app(
        store, tmp_path, CHILD=child, LEAVE=leave, AT_ONCE=at_once, TRIALS=trials
    )
    assert report["failures"] == [], stderr
    assert report["codes"] == [0] * trials, stderr
    assert store.tls_errors == []
    # The parent's listings all went on the one connection it had at the
    # first fork, which no child wrote on or closed.
    parents = [r for r in store.requests if r["method"] == "GET" and r["query"].startswith(
        "prefix=n/&")]
    assert len(parents) == 1 + trials * (2 if at_once else 1)
    assert len({r["client"] for r in parents}) == 1
    assert {r["client"] for r in store.requests if r not in parents}.isdisjoint(
        {parents[0]["client"]})


STALLED_APP = """
import asyncio, json, os, sys, warnings

import solvane_sdk as sdk

warnings.filterwarnings("ignore", category=DeprecationWarning)
sdk.init_oss_uploader(CONFIG)


async def listing():
    return await sdk.list_oss_objects("n/", None, None)


async def main():
    held = asyncio.ensure_future(sdk.list_oss_objects("n/", None, None))
    loop = asyncio.get_running_loop()
    assert await loop.run_in_executor(None, sys.stdin.readline) == "held\\n"
    sys.stdout.flush()
    pid = os.fork()
    if pid == 0:
        # Forked inside the running loop: leave by os._exit, never through
        # the parent's asyncio.run.
        try:
            own = asyncio.new_event_loop().run_until_complete(listing())
            os._exit(0 if own == [("n/a", 3, "2026-12-01T08:00:00.000Z")] else 2)
        except BaseException as e:
            print(f"child: {e!r}", file=sys.stderr, flush=True)
            os._exit(1)
    print("forked", flush=True)
    listed = await held
    code = os.waitstatus_to_exitcode((await loop.run_in_executor(None, os.waitpid, pid, 0))[1])
    after = await sdk.list_oss_objects("n/", None, None)
    print(json.dumps({"held": listed, "child": code, "after": after}))


asyncio.run(main())
"""


def test_fork_during_a_listing_leaves_it_to_the_parent(store):
    store.objects["n/a"] = b"abc"
    store.stall.set()
    source = f"CONFIG = {json.dumps(store.config())!r}\n" + STALLED_APP
    with App([sys.executable, "-c", source], stdin=True) as app:
        try:
            if not store.stalled.wait(30):
                app.fail("still waiting for the listing to reach the store after 30 s")
            app.send("held\n")
            assert app.read_line('the line "forked"', 60) == "forked\n"
        finally:
            store.release.set()
        done = app.finish("the app to end", 60)
    assert done.returncode == 0, done.stderr
    entry = ["n/a", 3, "2026-12-01T08:00:00.000Z"]
    assert json.loads(done.stdout.splitlines()[-1]) == {
        "held": [entry], "child": 0, "after": [entry]}, done.stderr
    assert store.tls_errors == []


# A fork soon after the first requests: the module's threads are then inside
# OpenSSL (signing, hashing, a handshake, a CA load), and a child forked while
# one held an OpenSSL lock waited for ever at its own first listing. The
# store runs here, never in the forking app: its handshakes use Python's ssl.
BUSY_FORKING_APP = """
import asyncio, json, os, random, signal, subprocess, sys, time, warnings

import _solvane_testsupport as ts
import solvane_sdk as sdk

warnings.filterwarnings("ignore", category=DeprecationWarning)


async def connect():
    handle = ts.add_headband(address=0xC0FFEE000001)
    device_id = ts.headband_device_id(handle)
    found, states = [], []
    sdk.set_device_discovered_callback(lambda result: found.append(result.id))
    sdk.set_connection_state_callback(lambda device, state: states.append(state))
    await sdk.start_scan_with_uuids([])
    ts.headband_advertise(handle)
    while device_id not in found:
        await asyncio.sleep(0.005)
    await sdk.stop_scan()
    assert await sdk.connect_ble(device_id) == ()
    while "Connected" not in states:
        await asyncio.sleep(0.005)
    return device_id


def stacks(pid):
    try:
        return subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 30"],
                              capture_output=True, text=True, timeout=120).stdout
    except (OSError, subprocess.TimeoutExpired) as e:
        return f"no stacks: {e!r}"


async def own_listing():
    return await sdk.list_oss_objects("n/a", None, None)


def child():
    try:
        own = asyncio.new_event_loop().run_until_complete(own_listing())
        os._exit(0 if own == [("n/a", 3, "2026-12-01T08:00:00.000Z")] else 2)
    except BaseException as e:
        print(f"child: {e!r}", file=sys.stderr, flush=True)
        os._exit(1)


async def main():
    ts.install_platform()
    assert await sdk.initialize_central_adapter() == ()
    device_id = await connect()
    sdk.init_oss_uploader(CONFIG)
    files = []
    for i, size in enumerate((5, 30_000)):  # the second one goes zipped
        path = os.path.join(FOLDER, f"night{i}.pb")
        with open(path, "wb") as f:
            f.write(b"n" * size)
        files.append(path)
    work = [asyncio.ensure_future(w) for w in (
        sdk.list_oss_objects("n/", None, None), sdk.list_oss_objects("n/", None, None),
        sdk.upload_file_to_oss(files[0], "up", None), sdk.upload_file_to_oss(files[1], "up", None),
        sdk.upload_audio_resource(device_id, 1, 1, random.Random(1).randbytes(200_000), "a"))]
    await asyncio.sleep(DELAY)
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        child()  # forked inside the running loop: leaves by os._exit
    results = await asyncio.gather(*work, return_exceptions=True)
    failures = [repr(r) for r in results if isinstance(r, BaseException)]
    deadline = time.monotonic() + 15
    while not (ended := os.waitpid(pid, os.WNOHANG))[0]:
        if time.monotonic() > deadline:
            print(stacks(pid), file=sys.stderr, flush=True)  # where it waits
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            code = "still listing after 15 s"
            break
        await asyncio.sleep(0.02)
    else:
        code = os.waitstatus_to_exitcode(ended[1])
    print(json.dumps({"child": code, "failures": failures}), flush=True)


asyncio.run(main())
"""


@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_fork_soon_after_the_first_requests_never_hangs_the_child(store, tmp_path):
    """Before the module kept its threads out of OpenSSL across a fork,
    about one child in 6 to 14 never finished its listing."""
    store.objects["n/a"] = b"abc"
    config = json.dumps(store.config())

    def attempt(i):
        folder = tmp_path / f"app{i}"
        folder.mkdir()
        settings = f"CONFIG = {config!r}\nFOLDER = {str(folder)!r}\nDELAY = {i % 21 / 1000!r}\n"
        with App([sys.executable, "-c", settings + BUSY_FORKING_APP]) as app:
            done = app.finish(f"app {i} to end", 120)
        if done.returncode != 0:
            return f"app {i} failed: {done.stderr[-2000:]}"
        report = json.loads(done.stdout.splitlines()[-1])
        if report != {"child": 0, "failures": []}:
            # A hung child's stacks come last.
            return f"app {i} (fork {i % 21} ms after its requests): {report} {done.stderr[-12000:]}"
        return None

    # Measured before the gate: 31 children of 150 hung. At that rate 100
    # attempts miss the fault in fewer than 1 run in 10^9; at 1 in 14, in 1
    # in 1,600. Two at a time keep both CPUs of a small machine busy; more
    # only stretch each app's requests towards the module's time limits
    # when the machine is loaded.
    with ThreadPoolExecutor(2) as pool:
        faults = [f for f in pool.map(attempt, range(100)) if f]
    assert faults == [], f"{len(faults)} of 100 apps went wrong:\n" + "\n".join(faults[:10])
    assert store.tls_errors == []


# Threads of the module making Python thread states (a platform thread's
# every entry makes one) while the app forks. The app runs on one CPU, so
# that a churning thread is often switched out while it adds its state to
# the interpreter's list.
THREAD_STATE_FORKS = """
import os, signal, time, warnings
import _solvane_testsupport as ts
import solvane_sdk as sdk

warnings.filterwarnings("ignore", category=DeprecationWarning)
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
ts.start_thread_state_churn(16)
for i in range(100):
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    deadline = time.monotonic() + 10
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            print(f"child {i} still inside os.fork after 10 s", flush=True)
            os._exit(1)
        time.sleep(0.001)
ts.stop_thread_state_churn()
print("all forked", flush=True)
"""


@pytest.mark.parametrize("flags", [[], ["-X", "tracemalloc"]], ids=["plain", "tracemalloc"])
def test_fork_while_the_modules_threads_make_thread_states(flags):
    """CPython up to 3.11 deletes a fork child's other thread states under
    the lock of its thread-state list before making that lock anew: a child
    forked while a thread of the module was adding its state to the list
    waited inside os.fork for ever (about one fork in 10 here). With
    tracemalloc on, making a thread state takes the interpreter lock, and
    the parent stopped for ever at its first fork: os.fork waited for the
    churning threads holding the lock they waited for."""
    with App([sys.executable, *flags, "-c", THREAD_STATE_FORKS]) as app:
        done = app.finish("the app's 100 forks", 90)
    assert done.stdout.splitlines()[-1:] == ["all forked"], done.stdout + done.stderr
    assert done.returncode == 0, done.stderr


# Two threads of an app forking at about the same time. The module's
# before-fork hook closes its thread-state gate and its after-in-parent hook
# reopens it. What os.fork runs in between may let the other thread run
# (hooks registered before the module's, logging's lock among them): its
# fork then waited for the first one to end, holding the interpreter lock
# that the first one needed to get out of os.fork.
TWO_FORKING_THREADS = """
import importlib, os, sys, threading, time, warnings

importlib.import_module(FIRST)  # before the module, as an application may
warnings.filterwarnings("ignore", category=DeprecationWarning)


def fork(times):
    for _ in range(times):
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        os.waitpid(pid, 0)


go = threading.Event()


def let_b_fork():
    # At A's first fork only: B forks while A is inside os.fork.
    if threading.current_thread().name == "A" and not go.is_set():
        go.set()
        time.sleep(0.05)


if HOOK:
    os.register_at_fork(**{HOOK: let_b_fork})
import solvane_sdk  # noqa: E402  (its hooks come after the app's)

if HOOK:
    threads = [threading.Thread(target=fork, args=(FORKS,), name="A"),
               threading.Thread(target=lambda: (go.wait(), fork(FORKS)), name="B")]
else:
    sys.setswitchinterval(1e-5)
    threads = [threading.Thread(target=fork, args=(FORKS,)) for _ in range(2)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print("all forked", flush=True)
"""


@pytest.mark.parametrize(
    "first,hook,forks",
    [
        ("logging", "before", 1),
        ("logging", "after_in_parent", 1),
        # As an application meets it: stopped in 3 of 3 runs of 2,000 forks
        # a thread, and in 10 of 10 of 200.
        ("asyncio", None, 300),
    ],
    ids=["app hook before", "app hook after in parent", "two threads forking in a loop"],
)
def test_two_threads_forking_at_once_both_return(first, hook, forks):
    settings = f"FIRST = {first!r}\nHOOK = {hook!r}\nFORKS = {forks!r}\n"
    with App([sys.executable, "-c", settings + TWO_FORKING_THREADS]) as app:
        done = app.finish("both threads' forks", 60)
    assert done.stdout.splitlines()[-1:] == ["all forked"], done.stdout + done.stderr
    assert done.returncode == 0, done.stderr


# A hook that the app registered before importing the module runs in the
# child before any Python hook of the module's: the module's threads must
# already be able to make their thread states there.
AWAITING_CHILD_HOOK = """
import asyncio, os, sys, warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)


CHILD_AWAITS = True  # for every fork until the app says otherwise


def await_in_child():
    if not CHILD_AWAITS:
        return

    async def resolve():
        return await asyncio.wait_for(ts.sleep_return(1, "resolved"), 3)

    try:
        outcome = asyncio.run(resolve())
    except BaseException as e:
        outcome = repr(e)
    print(f"child: {outcome}", flush=True)
    os._exit(0 if outcome == "resolved" else 1)


os.register_at_fork(after_in_child=await_in_child)
"""

FORK_ONCE = """
pid = os.fork()
if pid == 0:
    os._exit(2)  # the hook has left already
print(f"child exit status {os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])}", flush=True)
"""

CHILD_HOOK_AWAITS = (AWAITING_CHILD_HOOK + "import _solvane_testsupport as ts  # noqa: E402\n"
                     + FORK_ONCE)


def test_a_child_hook_registered_before_the_module_can_await_it():
    """The module's gate used to be reopened in the child by a hook of its
    own, after the hooks registered before it: an awaitable there waited
    at the closed gate (TimeoutError after 3 s)."""
    with App([sys.executable, "-c", CHILD_HOOK_AWAITS]) as app:
        done = app.finish("the app and its child to end", 60)
    assert done.stdout.splitlines() == ["child: resolved", "child exit status 0"], (
        done.stdout + done.stderr)
    assert done.returncode == 0, done.stderr


# A fork made on a thread that is already inside os.fork: by a Python signal
# handler, which runs between the bytecodes of a fork hook (logging's, when
# logging was imported before the module), or by a fork hook itself. The
# module's hooks close its thread-state gate and reopen it around everything
# os.fork runs, so such a fork used to wait for the gate's closing by the
# same thread's outer fork, for ever.
#
# A pre-fork server: workers leave at once, and a signal handler reaps them
# and forks a replacement. asyncio comes first, as a server's framework does,
# and with it logging and its fork hooks.
PRE_FORK_SERVER = """
import asyncio, os, signal, time, warnings

import solvane_sdk  # noqa: F401  (after asyncio, so after logging's fork hooks)

warnings.filterwarnings("ignore", category=DeprecationWarning)
forks = 0
replacing = False


def fork_worker():
    global forks
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    forks += 1


def reap():
    try:
        while os.waitpid(-1, os.WNOHANG)[0]:
            pass
    except ChildProcessError:
        pass


def replace_workers(signum, frame):
    global replacing
    if replacing:
        return  # a signal that came while the handler runs
    replacing = True
    try:
        reap()
        fork_worker()
    finally:
        replacing = False


signal.signal(SIGNAL, replace_workers)
if SIGNAL == signal.SIGALRM:
    signal.setitimer(signal.ITIMER_REAL, 0.0005, 0.0005)
deadline = time.monotonic() + 1
while time.monotonic() < deadline:
    fork_worker()
    reap()
    print(f"forks: {forks}", flush=True)  # the last line says where a stop was
signal.setitimer(signal.ITIMER_REAL, 0)
signal.signal(SIGNAL, signal.SIG_DFL)
reap()
print("all forked", flush=True)
"""


@pytest.mark.parametrize("signal_name", ["SIGCHLD", "SIGALRM"])
def test_a_signal_handler_that_forks_inside_a_fork_hook(signal_name):
    settings = f"import signal\nSIGNAL = signal.{signal_name}\n"
    with App([sys.executable, "-c", settings + PRE_FORK_SERVER]) as app:
        done = app.finish("the pre-fork server's second of forks", 30)
    assert done.stdout.splitlines()[-1:] == ["all forked"], done.stdout[-2000:] + done.stderr
    assert done.returncode == 0, done.stderr


# A hook registered before the module forks once inside each fork. The
# nested fork's child awaits the module there and forks itself: its gate
# must be open, and closed by that fork of its own (the child's copy must
# not take itself for the thread that already holds the gate). Then the
# parent, which has not used the module before, awaits it and forks again.
NESTED_FORK_IN_A_HOOK = """
import asyncio, os, subprocess, sys, warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)
nested = []
gate_seen = []  # as the module's before-fork hook left it, in each fork


async def resolve():
    return await asyncio.wait_for(ts.sleep_return(1, "resolved"), 3)


def nested_child():
    try:
        outcome = asyncio.run(resolve())
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        os.waitpid(pid, 0)
        outcome += f", gate closed at its own fork: {gate_seen[-1]}"
    except BaseException as e:
        outcome = repr(e)
    print(f"nested child: {outcome}", flush=True)
    os._exit(0)


def fork_once():
    if nested:
        return  # the nested fork runs this hook too
    nested.append(HOW)
    if HOW == "os.fork":
        pid = os.fork()
        if pid == 0:
            nested_child()
        os.waitpid(pid, 0)
    else:
        subprocess.run([sys.executable, "-c", ""], preexec_fn=lambda: None, check=True)


os.register_at_fork(before=lambda: gate_seen.append(ts.thread_state_gate_closed()))
os.register_at_fork(**{HOOK: fork_once})
import _solvane_testsupport as ts  # noqa: E402  (its hooks come after the app's)

pid = os.fork()
if pid == 0:
    os._exit(0)
os.waitpid(pid, 0)
print("both forks returned", flush=True)
print(f"then: {asyncio.run(resolve())}", flush=True)
pid = os.fork()
if pid == 0:
    os._exit(0)
os.waitpid(pid, 0)
print("forked again", flush=True)
"""


@pytest.mark.parametrize("hook", ["before", "after_in_parent"])
@pytest.mark.parametrize("how", ["os.fork", "subprocess with preexec_fn"])
def test_a_fork_hook_that_forks(hook, how):
    settings = f"HOOK = {hook!r}\nHOW = {how!r}\n"
    with App([sys.executable, "-c", settings + NESTED_FORK_IN_A_HOOK]) as app:
        done = app.finish("the app's forks", 30)
    expected = ["both forks returned", "then: resolved", "forked again"]
    if how == "os.fork":
        expected.insert(0, "nested child: resolved, gate closed at its own fork: True")
    assert done.stdout.splitlines() == expected, done.stdout + done.stderr
    assert done.returncode == 0, done.stderr


# Two threads forking at once, one of them holding logging's lock when it
# forks. The module's before-fork hook runs before logging's (logging came
# first, with asyncio): the other thread's fork held the module's gate closed
# while it waited for logging's lock, and the lock's holder waited at the
# gate for that fork, both for ever. A fork waits only for the module's
# threads, never for another fork.
#
# The main thread holds the lock in dictConfig, which runs a handler's
# factory under it; the factory starts a helper.
FORK_INSIDE_DICTCONFIG = """
import asyncio, json, logging, logging.config, os, subprocess, threading, time, warnings

import solvane_sdk  # noqa: F401  (after asyncio, so after logging's fork hooks)

warnings.filterwarnings("ignore", category=DeprecationWarning)
forks = 0
done = threading.Event()


def fork_workers():
    global forks
    while not done.is_set():
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        os.waitpid(pid, 0)
        forks += 1


def handler_with_a_helper():
    time.sleep(0.05)  # the worker forks meanwhile
    subprocess.run(["true"], preexec_fn=os.setsid, check=True)
    return logging.NullHandler()


worker = threading.Thread(target=fork_workers)
worker.start()
configured = 0
for _ in range(3):
    logging.config.dictConfig({"version": 1, "disable_existing_loggers": False,
                               "handlers": {"helper": {"()": handler_with_a_helper}},
                               "root": {"handlers": ["helper"]}})
    configured += 1
done.set()
worker.join()
print(json.dumps({"configured": configured, "worker forks": forks}), flush=True)
"""

# A pre-fork server whose signal handler forks a replacement worker while the
# main thread is inside getLogger, which makes a new logger under logging's
# lock; a second thread forks workers too.
SIGNAL_INSIDE_GETLOGGER = """
import asyncio, json, logging, os, signal, threading, time, warnings

import solvane_sdk  # noqa: F401  (after asyncio, so after logging's fork hooks)

warnings.filterwarnings("ignore", category=DeprecationWarning)
forks = {"main forks": 0, "handler forks": 0, "thread forks": 0}
errors = []
done = threading.Event()


def fork_worker(by):
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    os.waitpid(pid, 0)
    forks[by] += 1


def replace_worker(signum, frame):
    try:
        fork_worker("handler forks")
    except BaseException as e:  # raised inside logging's fork hook, it would keep its lock
        errors.append(repr(e))


class SignallingLogger(logging.Logger):
    # getLogger runs it for a new name under logging's lock.
    def __init__(self, name, level=logging.NOTSET):
        super().__init__(name, level)
        time.sleep(0.05)  # the thread forks meanwhile
        signal.raise_signal(signal.SIGALRM)


def fork_workers():
    while not done.is_set():
        fork_worker("thread forks")


signal.signal(signal.SIGALRM, replace_worker)
logging.setLoggerClass(SignallingLogger)
thread = threading.Thread(target=fork_workers)
thread.start()
loggers = 0
for i in range(3):
    fork_worker("main forks")
    logging.getLogger(f"server.worker{i}")
    loggers += 1
done.set()
thread.join()
print(json.dumps({"loggers": loggers, **forks, "errors": errors}), flush=True)
"""


@pytest.mark.parametrize(
    "source,expected,busy",
    [
        # Stopped in every run on 3.10, 3.11 and 3.13.
        (FORK_INSIDE_DICTCONFIG, {"configured": 3}, "worker forks"),
        (SIGNAL_INSIDE_GETLOGGER,
         {"loggers": 3, "main forks": 3, "handler forks": 3, "errors": []}, "thread forks"),
    ],
    ids=["a factory of dictConfig", "a signal handler inside getLogger"],
)
def test_a_fork_holding_loggings_lock_while_another_thread_forks(source, expected, busy):
    with App([sys.executable, "-c", source]) as app:
        done = app.finish("the app's forks", 30)
    assert done.returncode == 0, done.stdout + done.stderr
    report = json.loads(done.stdout.splitlines()[-1])
    assert {name: report.get(name) for name in expected} == expected, done.stdout + done.stderr
    assert report[busy] > 0, "the other thread never forked"


# The module's two child-only fork handlers are registered with
# pthread_atfork: the exit hook's, which forgets the threads counted inside
# Python at the fork, and the gate's renewal. The import must fail when
# either cannot be registered, and a later import register it and add the
# exit hook to atexit once. Without the exit hook's handler a child that
# leaves by sys.exit waited the whole exit wait (5 s) for threads of the
# parent that were inside Python at the fork.
FAILING_ATFORK_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <string.h>

// While the app sets fail_registration to n, the n-th child-only fork handler
// that libsolvane_core registers from then on fails. The import registers
// them in this order: 1 is the exit hook's, 2 the thread-state gate's
// renewal.
int fail_registration = 0;
static int registrations = 0;

int __register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void),
                      void* dso) {
  static int (*real)(void (*)(void), void (*)(void), void (*)(void), void*);
  if (!real) real = dlsym(RTLD_NEXT, "__register_atfork");
  Dl_info info;
  if (fail_registration && !prepare && !parent && child && dladdr(dso, &info) &&
      info.dli_fname && strstr(info.dli_fname, "libsolvane_core") &&
      ++registrations == fail_registration) {
    return ENOMEM;
  }
  return real(prepare, parent, child, dso);
}
"""

IMPORT_WITH_A_FAILING_REGISTRATION = AWAITING_CHILD_HOOK + """
import atexit, ctypes, threading, time

hooks = atexit._ncallbacks()
failing = ctypes.c_int.in_dll(ctypes.CDLL(os.environ["LD_PRELOAD"]), "fail_registration")
failing.value = FAIL
try:
    import solvane_sdk  # noqa: F401
    print("first import: done", flush=True)
except Exception as e:
    print(f"first import: {type(e).__name__}: {e}", flush=True)
failing.value = 0
import _solvane_testsupport as ts  # noqa: E402  (imports the module again)
""" + FORK_ONCE + """
CHILD_AWAITS = False
# A callback of the module stays inside Python across the forks below.
entered, leave = threading.Event(), threading.Event()


def held_inside_python():
    entered.set()
    leave.wait(30)
    return "left"


async def call_held():
    return await ts.call_in_operation(held_inside_python)


holder = threading.Thread(target=lambda: print(f"callback: {asyncio.run(call_held())}", flush=True))
holder.start()
entered.wait(10)
exits = []
for _ in range(3):
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        sys.exit(0)
    code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    exits.append([code, round(time.monotonic() - start, 2)])
leave.set()
holder.join()
print(f"children that left by sys.exit (status, seconds): {exits}", flush=True)
print(f"atexit hooks added: {atexit._ncallbacks() - hooks}", flush=True)
"""


@pytest.mark.parametrize("fail", [1, 2], ids=["the exit hook's", "the gate's renewal"])
def test_an_import_that_cannot_register_a_child_handler_fails(tmp_path, fail):
    shim = tmp_path / "failing_atfork.so"
    (tmp_path / "shim.c").write_text(FAILING_ATFORK_SHIM)
    subprocess.run([os.environ.get("CC", "cc"), "-shared", "-fPIC", "-o", str(shim),
                    str(tmp_path / "shim.c"), "-ldl"], check=True)
    env = dict(os.environ, LD_PRELOAD=str(shim))
    source = f"FAIL = {fail}\n" + IMPORT_WITH_A_FAILING_REGISTRATION
    with App([sys.executable, "-c", source], env=env) as app:
        done = app.finish("the app and its children to end", 60)
    output = done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert lines[:4] == [
        "first import: OSError: solvane_sdk could not register its fork handler: "
        "Cannot allocate memory",
        "child: resolved",
        "child exit status 0",
        "callback: left",
    ], output
    exits = json.loads(lines[4].split(": ", 1)[1])
    assert [code for code, _ in exits] == [0, 0, 0], output
    assert max(seconds for _, seconds in exits) < 3, output
    assert lines[5:] == ["atexit hooks added: 1"], output
    assert done.returncode == 0, done.stderr
