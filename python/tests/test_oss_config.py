"""Configuring the object store from JSON or the environment, and secret scrambling."""

import asyncio
import json
import os
import socket
import threading

import pytest

from oss_store import store, store_server, write  # noqa: F401 (fixtures)

ENV_NAMES = [
    f"{prefix}OSS_{field}"
    for prefix in ("ALI_", "")
    for field in ("ACCESS_KEY_ID", "ACCESS_KEY_SECRET", "ENDPOINT", "BUCKET", "REGION")
]


@pytest.fixture
def clean_env(monkeypatch):
    for name in ENV_NAMES:
        monkeypatch.delenv(name, raising=False)
    return monkeypatch


def point_env_at(env, store, prefix="ALI_"):
    env.setenv(f"{prefix}OSS_ACCESS_KEY_ID", store.access_key_id)
    env.setenv(f"{prefix}OSS_ACCESS_KEY_SECRET", store.secret)
    env.setenv(f"{prefix}OSS_ENDPOINT", store.endpoint)
    env.setenv(f"{prefix}OSS_BUCKET", store.bucket)


NO_BUCKET = "object store not configured: the bucket is empty"
NO_ENDPOINT = "object store not configured: the endpoint is empty"
NEITHER = "object store not configured: the endpoint and the bucket are empty"


def holds(setting, what):
    return f"object store not configured: the {setting} holds {what}"


def store_json(**fields):
    return json.dumps({"endpoint": "localhost:1", "bucket": "b", "access_key_id": "i", **fields})


class ProxyWatch:
    """A loopback listener made the HTTPS proxy: every connection the client
    tries, to whatever host, lands here first and its first line is kept;
    the connection is then dropped, so the client fails at once."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.seen = []
        self.thread = threading.Thread(target=self._accept_all, daemon=True)
        self.thread.start()

    def _accept_all(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            with connection:
                line = connection.recv(512).split(b"\r")[0].decode(errors="replace")
                with self.lock:
                    self.seen.append(line)

    def take(self):
        with self.lock:
            seen, self.seen = self.seen, []
        return seen

    def close(self):
        self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept
        self.thread.join()
        self.listener.close()


@pytest.fixture
def proxy_watch(monkeypatch):
    watch = ProxyWatch()
    monkeypatch.setenv("https_proxy", f"http://127.0.0.1:{watch.port}")
    monkeypatch.delenv("no_proxy", raising=False)
    monkeypatch.delenv("NO_PROXY", raising=False)
    yield watch
    watch.close()


async def upload(sdk, tmp_path):
    path = write(tmp_path, "a.txt", 10)
    return await sdk.upload_file_to_oss(str(path), "cfg", None)


@pytest.mark.asyncio
@pytest.mark.parametrize("config_json", [None, "", "   ", "\u3000\n\t\u00a0"])
async def test_blank_or_none_reads_the_environment(sdk, store, clean_env, tmp_path, config_json):
    point_env_at(clean_env, store)
    sdk.init_oss_uploader(config_json)
    assert await upload(sdk, tmp_path) == f"https://{store.bucket}.localhost:{store.port}/cfg/a.txt"
    assert store.requests[0]["headers"]["Authorization"].startswith(f"OSS {store.access_key_id}:")


@pytest.mark.asyncio
@pytest.mark.parametrize("config_json", ["{}", "[]", '"text"', "null", '{"Bucket": "x"}'])
async def test_any_json_value_shuts_the_environment_out(sdk, store, clean_env, tmp_path, config_json):
    point_env_at(clean_env, store)
    sdk.init_oss_uploader(config_json)
    with pytest.raises(RuntimeError, match=f"^{NEITHER}$"):
        await upload(sdk, tmp_path)
    assert store.objects == {}


@pytest.mark.asyncio
@pytest.mark.parametrize(
    "config_json,error",
    [
        (None, NO_BUCKET),  # nothing in the environment: there is no default bucket
        ('{"endpoint": "localhost:1", "bucket": "", "access_key_id": "i"}', NO_BUCKET),
        ('{"bucket": "b", "access_key_id": "i"}', NO_ENDPOINT),
        ("{}", NEITHER),
        # White space went out as a host; a NUL cut the host short; a CR LF in
        # the key id added a header; "/", "?" or "#" in the bucket sent the
        # request to the host written before it, "@" to evil.example.{endpoint},
        # and the client refused a backslash as a malformed URL.
        (store_json(bucket=" \t"), NO_BUCKET),
        (store_json(bucket="\u00a0"), NO_BUCKET),
        (store_json(bucket="\u3000"), NO_BUCKET),
        (store_json(endpoint="https:// \u2029"), NO_ENDPOINT),
        (store_json(endpoint="\u1680", bucket="\r\n"), NEITHER),
        (store_json(bucket="b\0c"), holds("bucket", "a control character (U+0000)")),
        (store_json(bucket="b\x85c"), holds("bucket", "a control character (U+0085)")),
        (store_json(endpoint="localhost:1\t"), holds("endpoint", "a control character (U+0009)")),
        (store_json(access_key_id="i\r\nX-Evil: 1"), holds("access key id", "a control character (U+000D)")),
        (store_json(bucket="evil.example/"), holds("bucket", '"/"')),
        (store_json(bucket="evil.example?"), holds("bucket", '"?"')),
        (store_json(bucket="evil.example#"), holds("bucket", '"#"')),
        (store_json(bucket="b@evil.example"), holds("bucket", '"@"')),
        (store_json(bucket="evil.example\\"), holds("bucket", '"\\"')),
    ],
    ids=[
        "environment",
        "empty-bucket",
        "no-endpoint",
        "empty-object",
        "blank-bucket",
        "no-break-space-bucket",
        "ideographic-space-bucket",
        "blank-endpoint-after-scheme",
        "both-white-space",
        "nul-in-bucket",
        "c1-in-bucket",
        "tab-in-endpoint",
        "crlf-in-key-id",
        "slash-in-bucket",
        "question-mark-in-bucket",
        "hash-in-bucket",
        "at-in-bucket",
        "backslash-in-bucket",
    ],
)
@pytest.mark.parametrize("operation", ["upload_file_to_oss", "upload_sleep_record_to_oss", "list_oss_objects"])
async def test_unconfigured_store_is_refused_before_anything_is_sent(
    sdk, clean_env, proxy_watch, tmp_path, config_json, error, operation
):
    """An application that forgot its bucket once sent its sleep records to
    the build's default bucket, which is not ours."""
    sdk.init_oss_uploader(config_json)
    path = str(write(tmp_path, "night.pb", 30000))
    calls = {
        "upload_file_to_oss": lambda: sdk.upload_file_to_oss(path, "x", 0),
        "upload_sleep_record_to_oss": lambda: sdk.upload_sleep_record_to_oss(path, "r", None),
        "list_oss_objects": lambda: sdk.list_oss_objects("r/", None, None),
    }
    with pytest.raises(RuntimeError) as info:
        await calls[operation]()
    assert proxy_watch.take() == []
    assert str(info.value) == error


