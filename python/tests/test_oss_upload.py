"""File and record uploads and the bucket listing against the local HTTPS store,
and what the store itself promises: its documented controls, and a clear
error when it cannot start for want of its one dependency."""

import ast
import asyncio
import http.client
import inspect
import io
import json
import os
import pathlib
import re
import socket
import ssl
import textwrap
import zipfile

import pytest

from helpers import run_python, until
from oss_store import ObjectStore, make_certificates, store, store_server, write  # noqa: F401 (fixtures)


def url_of(store, key_path):
    return f"https://{store.bucket}.localhost:{store.port}/{key_path}"


def only_entry(data):
    archive = zipfile.ZipFile(io.BytesIO(data))
    assert archive.testzip() is None
    (info,) = archive.infolist()
    return archive, info


# ---- upload_file_to_oss -----------------------------------------------------


@pytest.mark.asyncio
@pytest.mark.parametrize(
    "name,content_type",
    [
        ("a.json", "application/json"),
        ("a.JSON", "application/octet-stream"),
        ("a.txt", "text/plain"),
        ("a.zip", "application/zip"),
        ("a.dat", "application/octet-stream"),
        ("noext", "application/octet-stream"),
        (".json", "application/octet-stream"),
    ],
)
async def test_small_file_goes_unchanged_with_its_content_type(sdk, store, tmp_path, name, content_type):
    path = write(tmp_path, name, 300, b"abc")
    url = await sdk.upload_file_to_oss(str(path), "docs/2026", None)
    assert url == url_of(store, f"docs/2026/{name}")
    assert store.objects[f"docs/2026/{name}"] == path.read_bytes()
    (request,) = store.requests
    assert request["headers"]["Content-Type"] == content_type
    assert "verdict" not in request


@pytest.mark.asyncio
@pytest.mark.parametrize(
    "size,threshold,compressed",
    [(20480, None, False), (20481, None, True), (0, 0, False), (1, 0, True), (500, 500, False), (501, 500, True)],
)
async def test_threshold_decides_compression(sdk, store, tmp_path, size, threshold, compressed):
    path = write(tmp_path, "report.txt", size)
    url = await sdk.upload_file_to_oss(str(path), "r", threshold)
    key = "r/report.zip" if compressed else "r/report.txt"
    assert url == url_of(store, key)
    assert list(store.objects) == [key]
    if compressed:
        assert store.requests[0]["headers"]["Content-Type"] == "application/zip"
        archive, info = only_entry(store.objects[key])
        assert info.filename == "report.txt"
        assert archive.read(info) == path.read_bytes()
    assert not (tmp_path / "report.zip").exists()
    assert list(store.archives.iterdir()) == []


@pytest.mark.asyncio
@pytest.mark.parametrize(
    "name,object_name",
    [("data.bin", "data.zip"), ("noext", "noext.zip"), (".profile", ".profile.zip"), ("rec.pb.gz", "rec.pb.zip"), ("été.csv", "été.zip")],
)
async def test_archive_entry_settings(sdk, store, tmp_path, name, object_name):
    path = tmp_path / name
    path.write_bytes(os.urandom(3000) + b"\0" * 30000)
    os.utime(path, (1_700_000_000, 1_700_000_000))
    await sdk.upload_file_to_oss(str(path), "z", 100)
    archive, info = only_entry(store.objects[f"z/{object_name}"])
    assert info.filename == name
    assert archive.read(info) == path.read_bytes()
    assert info.compress_type == zipfile.ZIP_DEFLATED
    assert info.date_time == (1980, 1, 1, 0, 0, 0)
    assert info.external_attr >> 16 == 0o100755
    assert info.create_system == 3
    assert bool(info.flag_bits & 0x800) == (not name.isascii())


@pytest.mark.asyncio
async def test_nearby_zip_files_and_zip_sources_survive(sdk, store, tmp_path):
    source = write(tmp_path, "night.csv", 40000, b"n")
    bystander = write(tmp_path, "night.zip", 7, b"keep me")
    zipped_source = tmp_path / "bundle.zip"
    zipped_source.write_bytes(b"PK" + os.urandom(30000))
    before = zipped_source.read_bytes()

    await sdk.upload_file_to_oss(str(source), "n", None)
    await sdk.upload_file_to_oss(str(zipped_source), "n", None)

    assert bystander.read_bytes() == b"keep me"
    assert zipped_source.read_bytes() == before
    archive, info = only_entry(store.objects["n/bundle.zip"])
    assert info.filename == "bundle.zip" and archive.read(info) == before
    assert list(store.archives.iterdir()) == []


