"""Audio and UI resources on the headband's BT chip: the catalogs, the audio
upload (windows of packets with retransmission, or plain chunks), its cancel,
and delete, end to end against the simulated headband."""

import asyncio

import pytest

from helpers import refused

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