def begins(what):
    return f"object store not configured: the endpoint begins with {what}"


def bad_port(text):
    return f'object store not configured: the endpoint\'s port "{text}" is not a number from 1 to 65535'


# (endpoint, bucket, refusal): settings that picked the host the request went
# to, once the client had mapped the international name they make.
HOST_PICKING_SETTINGS = [
    # A no-break or ideographic space became a space in the proxy's request
    # line ("CONNECT evil.example x.localhost:1"), a fullwidth "/" or ":" the
    # ASCII one, and invisible characters vanished, leaving ".localhost:1".
    ("localhost:1", "evil.example\u00a0x", holds("bucket", "a character outside ASCII (U+00A0)")),
    ("localhost:1", "evil.example\u3000x", holds("bucket", "a character outside ASCII (U+3000)")),
    ("localhost:1", "evil.example\uff0fx", holds("bucket", "a character outside ASCII (U+FF0F)")),
    ("localhost\uff1a1", "b", holds("endpoint", "a character outside ASCII (U+FF1A)")),
    ("localhost:1", "\u200b", holds("bucket", "a character outside ASCII (U+200B)")),
    ("localhost:1", "\u00ad\u00ad", holds("bucket", "a character outside ASCII (U+00AD)")),
    ("localhost:1", "\ufeff", holds("bucket", "a character outside ASCII (U+FEFF)")),
    ("localhost:1", "b c", holds("bucket", '" "')),
    ("localhost:1", "b:1", holds("bucket", '":"')),
    # An endpoint that begins with a separator left the host to the bucket.
    (":443", "evil.example", begins('":"')),
    ("https://:443", "evil.example", begins('":"')),
    (".", "evil.example", begins('"."')),
    ("-localhost", "b", begins('"-"')),
    ("/localhost:1", "evil.example", holds("endpoint", '"/"')),
    ("?localhost:1", "evil.example", holds("endpoint", '"?"')),
    ("#localhost:1", "evil.example", holds("endpoint", '"#"')),
    ("localhost:1@evil.example", "b", holds("endpoint", '"@"')),
    # A trailing "/" put a "/" before every key, out of every listing's
    # reach; a path broke the signature.
    ("localhost:1/", "b", holds("endpoint", '"/"')),
    ("https://localhost:1/path", "b", holds("endpoint", '"/"')),
    ("http://localhost:1", "b", holds("endpoint", '"/"')),
    ("HTTPS://localhost:1", "b", holds("endpoint", '"/"')),
    ("[::1]:1", "b", holds("endpoint", '"["')),
    ("localhost:1\u00a0", "b/", holds("endpoint", "a character outside ASCII (U+00A0)")),
    # A port the client took for a malformed URL once the request was under
    # way, or port 0, which it connected to.
    ("localhost:99999", "b", bad_port("99999")),
    ("localhost:65536", "b", bad_port("65536")),
    ("localhost:4294967739", "b", bad_port("4294967739")),
    ("localhost:443:80", "b", bad_port("443:80")),
    ("localhost::443", "b", bad_port(":443")),
    ("localhost:0x1bb", "b", bad_port("0x1bb")),
    ("localhost:0", "b", bad_port("0")),
    ("https://localhost:000", "b", bad_port("000")),
    ("localhost:-1", "b", bad_port("-1")),
    ("localhost:+443", "b", holds("endpoint", '"+"')),
    # The endpoint's characters, then its port, then the bucket.
    ("localhost:99999?", "b", holds("endpoint", '"?"')),
    ("localhost:0", "evil.example/", bad_port("0")),
]


