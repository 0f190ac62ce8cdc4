"""Audio and UI resources on the headband's BT chip: the catalogs, the audio
upload (windows of packets with retransmission, or plain chunks), its cancel,
and delete, end to end against the simulated headband."""

import asyncio
import base64
import hashlib
import itertools
import json
import logging
import random

import pytest

from helpers import refused, until

_TYPE_0 = ("audio resource type must be RECOVERY_MUSIC(1), WAKE_MUSIC(2), "
           "PROMPT_SOUND(3), or TRANSITION(4)")


@pytest.mark.parametrize("call, error, text", [
    (lambda sdk: sdk.get_all_audio_resources("D", page_size=0), ValueError,
     "page_size must be from 1 to 4"),
    (lambda sdk: sdk.get_all_audio_resources("D", 5), ValueError,
     "page_size must be from 1 to 4"),
    (lambda sdk: sdk.get_all_audio_resources("D", -1), OverflowError, None),
    (lambda sdk: sdk.get_all_audio_resources("D", 4, 1), TypeError,
     "argument 'allow_legacy_fallback': "),
    (lambda sdk: sdk.get_all_ui_resources("D", 0), ValueError, "page_size must be from 1 to 4"),
    (lambda sdk: sdk.get_all_ui_resources("D", page_size=5), ValueError,
     "page_size must be from 1 to 4"),
    (lambda sdk: sdk.get_all_ui_resources(7), TypeError, "argument 'device_id': "),
    (lambda sdk: sdk.delete_audio_resource("D", 1, 0), ValueError, _TYPE_0),
    (lambda sdk: sdk.delete_audio_resource("D", 1, 5), ValueError, "invalid audio resource type"),
    (lambda sdk: sdk.delete_audio_resource("D", 1, -1), ValueError, "invalid audio resource type"),
    (lambda sdk: sdk.delete_audio_resource("D", -1, 1), OverflowError, None),
    # The file check comes before the chunk size, the chunk size before the type.
    (lambda sdk: sdk.upload_audio_resource("D", 1, 9, b"", "n", chunk_size=0), ValueError,
     "file_data cannot be empty"),
    (lambda sdk: sdk.upload_audio_resource("D", 1, 9, b"x", "n", chunk_size=513), ValueError,
     "chunk_size must be from 1 to 512"),
    (lambda sdk: sdk.upload_audio_resource("D", 1, 9, b"x", "n", chunk_size=0), ValueError,
     "chunk_size must be from 1 to 512"),
    (lambda sdk: sdk.upload_audio_resource("D", 1, 7, b"x", "n"), ValueError,
     "invalid audio resource type"),
    (lambda sdk: sdk.upload_audio_resource("D", 1, 0, [1, 2], "n"), ValueError, _TYPE_0),
    (lambda sdk: sdk.upload_audio_resource("D", 1, 1, "text", "n"), TypeError,
     "argument 'file_data': "),
    (lambda sdk: sdk.upload_audio_resource("D", 1, 1, [256], "n"), OverflowError, None),
    (lambda sdk: sdk.upload_audio_resource("D", 1, 1, b"x", "n", chunk_size=-1), OverflowError,
     None),
    (lambda sdk: sdk.upload_audio_resource("D", 1, 1, b"x", "n", 0, 0, 0, 0, 480, None, 1),
     TypeError, None),
    (lambda sdk: sdk.cancel_audio_upload(b"D"), TypeError, "argument 'device_id': "),
])
def test_argument_errors_at_the_call(sdk, call, error, text):
    # Raised at the call, outside any event loop: nothing was started.
    message = refused(sdk, lambda: call(sdk), error)
    if text is not None:
        assert message.startswith(text) if text.endswith(": ") else message == text


def test_awaitables_need_a_running_loop(sdk):
    for call in (lambda: sdk.get_all_audio_resources("D"), lambda: sdk.get_all_ui_resources("D"),
                 lambda: sdk.delete_audio_resource("D", 1, 1),
                 lambda: sdk.upload_audio_resource("D", 1, 1, b"x", "n")):
        with pytest.raises(RuntimeError, match="no running event loop"):
            call()


def test_cancel_without_an_upload_is_false(sdk):
    assert sdk.cancel_audio_upload("C0:FF:EE:00:00:99") is False


# ---- end to end against the simulated headband ------------------------------

_WAKE = "AUDIO_RESOURCE_WAKE_MUSIC"


def _info(resource_id, **extra):
    return {"resourceId": resource_id, "type": _WAKE, "displayName": f"r{resource_id}", **extra}


def _ui(resource_id):
    return {"resourceId": resource_id, "type": "UI_RESOURCE_IMAGE", "fileSize": 100 + resource_id}


def _sent(ts, handle):
    """What the headband received, as the App2Bt bodies in order."""
    return [json.loads(frame)["App2Bt"] for frame in ts.headband_received(handle)]


def _commands(sent):
    # Packets and chunks carry no command; every other audio request does.
    return [m["audioResource"]["cmd"] for m in sent
            if "audioResource" in m and "cmd" in m["audioResource"]]


def _request_error(code, device_id, msg_id):
    return f"BT response error {code} device={device_id} msgId={msg_id}"


def _queue(ts, handle, *answers):
    for answer in answers:
        ts.headband_queue_bt_answer(handle, json=json.dumps(answer))


async def _queue_is_drained(sdk, ts, handle, device_id):
    # A queued answer left over would be taken by this read instead of the
    # headband's own catalog.
    own = json.loads(ts.headband_audio_list(handle))
    read = json.loads(await sdk.get_all_audio_resources(device_id))
    assert (read["version"], read["resources"]) == (own["version"], own.get("resources", []))


class _Progress:
    def __init__(self, device_id):
        self.device_id = device_id
        self.reports = []

    def __call__(self, device_id, fraction, state, message):
        # An assertion here would be lost on the upload's thread: a wrong
        # call spoils the reports the test compares instead.
        if device_id != self.device_id or type(fraction) is not float:
            state = ("wrong call", device_id, fraction, state)
        self.reports.append((state, fraction, message))


