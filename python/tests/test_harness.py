"""The harness's runs of other programs. A hung program, or a hung child of
it, must fail its test saying what the test was waiting for: the harness
used to wait with no deadline (for a line, or for the pipes after a kill),
and CI then reported a time-out of the whole suite instead of the test."""

import os
import signal
import sys

import pytest

from helpers import App, run_python

# Each prints "started <pid of its fork child>" first, then a line to stderr.
PARENT_HANGS = """
import os, sys, time
child = os.fork()
if child == 0:
    time.sleep(3600)
    os._exit(0)
print("started", child, flush=True)
print("the app's stderr", file=sys.stderr, flush=True)
time.sleep(3600)
"""

# The child leaves the app's process group (and so escapes its kill) and
# holds the pipes; the app itself ends.
CHILD_LEAVES = """
import os, sys, time
if os.fork() == 0:
    os.setsid()
    print("started", os.getpid(), flush=True)
    time.sleep(3600)
    os._exit(0)
print("the app's stderr", file=sys.stderr, flush=True)
"""

PARENT_ENDS = """
import sys
print("started 0", flush=True)
print("the app's stderr", file=sys.stderr, flush=True)
sys.exit(3)
"""


@pytest.mark.parametrize(
    "source,wait,expected",
    [
        # A parent that stalls at the fork never prints "forked": the read
        # of that line waited for ever.
        (PARENT_HANGS, lambda app: app.read_line('the line "forked"', 1),
         'still waiting for the line "forked" after 1 s\n'
         "--- the app killed with its process group\n"),
        # After the deadline the app was killed alone, and the read of its
        # pipes lasted as long as its hung child held them.
        (PARENT_HANGS, lambda app: app.finish("the app to end", 1),
         "still waiting for the app to end after 1 s\n"
         "--- the app killed with its process group\n"),
        (PARENT_ENDS, lambda app: app.read_line('the line "forked"', 60),
         'the app\'s output ended while waiting for the line "forked"\n'
         "--- the app exited with status 3\n"),
        # Out of reach of the group's kill: the read after it must still end.
        (CHILD_LEAVES, lambda app: app.finish("the app to end", 1),
         "still waiting for the app to end after 1 s\n--- the app "),
    ],
    ids=["a parent that never prints the line", "a parent and its child that never end",
         "a parent that ends before the line",
         "a child that left the group holds the output"],
)
def test_a_hung_app_fails_with_what_the_test_waited_for(source, wait, expected):
    left = source is CHILD_LEAVES
    with App([sys.executable, "-c", source], drain=1 if left else 10) as app:
        first = app.read_line("the start", 60)
        assert first.startswith("started "), first
        try:
            with pytest.raises(pytest.fail.Exception) as failed:
                wait(app)
        finally:
            if left:
                os.kill(int(first.split()[1]), signal.SIGKILL)
    message = str(failed.value)
    assert message.startswith(expected), message
    if left:
        assert ("; its output stayed open 1 s after that (held by a process that left the "
                "group)\n") in message, message
    # The output so far, the lines already read among it.
    assert f"\n--- stdout\n{first}" in message, message
    assert "\n--- stderr\nthe app's stderr\n" in message, message


def test_run_python_kills_the_program_with_its_children():
    """At its deadline run_python killed only the program, then read the
    pipes for as long as the program's hung child held them: for ever."""
    with pytest.raises(pytest.fail.Exception) as failed:
        run_python(PARENT_HANGS, timeout=1)
    assert str(failed.value).startswith(
        "still waiting for the program to end after 1 s\n"
        "--- the app killed with its process group\n"), str(failed.value)
