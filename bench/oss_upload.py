"""Uploads to the local HTTPS object store against curl sending the same bytes.

Prints files per second for 100 files of 64 KB and MB/s for one file of
20 MB, each beside one curl process that sends the same bodies with the same
signed headers over one reused connection. Both sides run against the same
store process, one after the other, several rounds; the median and the spread
are printed. Run against the installed module: python bench/oss_upload.py
"""

import asyncio
import datetime
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import solvane_sdk as sdk
from _solvane_oss_store import expected_signature  # installed with the test-support module

ROUNDS = 5
SMALL_COUNT, SMALL_SIZE = 100, 64 * 1024
LARGE_SIZE = 20 * 1024 * 1024
NEVER_COMPRESS = 1 << 40

STORE = """
import sys
from _solvane_oss_store import ObjectStore
store = ObjectStore()
print(store.port, store.ca_file, store.bucket, store.access_key_id, store.secret, flush=True)
sys.stdin.read()
"""


def start_store():
    proc = subprocess.Popen([sys.executable, "-c", STORE], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port, ca, bucket, key_id, secret = proc.stdout.readline().split()
    return proc, int(port), ca, bucket, key_id, secret


def signed_headers(bucket, key_id, secret, key, content_type):
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%a, %d %b %Y %H:%M:%S GMT")
    signature = expected_signature(secret, "PUT", content_type, date, f"/{bucket}/{key}")
    return [f"Date: {date}", f"Content-Type: {content_type}", f"Authorization: OSS {key_id}:{signature}"]


def curl_upload(store, files, prefix, folder):
    """One curl process, one transfer per file, the connection reused."""
    port, ca, bucket, key_id, secret = store
    config = os.path.join(folder, "curl.cfg")
    with open(config, "w") as f:
        for i, path in enumerate(files):
            if i:
                f.write("next\n")
            key = f"{prefix}/{os.path.basename(path)}"
            f.write(f'url = "https://{bucket}.localhost:{port}/{key}"\n')
            f.write(f'upload-file = "{path}"\n')
            f.write(f'cacert = "{ca}"\n')
            f.write('header = "Expect:"\n')
            for h in signed_headers(bucket, key_id, secret, key, "application/octet-stream"):
                f.write(f'header = "{h}"\n')
            f.write('output = "/dev/null"\nwrite-out = "%{http_code}\\n"\n')
    start = time.perf_counter()
    result = subprocess.run(["curl", "-sS", "-K", config], capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    codes = result.stdout.split()
    assert result.returncode == 0 and codes == ["200"] * len(files), (result.stderr, codes[:3])
    return elapsed


async def module_upload(files, prefix):
    start = time.perf_counter()
    for path in files:
        await sdk.upload_file_to_oss(path, prefix, NEVER_COMPRESS)
    return time.perf_counter() - start


async def stored_sizes(prefix):
    return sorted((k.split("/", 1)[1], s) for k, s, _ in await sdk.list_oss_objects(prefix + "/", None, None))


def spread(values):
    return f"median {statistics.median(values):9.2f}  min {min(values):9.2f}  max {max(values):9.2f}"


async def main():
    if not shutil.which("curl"):
        print("oss_upload: curl not found, nothing measured")
        return
    proc, port, ca, bucket, key_id, secret = start_store()
    os.environ["CURL_CA_BUNDLE"] = ca
    store = (port, ca, bucket, key_id, secret)
    sdk.init_oss_uploader(
        json.dumps({"endpoint": f"localhost:{port}", "bucket": bucket, "access_key_id": key_id, "access_key_secret": secret})
    )
    folder = tempfile.mkdtemp(prefix="oss-bench-")
    try:
        small = []
        for i in range(SMALL_COUNT):
            path = os.path.join(folder, f"part{i:03}.bin")
            with open(path, "wb") as f:
                f.write(os.urandom(SMALL_SIZE))
            small.append(path)
        large = os.path.join(folder, "large.bin")
        with open(large, "wb") as f:
            f.write(os.urandom(LARGE_SIZE))

        # Same result first: both sides store the same objects.
        await module_upload(small[:3] + [large], "check-module")
        curl_upload(store, small[:3] + [large], "check-curl", folder)
        assert await stored_sizes("check-module") == await stored_sizes("check-curl")

        rates = {"module small": [], "curl small": [], "module large": [], "curl large": []}
        for _ in range(ROUNDS):
            rates["module small"].append(SMALL_COUNT / await module_upload(small, "s"))
            rates["curl small"].append(SMALL_COUNT / curl_upload(store, small, "s", folder))
            rates["module large"].append(LARGE_SIZE / 1e6 / await module_upload([large], "l"))
            rates["curl large"].append(LARGE_SIZE / 1e6 / curl_upload(store, [large], "l", folder))

        print(f"oss_upload ({ROUNDS} rounds; shared machine, figures are indicative)")
        print(f"  100 x 64 KB  module  files/s  {spread(rates['module small'])}")
        print(f"  100 x 64 KB  curl    files/s  {spread(rates['curl small'])}")
        print(f"  1 x 20 MB    module  MB/s     {spread(rates['module large'])}")
        print(f"  1 x 20 MB    curl    MB/s     {spread(rates['curl large'])}")
        for kind in ("small", "large"):
            ratio = statistics.median(rates[f"module {kind}"]) / statistics.median(rates[f"curl {kind}"])
            print(f"  {kind}: module / curl = {ratio:.2f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        proc.stdin.close()
        proc.wait(timeout=10)


if __name__ == "__main__":
    asyncio.run(main())