# ---- the audio catalog

_FIVE = [_info(9), _info(3, fileSize=70, isBuiltin=True), _info(12), _info(5), _info(7)]
_FIVE_TEXT = (
    '{"version":41,"total_count":5,"resources":['
    '{"resourceId":3,"type":"AUDIO_RESOURCE_WAKE_MUSIC","fileSize":70,"isBuiltin":true,'
    '"displayName":"r3"},'
    '{"resourceId":5,"type":"AUDIO_RESOURCE_WAKE_MUSIC","displayName":"r5"},'
    '{"resourceId":7,"type":"AUDIO_RESOURCE_WAKE_MUSIC","displayName":"r7"},'
    '{"resourceId":9,"type":"AUDIO_RESOURCE_WAKE_MUSIC","displayName":"r9"},'
    '{"resourceId":12,"type":"AUDIO_RESOURCE_WAKE_MUSIC","displayName":"r12"}'
    '],"legacy":false}')


@pytest.mark.asyncio
@pytest.mark.parametrize("page_size, offsets", [
    (1, [0, 1, 2, 3, 4]), (2, [0, 2, 4]), (3, [0, 3]), (4, [0, 4])])
async def test_audio_catalog_is_read_page_by_page(sdk, ts, band, page_size, offsets):
    handle, device_id, _ = band
    ts.headband_audio_catalog(handle, json.dumps(_FIVE), version=41)
    assert await sdk.get_all_audio_resources(device_id, page_size) == _FIVE_TEXT
    # Every page after the first asks for the version the first one gave.
    pages = [m["getAudioListPage"] for m in _sent(ts, handle)]
    assert pages == [{"limit": page_size}] + [
        {"offset": o, "limit": page_size, "expectedVersion": 41} for o in offsets[1:]]


@pytest.mark.asyncio
async def test_empty_audio_catalog_and_default_page_size(sdk, ts, band):
    handle, device_id, _ = band
    ts.headband_audio_catalog(handle, "[]", version=6)
    assert await sdk.get_all_audio_resources(device_id) == (
        '{"version":6,"total_count":0,"resources":[],"legacy":false}')
    assert [m["getAudioListPage"] for m in _sent(ts, handle)] == [{"limit": 4}]


@pytest.mark.asyncio
async def test_legacy_list_when_pages_are_not_supported(sdk, ts, band):
    handle, device_id, _ = band
    ts.headband_audio_catalog(handle, json.dumps(_FIVE[:2]), version=41)
    ts.headband_audio_switches(handle, paging=False)
    catalog = json.loads(await sdk.get_all_audio_resources(device_id, 2))
    assert catalog == {"version": 0, "total_count": 2,
                       "resources": [_FIVE[1], _FIVE[0]], "legacy": True}
    assert [list(m)[1] for m in _sent(ts, handle)] == ["getAudioListPage", "getAudioList"]

    with pytest.raises(RuntimeError) as raised:
        await sdk.get_all_audio_resources(device_id, allow_legacy_fallback=False)
    last = _sent(ts, handle)[-1]
    assert "getAudioListPage" in last
    assert str(raised.value) == _request_error("ERR_NOT_SUPPORTED", device_id, last["msgId"])


@pytest.mark.asyncio
async def test_catalog_changing_between_pages_is_read_again(sdk, ts, band):
    handle, device_id, _ = band
    ts.headband_audio_catalog(handle, json.dumps(_FIVE), version=41)
    # The version moves on once the first page is out: the second page's
    # expected version is stale, and the headband refuses it.
    ts.headband_audio_switches(handle, bump_version_after_pages=1)
    catalog = json.loads(await sdk.get_all_audio_resources(device_id, 2))
    assert catalog["version"] == 42
    assert catalog["resources"] == json.loads(_FIVE_TEXT)["resources"]
    pages = [m["getAudioListPage"] for m in _sent(ts, handle)]
    assert pages == [{"limit": 2}, {"offset": 2, "limit": 2, "expectedVersion": 41},
                     {"limit": 2}, {"offset": 2, "limit": 2, "expectedVersion": 42},
                     {"offset": 4, "limit": 2, "expectedVersion": 42}]


@pytest.mark.asyncio
async def test_invalid_param_twice_is_the_error(sdk, ts, band):
    handle, device_id, _ = band
    _queue(ts, handle, {"error": "ERR_INVALID_PARAM"}, {"error": "ERR_INVALID_PARAM"})
    with pytest.raises(RuntimeError) as raised:
        await sdk.get_all_audio_resources(device_id)
    sent = _sent(ts, handle)
    assert [m["getAudioListPage"] for m in sent] == [{"limit": 4}, {"limit": 4}]
    assert str(raised.value) == _request_error("ERR_INVALID_PARAM", device_id, sent[1]["msgId"])
    await _queue_is_drained(sdk, ts, handle, device_id)


def _page(resources, total, offset=0, next_offset=0, more=False, version=1):
    page = {"resources": [_info(i) for i in resources], "version": version, "totalCount": total,
            "offset": offset, "nextOffset": next_offset, "hasMore": more}
    return {"audioResourceListPage": page}