@pytest.mark.asyncio
async def test_two_uploads_of_one_source_do_not_share_an_archive(sdk, store, tmp_path):
    source = tmp_path / "big.bin"
    source.write_bytes(os.urandom(200_000))
    urls = await asyncio.gather(
        sdk.upload_file_to_oss(str(source), "a", None), sdk.upload_file_to_oss(str(source), "b", None)
    )
    assert urls == [url_of(store, "a/big.zip"), url_of(store, "b/big.zip")]
    for key in ("a/big.zip", "b/big.zip"):
        archive, info = only_entry(store.objects[key])
        assert archive.read(info) == source.read_bytes()
    assert list(store.archives.iterdir()) == []


@pytest.mark.asyncio
async def test_archive_is_removed_after_a_failed_put(sdk, store, tmp_path):
    source = write(tmp_path, "big.txt", 50000)
    store.fail_with = (500, b"<Error>busy</Error>")
    with pytest.raises(RuntimeError, match=r"^OSS upload failed: 500 Internal Server Error - <Error>busy</Error>$"):
        await sdk.upload_file_to_oss(str(source), "f", None)
    assert list(store.archives.iterdir()) == []
    assert source.exists()


@pytest.mark.asyncio
async def test_cancelling_an_upload_stops_it_and_leaves_no_archive(sdk, store, tmp_path):
    source = tmp_path / "big.bin"
    source.write_bytes(os.urandom(100_000))
    store.stall.set()
    future = sdk.upload_file_to_oss(str(source), "c", None)
    assert await asyncio.get_running_loop().run_in_executor(None, store.stalled.wait, 20)
    assert len(list(store.archives.iterdir())) == 1, "the archive exists while the PUT is held"
    future.cancel()
    with pytest.raises(asyncio.CancelledError):
        await future
    for _ in range(200):
        if not list(store.archives.iterdir()):
            break
        await asyncio.sleep(0.05)
    assert list(store.archives.iterdir()) == []
    store.release.set()
    assert "c/big.zip" not in store.objects


@pytest.mark.asyncio
@pytest.mark.parametrize(
    "oss_path,name,key,path_in_url",
    [
        ("q?x", "a#1.txt", "q?x/a#1.txt", "q%3Fx/a%231.txt"),
        ("with blank", "é.txt", "with blank/é.txt", "with%20blank/%C3%A9.txt"),
        ("", "a.txt", "/a.txt", "/a.txt"),
        ("trail/", "a.txt", "trail//a.txt", "trail//a.txt"),
        ("p", "50%+&=.txt", "p/50%+&=.txt", "p/50%25%2B%26%3D.txt"),
    ],
)
async def test_key_reaches_the_store_whole(sdk, store, tmp_path, oss_path, name, key, path_in_url):
    path = write(tmp_path, name, 10)
    url = await sdk.upload_file_to_oss(str(path), oss_path, None)
    assert url == url_of(store, path_in_url)
    assert list(store.objects) == [key]


@pytest.mark.asyncio
@pytest.mark.parametrize("prefix", ["", "https://", "https://https://"])
async def test_every_leading_https_is_dropped_from_the_endpoint(sdk, store, tmp_path, prefix):
    sdk.init_oss_uploader(json.dumps(store.config(endpoint=prefix + store.endpoint)))
    path = write(tmp_path, "a.txt", 10)
    assert await sdk.upload_file_to_oss(str(path), "x", None) == url_of(store, "x/a.txt")


@pytest.mark.asyncio
async def test_refused_signature_reports_status_and_body(sdk, store, tmp_path):
    sdk.init_oss_uploader(json.dumps(store.config(access_key_secret="wrong")))
    path = write(tmp_path, "a.txt", 10)
    with pytest.raises(RuntimeError) as info:
        await sdk.upload_file_to_oss(str(path), "x", None)
    text = str(info.value)
    assert text.startswith("OSS upload failed: 403 Forbidden - <?xml")
    assert "<Code>SignatureDoesNotMatch</Code>" in text
    assert store.requests[0]["verdict"] == "signature mismatch"


@pytest.mark.asyncio
async def test_status_without_a_reason_phrase(sdk, store, tmp_path):
    store.fail_with = (599, b"odd")
    path = write(tmp_path, "a.txt", 10)
    with pytest.raises(RuntimeError, match=r"^OSS upload failed: 599 <unknown status code> - odd$"):
        await sdk.upload_file_to_oss(str(path), "x", None)


