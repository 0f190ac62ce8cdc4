"""Resource catalog pages and the UI-resource transfer steps (BT chip)."""

import pytest

from frames import BT, command
from helpers import TOO_LARGE_TEXT, refused

UPLOAD_WINDOW_BEGIN, UPLOAD_WINDOW_COMMIT, UPLOAD_CANCEL = 4, 5, 6
IMAGE, FONT, ANIMATION, THEME = 1, 2, 3, 4

# (function, args, kwargs, expected AppBt body fields beside msg_id)
BUILT = [
    # Offset 0 and version 0 are defaults and stay off the wire; limit 4 does not.
    ("get_audio_list_page", (), {}, {65: {2: 4}}),
    ("get_audio_list_page", (8, 2, 3), {}, {65: {1: 8, 2: 2, 3: 3}}),
    ("get_audio_list_page", (), {"limit": 0}, {65: {}}),
    ("get_ui_resource_list_page", (), {}, {66: {2: 4}}),
    ("get_ui_resource_list_page", (), {"expected_version": 5, "limit": 100}, {66: {2: 100, 3: 5}}),
    ("get_ui_resource_list_page", (4294967295,), {}, {66: {1: 4294967295, 2: 4}}),
    ("ui_resource_window_begin", (1, 2, THEME, 4, 5, [6, 7], 8, True), {},
     {62: {1: UPLOAD_WINDOW_BEGIN, 2: THEME, 3: 2, 6: 1, 15: {1: 4, 2: 5, 3: [6, 7], 4: 8, 5: 1}}}),
    ("ui_resource_window_begin", (0, 0, IMAGE, 0, 0, [], 0, False), {},
     {62: {1: UPLOAD_WINDOW_BEGIN, 2: IMAGE, 15: {}}}),
    # A packet has no cmd on the wire.
    ("ui_resource_packet", (1, 2, FONT, 3, 0, 96, b"xyz"), {},
     {62: {2: FONT, 3: 2, 6: 1, 16: {1: 3, 3: 96, 4: b"xyz"}}}),
    ("ui_resource_packet", (0, 0, ANIMATION, 0, 0, 0, []), {}, {62: {2: ANIMATION, 16: {}}}),
    # Unlike the firmware commit, this one sends the start offset it is given.
    ("ui_resource_window_commit", (1, 2, IMAGE, 4, 960, [480], 9, False), {},
     {62: {1: UPLOAD_WINDOW_COMMIT, 2: IMAGE, 3: 2, 6: 1, 15: {1: 4, 2: 960, 3: [480], 4: 9}}}),
    ("ui_resource_cancel", (0, 0, FONT), {}, {62: {1: UPLOAD_CANCEL, 2: FONT}}),
    ("ui_resource_cancel", (), {"resource_type": THEME, "resource_id": 12, "session_id": 3},
     {62: {1: UPLOAD_CANCEL, 2: THEME, 3: 12, 6: 3}}),
]


@pytest.mark.parametrize("name,args,kwargs,body", BUILT)
def test_builds_one_bt_chip_body(sdk, name, args, kwargs, body):
    msg_id, destination, envelope = command(getattr(sdk, name)(*args, **kwargs))
    assert destination == BT
    assert envelope == {1: msg_id, **body}


TYPE_ZERO = "UI resource type must be IMAGE(1), FONT(2), ANIMATION(3), or THEME(4)"
TYPE_OTHER = "invalid UI resource type"

STEPS = {
    "ui_resource_window_begin": lambda t: (1, 2, t, 4, 5, [6], 7, True),
    "ui_resource_packet": lambda t: (1, 2, t, 3, 4, 5, b"x"),
    "ui_resource_window_commit": lambda t: (1, 2, t, 4, 5, [6], 7, True),
    "ui_resource_cancel": lambda t: (1, 2, t),
}


@pytest.mark.parametrize("name", sorted(STEPS))
@pytest.mark.parametrize(
    "resource_type,text", [(0, TYPE_ZERO), (5, TYPE_OTHER), (-1, TYPE_OTHER), (2**31 - 1, TYPE_OTHER)]
)
def test_every_step_checks_the_resource_type(sdk, name, resource_type, text):
    call = lambda: getattr(sdk, name)(*STEPS[name](resource_type))  # noqa: E731
    assert refused(sdk, call, ValueError) == text


# (call, exception, argument a TypeError names)
REFUSED = [
    # The type is checked only after every argument converted.
    (lambda sdk: sdk.ui_resource_packet(1, 2, 9, 3, 4, 5, "str"), TypeError, "data"),
    (lambda sdk: sdk.ui_resource_window_begin(1, 2, 0, 4, 5, [6], 7, 1), TypeError, "final_window"),
    (lambda sdk: sdk.ui_resource_window_commit(1, 2, 0, 4, 5, [-6], 7, True), OverflowError, None),
    (lambda sdk: sdk.ui_resource_cancel(1, 2, 2**31), OverflowError, None),
    (lambda sdk: sdk.ui_resource_cancel(1, 2, "1"), TypeError, "resource_type"),
    (lambda sdk: sdk.ui_resource_packet(1, 2, 1, 3, 4, 5, [300]), OverflowError, None),
    # None is a value given, not a left-out default.
    (lambda sdk: sdk.get_audio_list_page(None), TypeError, "offset"),
    (lambda sdk: sdk.get_ui_resource_list_page(limit=None), TypeError, "limit"),
    (lambda sdk: sdk.get_audio_list_page(limit=-1), OverflowError, None),
    (lambda sdk: sdk.get_audio_list_page(0, 4, 0, 0), TypeError, None),
    (lambda sdk: sdk.get_ui_resource_list_page(page=1), TypeError, None),
]


@pytest.mark.parametrize("call,error,argument", REFUSED)
def test_refused_calls_take_no_id(sdk, call, error, argument):
    text = refused(sdk, lambda: call(sdk), error)
    if argument:
        assert text.startswith(f"argument '{argument}': ")
    else:
        assert not text.startswith("argument '")


def test_a_body_larger_than_one_frame_is_refused(sdk):
    for call in (
        lambda: sdk.ui_resource_packet(1, 2, 1, 3, 4, 5, bytes(70000)),
        lambda: sdk.ui_resource_window_begin(1, 2, 1, 4, 5, [4294967295] * 14000, 7, True),
        lambda: sdk.ui_resource_window_commit(1, 2, 1, 4, 5, [4294967295] * 14000, 7, True),
    ):
        text = refused(sdk, call, ValueError)
        m = TOO_LARGE_TEXT.fullmatch(text)
        assert m and int(m.group(1)) > 65535
    _, _, envelope = command(sdk.ui_resource_packet(1, 2, 1, 3, 4, 5, bytes(60000)))
    assert envelope[62][16][4] == bytes(60000)