@pytest.mark.asyncio
@pytest.mark.parametrize("page_size, pages, detail", [
    (2, [_page([1, 2], 2, next_offset=2, more=True)], "invalid next page offset"),
    (2, [_page([], 3, more=True)], "invalid next page offset"),
    (2, [_page([1], 5, next_offset=3, more=True)], "invalid next page offset"),
    (2, [_page([1], 1, offset=1)], "invalid page metadata"),
    (2, [_page([1], 1, version=0)], "invalid page metadata"),
    (1, [_page([1, 2], 2)], "invalid page metadata"),
    (2, [_page([1, 2], 1)], "invalid page metadata"),
    (2, [_page([1, 2], 4, next_offset=2, more=True), _page([3], 4, offset=2, version=2)],
     "invalid page metadata"),
    (2, [_page([1], 2)], "invalid final page metadata"),
    (2, [_page([1], 1, next_offset=1)], "invalid final page metadata"),
    (2, [_page([1, 2], 3, next_offset=2, more=True), _page([3], 4, 2, 3, True)],
     "total count changed without a version change"),
    (2, [_page([2, 1], 2)], "resources are not strictly ordered by resource ID"),
    (2, [_page([1, 3], 4, next_offset=2, more=True), _page([3, 4], 4, offset=2)],
     "resources are not strictly ordered by resource ID"),
    (2, [{"audioResourceList": {"resources": [_info(1)]}}], "missing page"),
])
async def test_invalid_pages_end_the_read(sdk, ts, band, page_size, pages, detail):
    handle, device_id, _ = band
    _queue(ts, handle, *pages)
    with pytest.raises(RuntimeError) as raised:
        await sdk.get_all_audio_resources(device_id, page_size)
    assert str(raised.value) == f"device returned invalid audio catalog metadata: {detail}"
    # No second pass: that is for ERR_INVALID_PARAM only.
    assert len(_sent(ts, handle)) == len(pages)
    await _queue_is_drained(sdk, ts, handle, device_id)


# ---- the UI catalog

@pytest.mark.asyncio
async def test_ui_catalog_main_path_and_empty(sdk, ts, band):
    handle, device_id, _ = band
    ts.headband_ui_catalog(handle, json.dumps([_ui(i) for i in (4, 1, 3, 2, 5)]), version=8)
    text = await sdk.get_all_ui_resources(device_id, page_size=2)
    assert text == ('{"resources":[' + ",".join(
        f'{{"resourceId":{i},"type":"UI_RESOURCE_IMAGE","fileSize":{100 + i}}}'
        for i in range(1, 6)) + '],"version":8,"totalCount":5}')
    pages = [m["getUiResourceListPage"] for m in _sent(ts, handle)]
    assert pages == [{"limit": 2}, {"offset": 2, "limit": 2, "expectedVersion": 8},
                     {"offset": 4, "limit": 2, "expectedVersion": 8}]

    ts.headband_ui_catalog(handle, "[]", version=3)
    assert await sdk.get_all_ui_resources(device_id) == '{"version":3}'


def _ui_page(resources, offset=0, next_offset=0, more=False, version=1):
    page = {"resources": [_ui(i) for i in resources], "version": version,
            "totalCount": 9, "offset": offset, "nextOffset": next_offset, "hasMore": more}
    return {"uiResourceListPage": page}


_NO_PAGE = "UI catalog response did not contain a page"
_CHANGED = "UI catalog changed or returned invalid pagination state"


@pytest.mark.asyncio
@pytest.mark.parametrize("answers, failure", [
    # One bad walk, then the headband's own answers.
    ([_ui_page([1], version=0)], None),
    ([_ui_page([1], offset=2)], None),
    ([_ui_page([1, 2], next_offset=2, more=True), _ui_page([3], offset=2, version=2)], None),
    ([{"error": "ERR_BUSY"}], None),
    # Both walks bad: the last failure is the error.
    ([_ui_page([1], version=0), _ui_page([1], next_offset=0, more=True)], _CHANGED),
    ([{"deviceInfo": {"sn": "x"}}, {"audioResourceResp": {}}], _NO_PAGE),
    ([{"error": "ERR_BUSY"}, {}], _NO_PAGE),
    ([{}, {"error": "ERR_BUSY"}], "ERR_BUSY"),
])
async def test_ui_catalog_walks_again_once(sdk, ts, band, answers, failure):
    handle, device_id, _ = band
    ts.headband_ui_catalog(handle, json.dumps([_ui(i) for i in (1, 2, 3)]), version=7)
    _queue(ts, handle, *answers)
    if failure is None:
        catalog = json.loads(await sdk.get_all_ui_resources(device_id, 2))
        assert catalog == {"resources": [_ui(i) for i in (1, 2, 3)], "version": 7,
                           "totalCount": 3}
        # The second walk starts from offset 0 with no expected version.
        retry = [m["getUiResourceListPage"] for m in _sent(ts, handle)][len(answers):]
        assert retry == [{"limit": 2}, {"offset": 2, "limit": 2, "expectedVersion": 7}]
        return
    with pytest.raises(RuntimeError) as raised:
        await sdk.get_all_ui_resources(device_id, 2)
    sent = _sent(ts, handle)
    assert [m["getUiResourceListPage"].get("offset", 0) for m in sent] == [0, 0]
    if failure == "ERR_BUSY":
        failure = _request_error("ERR_BUSY", device_id, sent[1]["msgId"])
    assert str(raised.value) == failure
    await _queue_is_drained(sdk, ts, handle, device_id)


# ---- delete

@pytest.mark.asyncio
async def test_delete_returns_the_catalog_without_it(sdk, ts, band):
    handle, device_id, _ = band
    ts.headband_audio_catalog(handle, json.dumps([_info(1), _info(2, fileSize=9), _info(3)]),
                              version=10)
    text = await sdk.delete_audio_resource(device_id, 2, 2)
    assert text == (
        '{"catalog":{"legacy":false,"resources":['
        '{"displayName":"r1","resourceId":1,"type":"AUDIO_RESOURCE_WAKE_MUSIC"},'
        '{"displayName":"r3","resourceId":3,"type":"AUDIO_RESOURCE_WAKE_MUSIC"}],'
        '"total_count":2,"version":11},"catalog_error":null,'
        '"response":{"resourceId":2,"state":"DELETED","tfCardFreeBytes":67108864}}')
    sent = _sent(ts, handle)
    assert sent[0]["audioResource"] == {"cmd": "DELETE", "type": _WAKE, "resourceId": 2}
    assert [list(m)[1] for m in sent[1:]] == ["getAudioListPage"]
    assert [r["resourceId"] for r in json.loads(ts.headband_audio_list(handle))["resources"]] == [1, 3]