@pytest.mark.asyncio
async def test_missing_file_is_reported_with_the_path_as_given(sdk, store):
    for call in (
        lambda p: sdk.upload_file_to_oss(p, "x", None),
        lambda p: sdk.upload_sleep_record_to_oss(p, "x", None),
    ):
        with pytest.raises(RuntimeError, match=r"^File not found: \./nope/../missing\.bin$"):
            await call("./nope/../missing.bin")
    assert store.requests == []


@pytest.mark.asyncio
async def test_sources_that_are_not_regular_files(sdk, store, tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    for path, text in ((tmp_path, "Is a directory"), ("/dev/zero", "not a regular file"), (fifo, "not a regular file")):
        for threshold in (None, 0):
            with pytest.raises(RuntimeError, match=f"^{text}$"):
                await sdk.upload_file_to_oss(str(path), "x", threshold)
    assert store.requests == []
    assert list(store.archives.iterdir()) == []


@pytest.mark.asyncio
async def test_untrusted_certificate_is_refused(sdk, store, tmp_path, monkeypatch):
    paths = make_certificates(str(tmp_path), ["elsewhere.localhost"])
    monkeypatch.setenv("CURL_CA_BUNDLE", paths["ca.pem"])
    monkeypatch.setenv("SSL_CERT_FILE", paths["ca.pem"])
    sdk.init_oss_uploader(json.dumps(store.config()))
    path = write(tmp_path, "a.txt", 10)
    with pytest.raises(RuntimeError, match="certificate"):
        await sdk.upload_file_to_oss(str(path), "x", None)
    assert store.objects == {}


def test_nothing_logged_holds_the_secret_or_a_signature(store, tmp_path):
    # A fresh interpreter: the log bridge fixes a logger's levels at its first record.
    path = write(tmp_path, "big.txt", 30000)
    result = run_python(
        f"""
        import asyncio, json, logging, solvane_sdk as sdk
        records = []
        class Keep(logging.Handler):
            def emit(self, record):
                records.append(record.getMessage())
        logging.getLogger().addHandler(Keep())
        logging.getLogger().setLevel(1)
        sdk.init_oss_uploader({json.dumps(json.dumps(store.config()))})
        async def main():
            await sdk.upload_file_to_oss({str(path)!r}, "x", None)
            await sdk.upload_sleep_record_to_oss({str(path)!r}, "x", None)
            await sdk.list_oss_objects("x", None, None)
            sdk.init_oss_uploader(json.dumps(dict({json.dumps(store.config())}, access_key_secret="bad")))
            try:
                await sdk.list_oss_objects("x", None, None)
            except RuntimeError:
                pass
        asyncio.run(main())
        print(json.dumps(records))
        """
    )
    assert result.returncode == 0, result.stderr
    messages = json.loads(result.stdout.splitlines()[-1])
    compressed = [m for m in messages if m.startswith("Compressed ")]
    assert len(compressed) == 2 and all(m.startswith(f"Compressed {path} to ") for m in compressed)
    signatures = [r["headers"]["Authorization"].split(":")[-1] for r in store.requests]
    assert len(signatures) == 4
    for m in messages + [result.stderr]:
        assert store.secret not in m
        assert not any(s in m for s in signatures)


def test_upload_and_listing_before_any_configuration_fail():
    result = run_python(
        """
        import asyncio, solvane_sdk as sdk
        async def main():
            for call in (lambda: sdk.upload_file_to_oss("/etc/hostname", "x", None),
                         lambda: sdk.upload_sleep_record_to_oss("/etc/hostname", "x", None),
                         lambda: sdk.list_oss_objects("", None, None)):
                try:
                    await call()
                except RuntimeError as e:
                    print(e)
        asyncio.run(main())
        """
    )
    assert result.stdout.splitlines() == ["OSS uploader not initialized"] * 3, result.stderr


@pytest.mark.asyncio
async def test_argument_kinds_are_checked_at_the_call(sdk, store):
    with pytest.raises(TypeError, match="^argument 'oss_path'"):
        sdk.upload_file_to_oss("a", 5, None)
    with pytest.raises(OverflowError):
        sdk.upload_file_to_oss("a", "b", -1)
    with pytest.raises(TypeError, match="^argument 'suffixes'"):
        sdk.list_oss_objects("", ".zip", None)
    with pytest.raises(OverflowError):
        sdk.list_oss_objects("", None, 2**32)
    with pytest.raises(TypeError, match="^argument 'custom_filename'"):
        sdk.upload_sleep_record_to_oss("a", "b", 3)
    assert store.requests == []


# ---- upload_sleep_record_to_oss ---------------------------------------------


@pytest.mark.asyncio
@pytest.mark.parametrize(
    "name,size,target,custom,key,content_type",
    [
        ("night.pb", 20480, "records/", None, "records/night.pb", "application/octet-stream"),
        ("night.pb", 20481, "records/", None, "records/night.zip", "application/zip"),
        ("rec", 10, "r", None, "r/rec.dat", "application/octet-stream"),
        ("a.json", 10, "t", "5_7", "t/5_7.json", "application/json"),
        ("a.json", 30000, "t", "5_7", "t/5_7.zip", "application/zip"),
        ("a.json", 10, "t///", None, "t/a.json", "application/json"),
        ("a.JSON", 10, "t", None, "t/a.JSON", "application/octet-stream"),
        ("a.txt", 10, "", "", "/.txt", "text/plain"),
        ("old.zip", 30000, "z", None, "z/old.zip", "application/zip"),
    ],
)
async def test_record_object_names(sdk, store, tmp_path, name, size, target, custom, key, content_type):
    path = write(tmp_path, name, size, b"r")
    before = path.read_bytes()
    url = await sdk.upload_sleep_record_to_oss(str(path), target, custom)
    assert list(store.objects) == [key]
    assert url == url_of(store, key)
    assert store.requests[0]["headers"]["Content-Type"] == content_type
    if content_type == "application/zip":
        archive, info = only_entry(store.objects[key])
        assert info.filename == name and archive.read(info) == before
    else:
        assert store.objects[key] == before
    assert path.read_bytes() == before
    assert list(store.archives.iterdir()) == []


@pytest.mark.asyncio
async def test_record_archive_is_removed_after_a_failed_put(sdk, store, tmp_path):
    path = write(tmp_path, "night.pb", 30000)
    store.fail_with = (403, b"<Error>no</Error>")
    with pytest.raises(RuntimeError, match=r"^OSS upload failed: 403 Forbidden - <Error>no</Error>$"):
        await sdk.upload_sleep_record_to_oss(str(path), "records", None)
    assert list(store.archives.iterdir()) == []
    assert not (tmp_path / "night.zip").exists()


@pytest.mark.asyncio
async def test_record_without_a_file_name(sdk, store, tmp_path):
    with pytest.raises(RuntimeError, match="^Invalid file name$"):
        await sdk.upload_sleep_record_to_oss(str(tmp_path) + "/..", "r", None)


# ---- list_oss_objects -------------------------------------------------------


def fill(store, keys, size=7):
    with store.lock:
        for k in keys:
            store.objects[k] = b"x" * size


def markers(store):
    import urllib.parse

    return [dict(urllib.parse.parse_qsl(r["query"])).get("marker") for r in store.requests]


@pytest.mark.asyncio
@pytest.mark.parametrize("omit_next_marker", [False, True])
async def test_listing_pages_through_markers(sdk, store, omit_next_marker):
    keys = [f"logs/{i:02}.zip" for i in range(8)]
    fill(store, keys + ["other/x.zip"])
    store.page_size = 3
    store.omit_next_marker = omit_next_marker
    listed = await sdk.list_oss_objects("logs/", None, None)
    assert listed == [(k, 7, "2026-12-01T08:00:00.000Z") for k in keys]
    assert markers(store) == [None, "logs/02.zip", "logs/05.zip"]
    assert all("max-keys=1000" in r["query"] for r in store.requests)


@pytest.mark.asyncio
@pytest.mark.parametrize(
    "suffixes,kept",
    [
        (None, ["a.ZIP", "a.json", "a.txt", "a.zip"]),
        ([], ["a.ZIP", "a.json", "a.txt", "a.zip"]),
        ([".zip", ".json"], ["a.json", "a.zip"]),
        (["", ".zip"], ["a.ZIP", "a.json", "a.txt", "a.zip"]),
        ((".txt",), ["a.txt"]),
    ],
)
async def test_suffix_filter(sdk, store, suffixes, kept):
    fill(store, ["a.ZIP", "a.json", "a.txt", "a.zip"])
    listed = await sdk.list_oss_objects("", suffixes, None)
    assert [k for k, _, _ in listed] == kept


@pytest.mark.asyncio
async def test_cap_ends_the_listing(sdk, store):
    fill(store, [f"k/{i:04}" for i in range(1001)])
    assert [k for k, _, _ in await sdk.list_oss_objects("k/", None, 10)] == [f"k/{i:04}" for i in range(10)]
    assert len(store.requests) == 1
    store.requests.clear()
    listed = await sdk.list_oss_objects("k/", None, None)
    assert len(listed) == 1000 and listed[-1][0] == "k/0999"
    assert len(store.requests) == 1
    store.requests.clear()
    assert await sdk.list_oss_objects("k/", [".never"], 10) == []
    assert len(store.requests) == 2


@pytest.mark.asyncio
async def test_max_keys_zero_asks_nothing(sdk, store):
    fill(store, ["a"])
    assert await sdk.list_oss_objects("", None, 0) == []
    assert store.requests == []


@pytest.mark.asyncio
async def test_keys_with_xml_special_characters_round_trip(sdk, store):
    keys = sorted(["r&d/a<b>.zip", 'r&d/"q".zip', "r&d/it's.zip", "r&d/plain.zip"])
    fill(store, keys)
    store.page_size = 1
    listed = await sdk.list_oss_objects("r&d/", None, None)
    assert [k for k, _, _ in listed] == keys
    assert markers(store)[1:] == keys[:-1]


@pytest.mark.asyncio
async def test_prefix_is_percent_encoded_with_slashes_kept(sdk, store):
    await sdk.list_oss_objects("a b/é+", None, None)
    assert store.requests[0]["query"] == "prefix=a%20b/%C3%A9%2B&max-keys=1000"


def page(truncated, *blocks, next_marker=None):
    body = f"<ListBucketResult><IsTruncated>{truncated}</IsTruncated>"
    if next_marker is not None:
        body += f"<NextMarker>{next_marker}</NextMarker>"
    return (body + "".join(blocks) + "</ListBucketResult>").encode()


def block(key, size="1", modified="2026-01-01T00:00:00.000Z"):
    parts = [f"<Key>{key}</Key>" if key is not None else ""]
    parts.append(f"<Size>{size}</Size>" if size is not None else "")
    parts.append(f"<LastModified>{modified}</LastModified>" if modified is not None else "")
    return "<Contents>" + "".join(parts) + "</Contents>"


@pytest.mark.asyncio
async def test_broken_pages(sdk, store):
    # Truncated, yet no marker and no object: asking again would restart.
    store.page_override = lambda q: page("true")
    assert await sdk.list_oss_objects("", None, None) == []
    assert len(store.requests) == 1

    # A next marker equal to the one just sent would repeat the page forever.
    store.requests.clear()
    store.page_override = lambda q: page("true", block("a"), next_marker="m")
    listed = await sdk.list_oss_objects("", None, None)
    assert listed == [("a", 1, "2026-01-01T00:00:00.000Z")] * 2
    assert markers(store) == [None, "m"]

    # Odd sizes read as 0; a block without LastModified is neither listed nor counted.
    store.requests.clear()
    store.page_override = lambda q: page(
        "false", block("s1", "12abc"), block("s2", "-3"), block("s3", None), block("s4", "+5"),
        block("s5", modified=None), block("s6", "18446744073709551616"), block("s7"),
    )
    listed = await sdk.list_oss_objects("", None, 4)
    assert [(k, s) for k, s, _ in listed] == [("s1", 0), ("s2", 0), ("s4", 5), ("s6", 0)]

    # Not XML at all: no objects, no error.
    store.page_override = lambda q: b"<html>gateway</html>"
    assert await sdk.list_oss_objects("", None, None) == []


@pytest.mark.asyncio
async def test_refused_listing_reports_status_and_body(sdk, store):
    sdk.init_oss_uploader(json.dumps(store.config(access_key_id="someone-else")))
    with pytest.raises(RuntimeError) as info:
        await sdk.list_oss_objects("", None, None)
    assert str(info.value).startswith("OSS list failed: 403 Forbidden - <?xml")
    assert "SignatureDoesNotMatch" in str(info.value)


# ---- the local store itself -------------------------------------------------

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_store_docstring_names_every_control():
    # The controls are what reset() sets back; a test writer learns them
    # from the class's docstring alone.
    source = textwrap.dedent(inspect.getsource(ObjectStore.reset))
    controls = set()
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Assign):
            controls |= {t.attr for t in node.targets if isinstance(t, ast.Attribute)}
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Attribute):
            controls.add(node.target.attr)
    assert len(controls) > 5
    assert sorted(c for c in controls if f"`{c}`" not in ObjectStore.__doc__) == []


