"""Sleep-record commands that name a record, and the debug switch."""

import pytest

from frames import MCU, command
from helpers import refused


class Index:
    """Not an int, but usable as one."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


# (function, args, kwargs, expected AppMcu body fields beside msg_id)
BUILT = [
    # An open of record 0 is built; its case is present and empty.
    ("get_record", (0,), {}, {30: {2: {}}}),
    ("get_record", (4294967295,), {}, {30: {2: {1: 4294967295}}}),
    ("get_record", (), {"record_id": Index(5)}, {30: {2: {1: 5}}}),
    # RecordReadReq has no field 1; max_size travels as `length`.
    ("get_record_chunk", (7, 0, 1), {}, {30: {3: {2: 7, 4: 1}}}),
    ("get_record_chunk", (7, 4294967295, 1024), {}, {30: {3: {2: 7, 3: 4294967295, 4: 1024}}}),
    ("get_record_chunk", (), {"max_size": 3, "offset": 2, "record_id": 1}, {30: {3: {2: 1, 3: 2, 4: 3}}}),
    ("delete_record", (0, 0, 0), {}, {30: {5: {}}}),
    ("delete_record", (1, 2, 0xDEADBEEF), {}, {30: {5: {1: 1, 2: 2, 3: 0xDEADBEEF}}}),
    ("confirm_record_sync_complete", (0, 0, 0), {}, {30: {6: {}}}),
    ("confirm_record_sync_complete", (), {"record_id": 9, "file_size": 4096, "content_crc32": 1},
     {30: {6: {1: 9, 2: 4096, 3: 1}}}),
    # False is a present BoolValue holding the default: an empty message.
    ("debug_enabled", (True,), {}, {90: {1: 1}}),
    ("debug_enabled", (False,), {}, {90: {}}),
    ("debug_enabled", (), {"enabled": True}, {90: {1: 1}}),
]


@pytest.mark.parametrize("name,args,kwargs,body", BUILT)
def test_builds_one_mcu_body(sdk, name, args, kwargs, body):
    msg_id, destination, envelope = command(getattr(sdk, name)(*args, **kwargs))
    assert destination == MCU
    assert envelope == {1: msg_id, **body}


# (function, args, exception, exact text or the argument a TypeError names)
REFUSED = [
    ("get_record_chunk", (0, 0, 0), ValueError, "record_id must be greater than zero"),
    # record_id is checked before max_size.
    ("get_record_chunk", (0, 0, 5000), ValueError, "record_id must be greater than zero"),
    ("get_record_chunk", (7, 0, 0), ValueError, "max_size must be from 1 to 1024"),
    ("get_record_chunk", (7, 0, 1025), ValueError, "max_size must be from 1 to 1024"),
    # Every argument is converted before any check runs.
    ("get_record_chunk", (7, -1, 10), OverflowError, None),
    ("get_record_chunk", (0, 0, 2**32), OverflowError, None),
    ("get_record_chunk", (0, "0", 0), TypeError, "offset"),
    ("get_record", (-1,), OverflowError, None),
    ("get_record", (1.0,), TypeError, "record_id"),
    ("delete_record", (1, 2, None), TypeError, "content_crc32"),
    ("confirm_record_sync_complete", (2**32, 0, 0), OverflowError, None),
    ("debug_enabled", (1,), TypeError, "enabled"),
    ("debug_enabled", (0,), TypeError, "enabled"),
    ("debug_enabled", (None,), TypeError, "enabled"),
]


@pytest.mark.parametrize("name,args,error,expected", REFUSED)
def test_refused_calls_take_no_id(sdk, name, args, error, expected):
    text = refused(sdk, lambda: getattr(sdk, name)(*args), error)
    if error is ValueError:
        assert text == expected
    elif error is TypeError:
        assert text.startswith(f"argument '{expected}': ")
    else:
        assert not text.startswith("argument"), "an OverflowError does not name the argument"


def test_argument_count_and_names(sdk):
    for call in (
        lambda: sdk.get_record(),
        lambda: sdk.get_record(1, 2),
        lambda: sdk.delete_record(1, 2),
        lambda: sdk.get_record_chunk(1, 2, 3, max_size=4),
        lambda: sdk.debug_enabled(value=True),
    ):
        refused(sdk, call, TypeError)


def test_successful_calls_take_consecutive_ids(sdk):
    first, _ = sdk.get_record(1)
    with pytest.raises(ValueError):
        sdk.get_record_chunk(1, 0, 0)
    second, _ = sdk.get_record_chunk(1, 0, 1)
    third, _ = sdk.debug_enabled(False)
    assert (second, third) == (first + 1, first + 2)