@pytest.mark.asyncio
async def test_delete_refused_by_the_headband(sdk, ts, band):
    handle, device_id, _ = band
    ts.headband_audio_catalog(handle, json.dumps([_info(1, isBuiltin=True)]))
    for resource_id, code in ((1, "ERR_DENIED"), (4, "ERR_INVALID_PARAM")):
        with pytest.raises(RuntimeError) as raised:
            await sdk.delete_audio_resource(device_id, resource_id, 1)
        last = _sent(ts, handle)[-1]
        assert last["audioResource"]["cmd"] == "DELETE"
        assert str(raised.value) == _request_error(code, device_id, last["msgId"])
    # A refused delete reads no catalog.
    assert len(_sent(ts, handle)) == 2


@pytest.mark.asyncio
@pytest.mark.parametrize("answers, error", [
    # Its state is not judged: the catalog is read whatever the delete says.
    ([{"audioResourceResp": {"state": "FAILED", "resourceId": 2}}], None),
    ([{"audioResourceResp": {"state": "DELETED", "resourceId": 2}}, _page([1], 2)],
     "device returned invalid audio catalog metadata: invalid final page metadata"),
    ([{"audioResourceResp": {"state": "DELETED", "resourceId": 2}},
      {"error": "ERR_INVALID_PARAM"}, {"error": "ERR_INVALID_PARAM"}], "ERR_INVALID_PARAM"),
])
async def test_delete_with_catalog_outcomes(sdk, ts, band, answers, error):
    handle, device_id, _ = band
    ts.headband_audio_catalog(handle, json.dumps([_info(1), _info(2)]), version=5)
    _queue(ts, handle, *answers)
    result = json.loads(await sdk.delete_audio_resource(device_id, 2, 2))
    assert list(result) == ["catalog", "catalog_error", "response"]
    assert result["response"] == answers[0]["audioResourceResp"]
    if error is None:
        assert result["catalog"] == {"legacy": False, "resources": [_info(1), _info(2)],
                                     "total_count": 2, "version": 5}
        assert result["catalog_error"] is None
    else:
        if error == "ERR_INVALID_PARAM":
            error = _request_error(error, device_id, _sent(ts, handle)[-1]["msgId"])
        assert result == {"catalog": None, "catalog_error": error,
                          "response": result["response"]}
    await _queue_is_drained(sdk, ts, handle, device_id)


# ---- upload

def _packets(sent):
    return [m["audioResource"]["packet"] for m in sent
            if "audioResource" in m and "packet" in m["audioResource"]]


def _check_transfer_reports(reports, size):
    """preparing, then transfers with growing offsets up to the size, then
    completed; each fraction is 0.9 of the share sent."""
    assert reports[0] == ("preparing", 0.0, "Preparing audio resource")
    assert reports[-1] == ("completed", 1.0, "Audio resource uploaded")
    offsets = []
    for state, fraction, message in reports[1:-1]:
        assert state == "transferring"
        done, total = message.removeprefix("Transferred ").removesuffix(" bytes").split("/")
        assert message == f"Transferred {done}/{total} bytes" and int(total) == size
        assert fraction == min(1.0, 0.9 * int(done) / size)
        offsets.append(int(done))
    assert offsets == sorted(set(offsets)) and offsets[-1] == size
    return offsets


@pytest.mark.asyncio
async def test_windowed_upload_resends_only_lost_packets(sdk, ts, band):
    handle, device_id, _ = band
    ts.headband_audio_catalog(handle, json.dumps([_info(1), _info(40)]))
    ts.headband_audio_switches(handle, max_packet_data_len=240, max_window_packets=16)
    data = random.Random(7).randbytes(300_000)
    # Window w loses the packets of losses[(w - 1) % 4]: armed before the
    # first window, then by each transfer report for the window after it.
    losses = [[0], [3, 15], [], [1, 2, 4, 8]]
    armed = itertools.count(1)
    ts.headband_lose_packets(handle, losses[0])
    progress = _Progress(device_id)

    def report(device_id, fraction, state, message):
        progress(device_id, fraction, state, message)
        if state == "transferring":
            ts.headband_lose_packets(handle, losses[next(armed) % len(losses)])

    text = await sdk.upload_audio_resource(device_id, 20, 1, data, "Rain", 30, 40, 50, 60,
                                           progress_callback=report)
    result = json.loads(text)
    assert list(result) == ["response", "catalog", "catalog_error"]
    assert result["response"]["state"] == "COMPLETED" and result["catalog_error"] is None
    assert ts.headband_stored_audio(handle, 20) == data
    listed = {r["resourceId"]: r for r in result["catalog"]["resources"]}
    assert sorted(listed) == [1, 20, 40]
    assert listed[20] == {
        "resourceId": 20, "type": "AUDIO_RESOURCE_RECOVERY_MUSIC", "fileSize": 300_000,
        "fileMd5": hashlib.md5(data).hexdigest(), "displayName": "Rain",
        "relaxationSeconds": 30, "entrainmentSeconds": 40, "stabilizationSeconds": 50,
        "wakeupSeconds": 60, "fileSha256": hashlib.sha256(data).hexdigest()}

    sent = _sent(ts, handle)
    start = sent[0]["audioResource"]
    assert (start["cmd"], start["fileSize"], start["fileMd5"], start["fileSha256"]) == (
        "UPLOAD_START", 300_000, listed[20]["fileMd5"], listed[20]["fileSha256"])
    begins = [m["audioResource"]["window"] for m in sent
              if m.get("audioResource", {}).get("cmd") == "UPLOAD_WINDOW_BEGIN"]
    commits = [m["audioResource"]["window"]["windowId"] for m in sent
               if m.get("audioResource", {}).get("cmd") == "UPLOAD_WINDOW_COMMIT"]
    assert [b["windowId"] for b in begins] == list(range(1, len(begins) + 1))
    assert len(begins) == 79  # 78 windows of 16 x 240 bytes and the rest
    packets = _packets(sent)
    for begin in begins:
        window = begin["windowId"]
        count = len(begin["packetLengths"])
        lost = [i for i in losses[(window - 1) % len(losses)] if i < count]
        indexes = [p.get("packetIndex", 0) for p in packets if p["windowId"] == window]
        # Every packet once, then exactly the lost ones again.
        assert indexes == list(range(count)) + lost, f"window {window}"
        assert commits.count(window) == (2 if lost else 1)
    for p in packets:
        chunk = base64.b64decode(p["data"])
        assert chunk == data[p.get("offset", 0):p.get("offset", 0) + len(chunk)]
    assert _commands(sent)[-1] == "UPLOAD_FINISH"
    assert "getAudioListPage" in sent[-1]

    offsets = _check_transfer_reports(progress.reports, len(data))
    assert offsets == [min(3840 * w, 300_000) for w in range(1, 80)]