def _plain_text(store, connection):
    connection.sendall(b"GET / HTTP/1.1\r\n\r\n")
    return connection


def _tls(store, connection):
    """`connection` with its handshake made, the store's certificate checked."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.load_verify_locations(store.ca_file)
    return context.wrap_socket(connection, server_hostname=f"{store.bucket}.localhost")


def _forged_record(store, connection):
    # A handshake made, then an application-data record that no key made.
    tls = _tls(store, connection)
    os.write(tls.fileno(), b"\x17\x03\x03\x00\x20" + bytes(range(32)))
    return tls


@pytest.mark.asyncio
@pytest.mark.parametrize(
    "send,logged",
    [(_plain_text, "handshake: "), (_forged_record, "bad record mac")],
    ids=["plain text for a handshake", "a record that fails its check"],
)
async def test_store_logs_tls_errors(store, send, logged):
    # The fork tests trust this log to see a stream two processes wrote.
    # Open until the store has read it all: a close could reset it first.
    with send(store, socket.create_connection(("127.0.0.1", store.port))):
        await until(lambda: store.tls_errors, "a TLS error logged")
    assert len(store.tls_errors) == 1
    assert logged in store.tls_errors[0]


def _status_of_a_request(store, connection, query):
    """Sends an unsigned listing request on `connection`; the answer's status."""
    connection.sendall(f"GET /?{query} HTTP/1.1\r\nHost: {store.bucket}.localhost:{store.port}\r\n"
                       "\r\n".encode())
    answer = http.client.HTTPResponse(connection)
    answer.begin()
    answer.read()
    return answer.status