@pytest.mark.asyncio
@pytest.mark.parametrize(
    "endpoint,bucket,error",
    HOST_PICKING_SETTINGS,
    ids=[ascii(f"{endpoint}|{bucket}") for endpoint, bucket, _ in HOST_PICKING_SETTINGS],
)
@pytest.mark.parametrize("source", ["json", "environment"])
@pytest.mark.parametrize("operation", ["upload_file_to_oss", "upload_sleep_record_to_oss", "list_oss_objects"])
async def test_settings_that_would_pick_the_host_are_refused(
    sdk, clean_env, proxy_watch, tmp_path, endpoint, bucket, error, source, operation
):
    if source == "json":
        sdk.init_oss_uploader(store_json(endpoint=endpoint, bucket=bucket))
    else:
        clean_env.setenv("ALI_OSS_ENDPOINT", endpoint)
        clean_env.setenv("OSS_BUCKET", bucket)
        sdk.init_oss_uploader(None)
    path = str(write(tmp_path, "night.pb", 30000))
    missing = str(tmp_path / "missing.pb")
    calls = {
        "upload_file_to_oss": [lambda: sdk.upload_file_to_oss(path, "x", 0),
                               lambda: sdk.upload_file_to_oss(missing, "x", None)],
        "upload_sleep_record_to_oss": [lambda: sdk.upload_sleep_record_to_oss(path, "r", None),
                                       lambda: sdk.upload_sleep_record_to_oss(missing, "r", "5_7")],
        "list_oss_objects": [lambda: sdk.list_oss_objects("r/", None, None)],
    }
    for call in calls[operation]:
        with pytest.raises(RuntimeError) as info:
            await call()
        assert str(info.value) == error
    assert proxy_watch.take() == []


@pytest.mark.asyncio
@pytest.mark.parametrize(
    "endpoint,host",
    [
        ("localhost:1", "localhost:1"),
        ("https://localhost:1", "localhost:1"),
        ("Local-host_0.example:1", "Local-host_0.example:1"),
        # An empty port is the client's 443; it drops leading zeros.
        ("localhost:", "localhost:443"),
        ("localhost:00443", "localhost:443"),
        ("https://localhost:65535", "localhost:65535"),
    ],
)
async def test_host_settings_that_pass_reach_the_proxy(sdk, proxy_watch, endpoint, host):
    # The watch sees what the check lets through, so its silence above means something.
    sdk.init_oss_uploader(store_json(endpoint=endpoint, bucket="My-bucket_1.2"))
    with pytest.raises(RuntimeError):
        await sdk.list_oss_objects("r/", None, None)
    assert proxy_watch.take() == [f"CONNECT My-bucket_1.2.{host} HTTP/1.1"]


@pytest.mark.asyncio
async def test_unconfigured_store_is_reported_before_a_missing_file(sdk, proxy_watch):
    # The configuration fails every call alike; a missing file is one call's fault.
    sdk.init_oss_uploader('{"endpoint": "localhost:1"}')
    for call in (
        lambda p: sdk.upload_file_to_oss(p, "x", None),
        lambda p: sdk.upload_sleep_record_to_oss(p, "x", None),
    ):
        with pytest.raises(RuntimeError, match=f"^{NO_BUCKET}$"):
            await call("./nope/../missing.bin")
    assert proxy_watch.take() == []