@pytest.mark.asyncio
async def test_chunked_upload_takes_the_assigned_id(sdk, ts, band):
    handle, device_id, _ = band
    ts.headband_audio_catalog(handle, json.dumps([_info(1), _info(4)]))
    ts.headband_audio_switches(handle, session=False)
    data = random.Random(3).randbytes(5000)
    progress = _Progress(device_id)
    # Resource id 0: the headband picks one, and the upload goes on with it.
    result = json.loads(await sdk.upload_audio_resource(
        device_id, 0, 3, data, "Bell", chunk_size=333, progress_callback=progress))
    assert result["response"]["resourceId"] == 5
    assert [r["resourceId"] for r in result["catalog"]["resources"]] == [1, 4, 5]
    assert ts.headband_stored_audio(handle, 5) == data

    sent = _sent(ts, handle)
    assert _commands(sent) == ["UPLOAD_START", "UPLOAD_FINISH"]
    chunks = [m["audioResource"] for m in sent
              if "audioResource" in m and "data" in m["audioResource"]]
    starts = list(range(0, 5000, 333))
    assert [c["data"].get("offset", 0) for c in chunks] == starts
    assert [c["data"].get("finished", False) for c in chunks] == [False] * 15 + [True]
    assert {c["resourceId"] for c in chunks} == {5}
    assert b"".join(base64.b64decode(c["data"]["data"]) for c in chunks) == data
    assert _check_transfer_reports(progress.reports, 5000) == starts[1:] + [5000]


@pytest.mark.asyncio
async def test_packets_lost_on_every_attempt_hit_the_limit(sdk, ts, band):
    handle, device_id, _ = band
    ts.headband_audio_switches(handle, max_packet_data_len=500)
    ts.headband_lose_packets(handle, [1], every_attempt=True)
    progress = _Progress(device_id)
    with pytest.raises(RuntimeError) as raised:
        await sdk.upload_audio_resource(device_id, 8, 2, bytes(2000), "n",
                                        progress_callback=progress)
    text = "device repeatedly requested audio retransmission"
    assert str(raised.value) == text
    assert progress.reports == [("preparing", 0.0, "Preparing audio resource"),
                                ("failed", 0.0, text)]
    sent = _sent(ts, handle)
    assert _commands(sent) == (["UPLOAD_START", "UPLOAD_WINDOW_BEGIN"]
                               + ["UPLOAD_WINDOW_COMMIT"] * 6 + ["UPLOAD_CANCEL"])
    assert [p.get("packetIndex", 0) for p in _packets(sent)] == [0, 1, 2, 3] + [1] * 5
    assert sent[-1]["audioResource"] == {"cmd": "UPLOAD_CANCEL", "type": _WAKE,
                                         "resourceId": 8, "sessionId": 1}
    assert ts.headband_stored_audio(handle, 8) is None
    assert sdk.cancel_audio_upload(device_id) is False


def _varint(value):
    value &= (1 << 64) - 1  # a negative int32 takes ten bytes
    out = bytearray()
    while True:
        low, value = value & 0x7F, value >> 7
        out.append(low | (0x80 if value else 0))
        if not value:
            return bytes(out)


def _raw_resource_answer(msg_id, state, session_id):
    # BtApp: msg_id (1), audio_resource_resp (60) with state (1) and session_id (5)
    body = b"\x08" + _varint(state) + b"\x28" + _varint(session_id)
    return b"\x08" + _varint(msg_id) + _varint(60 << 3 | 2) + _varint(len(body)) + body


def _resp(**fields):
    return {"audioResourceResp": fields}


@pytest.mark.asyncio
@pytest.mark.parametrize("answer, error, session", [
    (_resp(state="FAILED", sessionId=7), "device reported audio transfer failure", 7),
    (_resp(state="READY", offset=11), "audio upload offset 11 exceeds file size 10", 0),
    (_resp(state="RECEIVING", sessionId=7, committedOffset=4_000_000_000),
     "audio upload offset 4000000000 exceeds file size 10", 7),
    ({"deviceInfo": {"sn": "x"}}, "device returned no audio resource response", 0),
    (_resp(state="WINDOW_READY", sessionId=7),
     "device returned unexpected audio transfer state WINDOW_READY", 7),
    (_resp(resourceId=10), "device returned unexpected audio transfer state NONE", 0),
    ({"error": "ERR_BUSY", **_resp(state="READY", sessionId=7)}, "ERR_BUSY", 0),
    ((12, 7), "device returned unexpected audio transfer state 12", 7),
    ((-3, 0), "device returned unexpected audio transfer state -3", 0),
])
async def test_start_answers_that_end_the_upload(sdk, ts, band, answer, error, session):
    handle, device_id, _ = band
    # The start is the next request to take a message id.
    start_id = sdk.get_battery_status()[0] + 1
    if isinstance(answer, tuple):
        ts.headband_queue_bt_answer(handle, raw=_raw_resource_answer(start_id, *answer))
    else:
        _queue(ts, handle, answer)
    progress = _Progress(device_id)
    with pytest.raises(RuntimeError) as raised:
        await sdk.upload_audio_resource(device_id, 10, 2, bytes(10), "n",
                                        progress_callback=progress)
    if error == "ERR_BUSY":
        error = _request_error(error, device_id, start_id)
    assert str(raised.value) == error
    assert progress.reports[-1] == ("failed", 0.0, error) and len(progress.reports) == 2
    sent = _sent(ts, handle)
    assert sent[0]["msgId"] == start_id
    # Only a known session is cancelled on the device.
    if session:
        assert _commands(sent) == ["UPLOAD_START", "UPLOAD_CANCEL"]
        assert sent[-1]["audioResource"]["sessionId"] == session
    else:
        assert _commands(sent) == ["UPLOAD_START"]
    await _queue_is_drained(sdk, ts, handle, device_id)