def _address(connection):
    host, port = connection.getsockname()[:2]
    return f"{host}:{port}"


@pytest.mark.asyncio
async def test_store_serves_every_client_while_one_sends_nothing(sdk, store):
    """The store made each TLS handshake in its accept loop: a client that
    connected and sent nothing (a hung fork child, a port scanner) made
    every other client's request fail with "SSL connection timeout" after
    5 s, until it left."""
    store.objects["n/a"] = b"abc"
    store.handshake_timeout = 3600  # this client leaves before its limit
    with socket.create_connection(("127.0.0.1", store.port)) as silent:
        silent_address = _address(silent)
        assert await sdk.list_oss_objects("n/", None, None) == [
            ("n/a", 3, "2026-12-01T08:00:00.000Z")]

        # The limit holds only until the handshake is through: a keep-alive
        # connection waits for its next request as long as the client likes
        # (the fork tests count the connections the module opens).
        store.handshake_timeout = 2
        with _tls(store, socket.create_connection(("127.0.0.1", store.port))) as idle:
            idle_address = _address(idle)
            assert _status_of_a_request(store, idle, "first") == 403
            store.handshake_timeout = 3
            with socket.create_connection(("127.0.0.1", store.port)) as late:
                await until(lambda: store.tls_errors, "the handshake time-out logged")
                assert len(store.tls_errors) == 1, store.tls_errors
                assert store.tls_errors[0].startswith(f"{_address(late)}: handshake: ")
                assert store.tls_errors[0].endswith("The handshake operation timed out")
            # Idle for longer than that time-out, so past its own limit.
            assert _status_of_a_request(store, idle, "second") == 403
        assert [r["client"] for r in store.requests if r["query"] in ("first", "second")] == [
            idle_address] * 2

    # A handshake cut short is logged too.
    await until(lambda: len(store.tls_errors) == 2, "the cut handshake logged")
    assert store.tls_errors[1].startswith(f"{silent_address}: handshake: ")


def test_store_without_cryptography_names_the_extra_that_installs_it():
    result = run_python(
        """
        import sys
        sys.modules["cryptography"] = None  # as if it were not installed
        try:
            import _solvane_oss_store
        except ImportError as e:
            print(type(e).__name__, e, sep=": ")
        """
    )
    assert result.stdout.strip() == (
        "ImportError: _solvane_oss_store needs the cryptography package, which the extra "
        "\"store\" of solvane_sdk installs (pip install '.[store]' from the clone)"
    ), result.stderr
    # The extra the message names is declared, and the README installs with it.
    pyproject = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    extras = pyproject[pyproject.index("[project.optional-dependencies]"):]
    assert re.search(r'^store = \["cryptography\b', extras, re.MULTILINE)
    assert "pip install '.[store]'" in (ROOT / "README.md").read_text(encoding="utf-8")
