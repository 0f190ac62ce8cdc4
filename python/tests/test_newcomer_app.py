"""newcomer_app.py, a program written from the README and the stub alone, run
end to end as a user runs it: a fresh process against the installed module,
the simulated headband and a local object store that it starts itself."""

import math
import os
import re
from pathlib import Path

import solvane_sdk
from helpers import run_program, storeless_environment

APP = Path(__file__).resolve().parent / "newcomer_app.py"
INSTALLED = os.path.dirname(os.path.abspath(solvane_sdk.__file__))
NIGHTS = 4  # not the program's default, so that a count it assumes shows


def run_app(tmp_path, args=(), driver=None, timeout=120):
    """Runs the program, or `driver` (Python code that imports it as
    newcomer_app); returns (exit status, stdout, stderr)."""
    command = [str(APP), *args] if driver is None else ["-c", driver, *args]
    env, temporary = storeless_environment(tmp_path, INSTALLED)
    status, stdout, stderr = run_program(command, env, APP.parent, timeout)
    # The records' temporary files and the store's certificates are gone.
    assert list(temporary.iterdir()) == []
    return status, stdout, stderr


def line(output, pattern):
    """The match of the one line that `pattern` matches whole."""
    matches = [m for m in map(re.compile(pattern).fullmatch, output.splitlines()) if m]
    assert len(matches) == 1, f"{pattern!r} in\n{output}"
    return matches[0]


def test_a_session_streams_without_loss_uploads_and_syncs_each_night_once(tmp_path):
    status, out, err = run_app(tmp_path, ["--nights", str(NIGHTS)])
    assert status == 0 and err == "", f"{out}\n{err}"

    # 2 s at 10 EEG packets a second, each number once and in order.
    eeg = line(out, r"EEG: (\d+) packets without a gap, seq_num (\d+) to (\d+), \d+ samples")
    count, first, last = map(int, eeg.groups())
    assert count == 20 and last - first + 1 == count, out

    hrv = line(out, r"HRV: (\d+) RR intervals, RMSSD (\S+) ms")
    rmssd = float(hrv.group(2))
    assert int(hrv.group(1)) >= 40 and math.isfinite(rmssd) and rmssd > 0, out

    upload = line(out, r"audio upload: \d+ reports, the last (\w+); resource id (\d+)")
    assert upload.group(1) == "completed" and int(upload.group(2)) > 0, out

    # The second run finds every night in the store: it uploads none and
    # confirms each again.
    line(out, rf"run 1: {NIGHTS} ready records; uploaded {NIGHTS}, confirmed {NIGHTS}")
    line(out, rf"run 2: {NIGHTS} ready records; uploaded 0, confirmed {NIGHTS}")
    uploaded = re.findall(r"run (\d): record (\d+) uploaded to https://\S+/(\d+)_(\d+)\.pb", out)
    assert [(run, int(record)) for run, record, _start, _key in uploaded] == [
        ("1", n) for n in range(1, NIGHTS + 1)], out
    assert all(record == key for _run, record, _start, key in uploaded), out

    lines = out.splitlines()
    assert lines[1] == "connection: Connected" and lines[-2:] == [
        "connection: Disconnected", "session done"], out


# The program with the EEG packets from number 10 on handed to it numbered one
# further, as if packet 10 had been lost on the way.
SKIP_EEG_NUMBER_10 = """
import sys
import solvane_sdk
import newcomer_app

set_eeg_data_callback = solvane_sdk.set_eeg_data_callback

class Renumbered:
    def __init__(self, packet):
        self.seq_num = packet.seq_num + 1
        self.eeg_voltages = packet.eeg_voltages

def skipping_number_10(callback):
    if callback is None:
        return set_eeg_data_callback(None)
    return set_eeg_data_callback(lambda device, packet: callback(
        device, Renumbered(packet) if packet.seq_num >= 10 else packet))

solvane_sdk.set_eeg_data_callback = skipping_number_10
sys.exit(newcomer_app.main())
"""


def test_a_gap_in_the_eeg_numbers_ends_the_program_with_its_place(tmp_path):
    status, out, err = run_app(tmp_path, driver=SKIP_EEG_NUMBER_10)
    assert status == 1, f"{out}\n{err}"
    assert err == "newcomer_app: EEG gap: packet 11 followed packet 9\n", err
    assert "EEG:" not in out and "session done" not in out, out
    # It still lets the headband go.
    assert out.splitlines()[-1] == "connection: Disconnected", out