@pytest.mark.asyncio
async def test_a_start_too_large_for_one_frame_is_not_a_failed_write(sdk, ts, band):
    """A 70,000-character display name failed with "BLE write failed: ...",
    though nothing was written: the start cannot be framed at all."""
    handle, device_id, _ = band
    progress = _Progress(device_id)
    with pytest.raises(RuntimeError) as raised:
        await sdk.upload_audio_resource(device_id, 10, 2, bytes(10), "x" * 70000,
                                        progress_callback=progress)
    error = "request too large for one frame: 70124 bytes of payload, the limit is 65535"
    assert str(raised.value) == error
    assert progress.reports == [("preparing", 0.0, "Preparing audio resource"),
                                ("failed", 0.0, error)]
    assert _sent(ts, handle) == []
    assert sdk.cancel_audio_upload(device_id) is False


_READY = _resp(state="READY", sessionId=5)
_WINDOW_READY = _resp(state="WINDOW_READY", sessionId=5, windowId=1)
_ACCEPTED = _resp(state="WINDOW_ACCEPTED", sessionId=5, committedOffset=10, offset=10)


@pytest.mark.asyncio
@pytest.mark.parametrize("answers, commands", [
    # Nothing left to send.
    ([_resp(state="COMPLETED", resourceId=10, sessionId=5, offset=10)], ["UPLOAD_START"]),
    # The headband already has the whole file: straight to the finish.
    ([_resp(state="READY", sessionId=5, committedOffset=10), _resp(state="COMPLETED")],
     ["UPLOAD_START", "UPLOAD_FINISH"]),
    # A commit that completes needs no finish.
    ([_READY, _WINDOW_READY, _resp(state="COMPLETED", committedOffset=10)],
     ["UPLOAD_START", "UPLOAD_WINDOW_BEGIN", "UPLOAD_WINDOW_COMMIT"]),
    ([_READY, _WINDOW_READY, _resp(state="VERIFYING", committedOffset=10),
      _resp(state="COMPLETED", resourceId=10)],
     ["UPLOAD_START", "UPLOAD_WINDOW_BEGIN", "UPLOAD_WINDOW_COMMIT", "UPLOAD_FINISH"]),
])
async def test_upload_completed_early(sdk, ts, band, answers, commands):
    handle, device_id, _ = band
    ts.headband_audio_catalog(handle, json.dumps([_info(3)]), version=4)
    _queue(ts, handle, *answers)
    progress = _Progress(device_id)
    result = json.loads(await sdk.upload_audio_resource(device_id, 10, 2, bytes(10), "n",
                                                        progress_callback=progress))
    assert result == {"response": answers[-1]["audioResourceResp"],
                      "catalog": {"version": 4, "total_count": 1, "resources": [_info(3)],
                                  "legacy": False},
                      "catalog_error": None}
    sent = _sent(ts, handle)
    assert _commands(sent) == commands
    assert len(_packets(sent)) == commands.count("UPLOAD_WINDOW_BEGIN")
    assert progress.reports[0][0] == "preparing"
    assert progress.reports[-1] == ("completed", 1.0, "Audio resource uploaded")
    await _queue_is_drained(sdk, ts, handle, device_id)


@pytest.mark.asyncio
async def test_upload_reports_a_catalog_it_cannot_read(sdk, ts, band):
    handle, device_id, _ = band
    _queue(ts, handle, _resp(state="COMPLETED", resourceId=10), {"deviceInfo": {"sn": "x"}})
    text = await sdk.upload_audio_resource(device_id, 10, 2, bytes(10), "n")
    assert text == ('{"response":{"state":"COMPLETED","resourceId":10},"catalog":null,'
                    '"catalog_error":"device returned invalid audio catalog metadata: '
                    'missing page"}')
    await _queue_is_drained(sdk, ts, handle, device_id)


@pytest.mark.asyncio
async def test_unanswered_delete_times_out_after_5s(sdk, ts, band):
    handle, device_id, _ = band
    ts.headband_queue_bt_answer(handle, none=True)
    with pytest.raises(RuntimeError) as raised:
        await sdk.delete_audio_resource(device_id, 1, 1)
    sent = _sent(ts, handle)
    assert _commands(sent) == ["DELETE"] and len(sent) == 1
    assert str(raised.value) == (
        f"Timed out waiting 5s for response device={device_id} msgId={sent[0]['msgId']}")


_UNEXPECTED = "device returned unexpected audio transfer state "