@pytest.mark.asyncio
async def test_second_variables_and_precedence(sdk, store, clean_env, tmp_path):
    point_env_at(clean_env, store, prefix="")
    sdk.init_oss_uploader(None)
    await upload(sdk, tmp_path)
    # The ALI_ variable wins, even when it is empty.
    clean_env.setenv("ALI_OSS_ACCESS_KEY_ID", "")
    sdk.init_oss_uploader(None)
    with pytest.raises(RuntimeError, match="^OSS upload failed: 403 Forbidden"):
        await upload(sdk, tmp_path)
    assert store.requests[-1]["headers"]["Authorization"].startswith("OSS :")


@pytest.mark.asyncio
async def test_variable_that_is_not_utf8_counts_as_unset(sdk, store, clean_env, tmp_path):
    point_env_at(clean_env, store, prefix="")
    os.environb[b"ALI_OSS_BUCKET"] = b"\xff\xfe"
    try:
        sdk.init_oss_uploader(None)
    finally:
        del os.environb[b"ALI_OSS_BUCKET"]
    assert (await upload(sdk, tmp_path)).startswith(f"https://{store.bucket}.localhost:")


@pytest.mark.asyncio
async def test_json_fields(sdk, store, tmp_path):
    config = store.config()
    text = json.dumps(config).replace('"bucket": ', '"bucket": "first", "bucket": ', 1)
    sdk.init_oss_uploader(text)  # the later duplicate wins
    await upload(sdk, tmp_path)
    sdk.init_oss_uploader(json.dumps(store.config(endpoint=443)))
    with pytest.raises(RuntimeError, match=f"^{NO_ENDPOINT}$"):
        await upload(sdk, tmp_path)


@pytest.mark.asyncio
@pytest.mark.parametrize(
    "text,error",
    [
        ('{"bucket": "b"} word', "trailing characters at line 1 column 17"),
        ('{\n  "bucket": "b",\n}', "trailing comma at line 3 column 1"),
        ('{"bucket": "b"', "EOF while parsing an object at line 1 column 14"),
        ("{bucket: 1}", "key must be a string at line 1 column 2"),
        ("  ?", "expected value at line 1 column 3"),
    ],
)
async def test_malformed_json_keeps_the_previous_configuration(sdk, store, tmp_path, text, error):
    with pytest.raises(ValueError) as info:
        sdk.init_oss_uploader(text)
    assert str(info.value) == error
    await upload(sdk, tmp_path)


@pytest.mark.asyncio
async def test_running_upload_keeps_its_snapshot(sdk, store, tmp_path):
    store.stall.set()
    future = sdk.upload_file_to_oss(str(write(tmp_path, "a.txt", 10)), "snap", None)
    assert await asyncio.get_running_loop().run_in_executor(None, store.stalled.wait, 20)
    # Replacing the configuration while the request is held changes nothing
    # for it; the next upload uses the new one.
    sdk.init_oss_uploader(json.dumps(store.config(access_key_secret="rotated")))
    store.stall.clear()
    store.release.set()
    assert (await future).endswith("/snap/a.txt")
    with pytest.raises(RuntimeError, match="^OSS upload failed: 403 Forbidden"):
        await upload(sdk, tmp_path)


def test_argument_types(sdk):
    for call, name in (
        (lambda: sdk.init_oss_uploader(b"{}"), "config_json"),
        (lambda: sdk.encrypt_oss_secret(None), "secret"),
        (lambda: sdk.decrypt_oss_secret(5), "secret"),
    ):
        with pytest.raises(TypeError, match=f"^argument '{name}'"):
            call()
    with pytest.raises(TypeError):
        sdk.init_oss_uploader()


@pytest.mark.parametrize(
    "text", ["", "LTAI5tQx-secret/with+chars=", "k" * 45, "été ÿ", "\0nul", "\u00ff\u0080"]
)
def test_scrambling_round_trips_latin1_text(sdk, text):
    scrambled = sdk.encrypt_oss_secret(text)
    assert scrambled == "" or scrambled != text
    assert sdk.decrypt_oss_secret(scrambled) == text


def test_scrambling_keeps_only_the_low_bits(sdk):
    assert sdk.decrypt_oss_secret(sdk.encrypt_oss_secret("\u0141\u20ac")) == "\u0041\u00ac"


@pytest.mark.parametrize("text", ["not base64!", "QUJD\n", "QUI", "QUJDRA", "/w==", "QR==", "==QQ"])
def test_unscrambling_returns_other_texts_unchanged(sdk, text):
    assert sdk.decrypt_oss_secret(text) == text
