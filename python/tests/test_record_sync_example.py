"""examples/record_sync.py run end to end, as a user runs it: a fresh process
against the installed module, the simulated headband and an object store."""

import io
import json
import os
import re
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

import solvane_sdk
from oss_store import store_server  # noqa: F401 (fixture)

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "record_sync.py"
INSTALLED = os.path.dirname(os.path.abspath(solvane_sdk.__file__))
PREFIX = "solvane-sdk/records/SN0001/"
GOOD = {1, 2, 3}  # record 4's file is damaged on purpose


def run_example(env, timeout=120):
    """Runs the example; returns its output, which must end well."""
    child = subprocess.Popen([sys.executable, str(EXAMPLE)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        stdout, stderr = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        stdout, stderr = child.communicate()
        pytest.fail(f"still running after {timeout} s\n{stdout}\n{stderr[-3000:]}", pytrace=False)
    assert child.returncode == 0, f"{stdout}\n{stderr}"
    assert "Traceback" not in stderr, stderr
    return stdout


def record_blocks(output):
    """{record id: [its lines]} from the lines each record gets."""
    blocks = {}
    current = None
    for line in output.splitlines():
        match = re.match(r"record (\d+)", line)
        if match:
            current = blocks.setdefault(int(match.group(1)), [])
        elif not line.startswith("  "):
            current = None
            continue
        if current is not None:
            current.append(line)
    return blocks


def puts(store):
    return [r["key"] for r in store.requests if r["method"] == "PUT" and "key" in r]


def uploaded_record(data):
    """The upload message's JSON form, out of its archive when zipped."""
    if data[:2] == b"PK":
        archive = zipfile.ZipFile(io.BytesIO(data))
        (info,) = archive.infolist()
        data = archive.read(info)
    return json.loads(solvane_sdk.decode_sleep_record_upload_protobuf(data))


@pytest.fixture
def environment(tmp_path):
    """The example's environment without any store, its temporary files in a
    folder of their own."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ALI_OSS_", "OSS_")) and k not in ("CURL_CA_BUNDLE", "SSL_CERT_FILE")}
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    env.update(PYTHONPATH=INSTALLED, TMPDIR=str(temporary), PYTHONFAULTHANDLER="1")
    return env, temporary


def test_second_run_uploads_nothing_and_the_damaged_record_never_goes_up(store_server, environment):
    env, temporary = environment
    store = store_server
    store.reset()
    env.update(ALI_OSS_ENDPOINT=store.endpoint, ALI_OSS_BUCKET=store.bucket,
               ALI_OSS_ACCESS_KEY_ID=store.access_key_id, ALI_OSS_ACCESS_KEY_SECRET=store.secret,
               CURL_CA_BUNDLE=store.ca_file)

    first = run_example(env)
    assert "started a local one" not in first
    blocks = record_blocks(first)
    assert set(blocks) == GOOD | {4}
    for record_id in GOOD:
        lines = "\n".join(blocks[record_id])
        assert len(re.findall(r"fetched \d+ bytes", lines)) == 1, lines
        assert lines.count("decoded:") == 1 and lines.count("uploaded to https://") == 1, lines
        assert "confirmed to the headband" in lines
    damaged = "\n".join(blocks[4])
    assert "damaged container: SVNR content CRC mismatch; skipped" in damaged
    assert "uploaded" not in damaged
    assert "sync finished: PartialSuccess (3 uploaded, 1 failed)" in first
    assert "headband confirmed: [1, 2, 3]" in first

    # One signed PUT per good record, each holding that record.
    keys = puts(store)
    assert sorted(keys) == sorted(set(keys))
    assert {re.fullmatch(PREFIX + r"(\d+)_(\d+)\.(pb|zip)", k).group(2) for k in keys} == {"1", "2", "3"}
    assert any(k.endswith(".zip") for k in keys), "the large night goes up compressed"
    assert all("verdict" not in r for r in store.requests)
    for key in keys:
        start, record_id = re.fullmatch(PREFIX + r"(\d+)_(\d+)\..*", key).groups()
        record = uploaded_record(store.objects[key])
        assert record["metadata"]["recordId"] == int(record_id)
        assert record["summary"]["startTimeMs"] == start
        assert record["metadata"]["serialNumber"] == "SN0001"
        assert record["dataComplete"] is True

    second = run_example(env)
    blocks = record_blocks(second)
    for record_id in GOOD:
        lines = blocks[record_id]
        assert len(lines) == 1 and lines[0].endswith("already in the store"), second
    assert "damaged container" in "\n".join(blocks[4])
    assert puts(store) == keys, "the second run uploads nothing"
    assert "sync finished: Error (0 uploaded, 1 failed)" in second
    assert "headband confirmed: []" in second
    assert list(temporary.iterdir()) == []


def test_without_a_store_in_the_environment_it_starts_its_own(environment):
    env, temporary = environment
    output = run_example(env)
    assert re.search(r"no store in the environment: started a local one at localhost:\d+", output)
    assert "sync finished: PartialSuccess (3 uploaded, 1 failed)" in output
    assert len(re.findall(r"uploaded to https://solvane-test\.localhost:\d+/" + PREFIX, output)) == 3
    assert list(temporary.iterdir()) == []