@pytest.mark.asyncio
@pytest.mark.parametrize("answers, error", [
    ([_resp(state="FAILED")], "device reported audio transfer failure"),
    ([_resp(state="RECEIVING")], _UNEXPECTED + "RECEIVING"),
    ([_resp(state="RECEIVING", offset=11)], "audio upload offset 11 exceeds file size 10"),
    ([{"error": "ERR_INVALID_PARAM"}], "ERR_INVALID_PARAM"),
    ([_WINDOW_READY, _resp(state="FAILED")], "device reported audio transfer failure"),
    ([_WINDOW_READY, _resp(state="WINDOW_ACCEPTED", committedOffset=12)],
     "audio upload offset 12 exceeds file size 10"),
    ([_WINDOW_READY, _resp(state="READY")], _UNEXPECTED + "READY"),
    ([_WINDOW_READY, {"deviceInfo": {"sn": "x"}}], "device returned no audio resource response"),
    # The finish must answer COMPLETED.
    ([_WINDOW_READY, _ACCEPTED, _resp(state="FAILED", errorReason="OTA_ERROR_IMAGE_HASH_MISMATCH")],
     _UNEXPECTED + "FAILED"),
    ([_WINDOW_READY, _ACCEPTED, _resp(state="VERIFYING")], _UNEXPECTED + "VERIFYING"),
    ([_WINDOW_READY, _ACCEPTED, {"error": "ERR_OPERATION_FAILED"}], "ERR_OPERATION_FAILED"),
])
async def test_window_answers_that_end_the_upload(sdk, ts, band, answers, error):
    handle, device_id, _ = band
    _queue(ts, handle, _READY, *answers)
    progress = _Progress(device_id)
    with pytest.raises(RuntimeError) as raised:
        await sdk.upload_audio_resource(device_id, 10, 2, bytes(10), "n",
                                        progress_callback=progress)
    sent = _sent(ts, handle)
    if error.startswith("ERR_"):
        error = _request_error(error, device_id, sent[-2]["msgId"])
    assert str(raised.value) == error
    assert progress.reports[-1] == ("failed", 0.0, error)
    assert [s for s, _, _ in progress.reports].count("failed") == 1
    assert _commands(sent)[:-1] == ["UPLOAD_START", "UPLOAD_WINDOW_BEGIN",
                                    "UPLOAD_WINDOW_COMMIT", "UPLOAD_FINISH"][:len(answers) + 1]
    assert sent[-1]["audioResource"] == {"cmd": "UPLOAD_CANCEL", "type": _WAKE,
                                         "resourceId": 10, "sessionId": 5}
    await _queue_is_drained(sdk, ts, handle, device_id)


class _Records(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


@pytest.mark.asyncio
async def test_write_failing_inside_a_window(sdk, ts, band):
    handle, device_id, _ = band
    records = _Records()
    packet_log = logging.getLogger("solvane_sdk.proto.packet_log")
    packet_log.addHandler(records)
    try:
        ts.headband_audio_switches(handle, max_packet_data_len=200)
        # The start and the begin get through, and a few values of packets.
        ts.headband_fail_writes(handle, 6)
        progress = _Progress(device_id)
        with pytest.raises(RuntimeError) as raised:
            await sdk.upload_audio_resource(device_id, 10, 2, bytes(5000), "n",
                                            progress_callback=progress)
        error = str(raised.value)
        assert error.startswith("BLE write failed: ") and "simulated failure" in error
        assert progress.reports[-1] == ("failed", 0.0, error)
        sent = _sent(ts, handle)
        assert _commands(sent) == ["UPLOAD_START", "UPLOAD_WINDOW_BEGIN"]
        assert 0 < len(_packets(sent)) < 20
        # The cancel was sent; the failing link kept it from the headband.
        await until(lambda: any('"cmd":"UPLOAD_CANCEL"' in m and '"sessionId":1' in m
                                for m in records.messages if m.startswith("TX failed: ")),
                    "the cancel's failed write")
    finally:
        packet_log.removeHandler(records)


@pytest.mark.asyncio
async def test_link_lost_while_a_commit_is_awaited(sdk, ts, band):
    handle, device_id, _ = band
    _queue(ts, handle, _READY, _WINDOW_READY)
    ts.headband_queue_bt_answer(handle, none=True)
    progress = _Progress(device_id)
    upload = asyncio.ensure_future(sdk.upload_audio_resource(
        device_id, 10, 2, bytes(10), "n", progress_callback=progress))
    await until(lambda: "UPLOAD_WINDOW_COMMIT" in _commands(_sent(ts, handle)), "the commit")
    commit = _sent(ts, handle)[-1]
    ts.headband_drop_link(handle)
    with pytest.raises(RuntimeError) as raised:
        await upload
    error = f"Pending request cleared device={device_id} msgId={commit['msgId']}"
    assert str(raised.value) == error
    assert progress.reports[-1] == ("failed", 0.0, error)
    assert sdk.cancel_audio_upload(device_id) is False


# ---- one upload per device, and its cancel

@pytest.mark.asyncio
async def test_second_upload_for_a_device_is_refused_at_once(sdk, ts, band):
    handle, device_id, _ = band
    data = random.Random(5).randbytes(40_000)
    first, second = _Progress(device_id), _Progress(device_id)
    # Whichever is admitted first waits for its start's answer until the
    # other has been refused; unheld, it could finish before the other is
    # admitted at all.
    ts.headband_script(handle, "bt", "audio_resource", hold=True)
    uploads = [
        asyncio.ensure_future(
            sdk.upload_audio_resource(device_id, 1, 1, data, "a", progress_callback=first)),
        asyncio.ensure_future(
            sdk.upload_audio_resource(device_id, 2, 1, data, "b", progress_callback=second)),
    ]
    await until(lambda: ts.headband_held_replies(handle) == 1 and any(u.done() for u in uploads),
                "one upload held at its start, the other answered")
    ts.headband_clear_scripts(handle)
    ts.headband_release_held(handle)
    results = await asyncio.gather(*uploads, return_exceptions=True)
    refusal = [r for r in results if isinstance(r, BaseException)]
    assert len(refusal) == 1 and type(refusal[0]) is RuntimeError
    assert str(refusal[0]) == f"another audio upload is already active for device {device_id}"
    won = 1 if results[1] is refusal[0] else 2
    # The refused upload reports nothing, not even its failure.
    assert (second if won == 1 else first).reports == []
    assert ts.headband_stored_audio(handle, won) == data
    assert _commands(_sent(ts, handle)).count("UPLOAD_START") == 1


@pytest.mark.asyncio
async def test_uploads_are_admitted_per_device(sdk, ts, band):
    handle, device_id, _ = band
    ts.headband_script(handle, "bt", "audio_resource", hold=True)
    upload = asyncio.ensure_future(sdk.upload_audio_resource(device_id, 1, 1, b"abc", "a"))
    await until(lambda: ts.headband_held_replies(handle) == 1, "the start's answer held")
    # Another device is not held back by this one's upload.
    with pytest.raises(RuntimeError, match="^Failed to write request device=00:11:22:33:44:55 "):
        await sdk.upload_audio_resource("00:11:22:33:44:55", 1, 1, b"abc", "a")
    ts.headband_clear_scripts(handle)
    ts.headband_release_held(handle)
    assert json.loads(await upload)["response"]["state"] == "COMPLETED"


@pytest.mark.asyncio
@pytest.mark.parametrize("held, commands", [
    ("UPLOAD_START", ["UPLOAD_START"]),
    # The commit asks for a lost packet; the cancel comes before the resend.
    ("UPLOAD_WINDOW_COMMIT", ["UPLOAD_START", "UPLOAD_WINDOW_BEGIN", "UPLOAD_WINDOW_COMMIT"]),
])
async def test_cancel_while_an_answer_is_held(sdk, ts, band, held, commands):
    handle, device_id, _ = band
    ts.headband_lose_packets(handle, [2])
    ts.headband_script(handle, "bt", "audio_resource", hold=True)
    progress = _Progress(device_id)
    # One window of six packets.
    upload = asyncio.ensure_future(sdk.upload_audio_resource(
        device_id, 6, 4, bytes(3000), "n", chunk_size=500, progress_callback=progress))
    for step, command in enumerate(commands, 1):
        await until(lambda: len(_commands(_sent(ts, handle))) == step, command)
        # Released only once held: the frame is logged before its answer is.
        await until(lambda: ts.headband_held_replies(handle) == 1, f"{command}'s answer held")
        if command != held:
            ts.headband_release_held(handle)
    assert sdk.cancel_audio_upload(device_id) is True
    ts.headband_clear_scripts(handle)
    ts.headband_release_held(handle)
    with pytest.raises(RuntimeError) as raised:
        await upload
    assert str(raised.value) == "audio upload was cancelled"
    assert progress.reports == [("preparing", 0.0, "Preparing audio resource"),
                                ("failed", 0.0, "audio upload was cancelled")]
    # The headband's session is closed.
    sent = _sent(ts, handle)
    assert _commands(sent) == commands + ["UPLOAD_CANCEL"]
    assert sent[-1]["audioResource"] == {"cmd": "UPLOAD_CANCEL",
                                         "type": "AUDIO_RESOURCE_TRANSITION",
                                         "resourceId": 6, "sessionId": 1}
    sent_packets = [p.get("packetIndex", 0) for p in _packets(sent)]
    assert sent_packets == ([0, 1, 2, 3, 4, 5] if "UPLOAD_WINDOW_BEGIN" in commands else [])
    assert sdk.cancel_audio_upload(device_id) is False


@pytest.mark.asyncio
@pytest.mark.parametrize("session, commands", [
    (True, ["UPLOAD_START", "UPLOAD_WINDOW_BEGIN", "UPLOAD_WINDOW_COMMIT", "UPLOAD_CANCEL"]),
    (False, ["UPLOAD_START"]),
])
async def test_cancel_between_windows_or_chunks(sdk, ts, band, session, commands):
    handle, device_id, _ = band
    ts.headband_audio_switches(handle, session=session)
    progress = _Progress(device_id)
    cancels = []

    def report(device_id, fraction, state, message):
        progress(device_id, fraction, state, message)
        if state == "transferring":
            cancels.append(sdk.cancel_audio_upload(device_id))

    with pytest.raises(RuntimeError) as raised:
        await sdk.upload_audio_resource(device_id, 6, 1, bytes(20_000), "n", chunk_size=100,
                                        progress_callback=report)
    assert str(raised.value) == "audio upload was cancelled"
    # The first transfer report cancels; the next check point stops it.
    assert cancels == [True]
    assert [s for s, _, _ in progress.reports] == ["preparing", "transferring", "failed"]
    sent = _sent(ts, handle)
    assert _commands(sent) == commands
    if session:
        assert len({p["windowId"] for p in _packets(sent)}) == 1
        assert sent[-1]["audioResource"]["sessionId"] == 1
    else:
        assert len([m for m in sent if "data" in m.get("audioResource", {})]) == 1
    assert sdk.cancel_audio_upload(device_id) is False
    assert ts.headband_stored_audio(handle, 6) is None


@pytest.mark.asyncio
async def test_cancelled_awaitable_frees_the_device(sdk, ts, band):
    handle, device_id, _ = band
    errors = []
    asyncio.get_running_loop().set_exception_handler(lambda loop, ctx: errors.append(ctx))
    _queue(ts, handle, _READY, _WINDOW_READY)
    ts.headband_queue_bt_answer(handle, none=True)
    progress = _Progress(device_id)
    upload = asyncio.ensure_future(sdk.upload_audio_resource(
        device_id, 10, 2, bytes(10), "n", progress_callback=progress))
    await until(lambda: "UPLOAD_WINDOW_COMMIT" in _commands(_sent(ts, handle)), "the commit")
    upload.cancel()
    with pytest.raises(asyncio.CancelledError):
        await upload
    # Released with the awaitable: a new upload for the device is admitted.
    data = random.Random(9).randbytes(3000)
    result = json.loads(await sdk.upload_audio_resource(device_id, 11, 2, data, "m"))
    assert result["response"]["state"] == "COMPLETED"
    assert ts.headband_stored_audio(handle, 11) == data
    assert "UPLOAD_CANCEL" not in _commands(_sent(ts, handle))
    assert [s for s, _, _ in progress.reports] == ["preparing"]
    assert errors == []
