"""The argument binder's kinds and error rules, through one test function
per kind (each takes a single parameter named `value`)."""

import re

import pytest


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class Floaty:
    def __float__(self):
        return 2.5


class Bytes2(bytes):
    pass


def fake_numpy_bool(truth):
    # Same type name and module as numpy's boolean scalar, without numpy.
    cls = type("bool_", (), {"__bool__": lambda self: truth, "__module__": "numpy"})
    return cls()


ACCEPTED = [
    ("echo_text", "héllo ✓", "héllo ✓"),
    ("echo_text", "", ""),
    ("echo_u8", 0, 0),
    ("echo_u8", 255, 255),
    ("echo_u8", True, 1),
    ("echo_u8", Index(7), 7),
    ("echo_u16", 65535, 65535),
    ("echo_u32", 2**32 - 1, 2**32 - 1),
    ("echo_u64", 2**64 - 1, 2**64 - 1),
    ("echo_i32", -(2**31), -(2**31)),
    ("echo_i32", 2**31 - 1, 2**31 - 1),
    ("echo_float", 1, 1.0),
    ("echo_float", 0.25, 0.25),
    ("echo_float", Floaty(), 2.5),
    ("echo_float", Index(3), 3.0),
    ("echo_bool", True, True),
    ("echo_bool", False, False),
    ("echo_bool", fake_numpy_bool(True), True),
    ("echo_bool", fake_numpy_bool(False), False),
    ("echo_bytes", b"\x00\xff", b"\x00\xff"),
    ("echo_bytes", Bytes2(b"ab"), b"ab"),
    ("echo_byte_seq", b"\x01\x02", b"\x01\x02"),
    ("echo_byte_seq", bytearray(b"\x03"), b"\x03"),
    ("echo_byte_seq", [0, 1, 255], b"\x00\x01\xff"),
    ("echo_byte_seq", (9, Index(8)), b"\x09\x08"),
    ("echo_byte_seq", [], b""),
    ("echo_text_list", ["a", "b"], ["a", "b"]),
    ("echo_text_list", ("x",), ["x"]),
    ("echo_text_list", [], []),
    ("echo_optional_u32", None, None),
    ("echo_optional_u32", 5, 5),
]


@pytest.mark.parametrize("fn,value,expected", ACCEPTED)
def test_accepted_values(ts, fn, value, expected):
    result = getattr(ts, fn)(value)
    assert result == expected
    assert type(result) is type(expected)


# TypeError from a conversion names the parameter and chains the original.
TYPE_ERRORS = [
    ("echo_text", 1),
    ("echo_text", b"bytes"),
    ("echo_u8", 1.0),
    ("echo_u8", "1"),
    ("echo_u64", None),
    ("echo_i32", 2.0),
    ("echo_float", "1.0"),
    ("echo_float", None),
    ("echo_bool", 1),
    ("echo_bool", None),
    ("echo_bytes", bytearray(b"a")),
    ("echo_bytes", [1, 2]),
    ("echo_bytes", "ab"),
    ("echo_byte_seq", "ab"),
    ("echo_byte_seq", 5),
    ("echo_byte_seq", [1, "2"]),
    ("echo_byte_seq", [1.0]),
    ("echo_text_list", "ab"),
    ("echo_text_list", [1]),
    ("echo_text_list", 5),
    ("echo_optional_u32", "x"),
    ("echo_token", 1),
    ("echo_token", None),
]


@pytest.mark.parametrize("fn,value", TYPE_ERRORS)
def test_type_errors_name_the_argument(ts, fn, value):
    with pytest.raises(TypeError) as info:
        getattr(ts, fn)(value)
    message = str(info.value)
    assert message.startswith("argument 'value': ")
    cause = info.value.__cause__
    assert isinstance(cause, TypeError)
    assert message == "argument 'value': " + str(cause)


# Every other conversion error reaches Python unchanged.
OTHER_ERRORS = [
    ("echo_u8", 256, OverflowError),
    ("echo_u8", -1, OverflowError),
    ("echo_u16", 65536, OverflowError),
    ("echo_u32", 2**32, OverflowError),
    ("echo_u32", -1, OverflowError),
    ("echo_u64", 2**64, OverflowError),
    ("echo_u64", -1, OverflowError),
    ("echo_i32", 2**31, OverflowError),
    ("echo_i32", -(2**31) - 1, OverflowError),
    ("echo_byte_seq", [256], OverflowError),
    ("echo_byte_seq", [-1], OverflowError),
    ("echo_optional_u32", -1, OverflowError),
    ("echo_text", "\ud800", UnicodeEncodeError),
    ("echo_text_list", ["ok", "\udfff"], UnicodeEncodeError),
]


@pytest.mark.parametrize("fn,value,error", OTHER_ERRORS)
def test_other_errors_pass_through_unnamed(ts, fn, value, error):
    with pytest.raises(error) as info:
        getattr(ts, fn)(value)
    assert type(info.value) is error
    assert "value" not in str(info.value)
    assert info.value.__cause__ is None


def test_class_instance_and_callable_kinds(ts):
    token = ts.Token()
    assert ts.echo_token(token) is token
    with pytest.raises(TypeError, match=r"^argument 'value': expected Token, got int$"):
        ts.echo_token(1)
    # A callable is stored unchecked: anything goes, as itself.
    for anything in (print, None, 5, token):
        assert ts.echo_callable(anything) is anything


def test_numpy_bool_when_numpy_is_present(ts):
    numpy = pytest.importorskip("numpy")
    assert ts.echo_bool(numpy.bool_(True)) is True
    with pytest.raises(TypeError):
        ts.echo_bool(numpy.int64(1))


# probe(device_id, msg_id, frame, timeout_seconds=15.0)
def test_positional_keyword_and_default(ts):
    by_position = ts.probe("AA:BB", 7, [1, 2])
    assert by_position == ("AA:BB", 7, b"\x01\x02", 15.0)
    assert ts.probe(timeout_seconds=15.0, frame=b"\x01\x02", msg_id=7, device_id="AA:BB") == (
        by_position
    )
    assert ts.probe("AA:BB", 7, b"", 2) == ("AA:BB", 7, b"", 2.0)
    assert ts.probe("AA:BB", 7, frame=b"", timeout_seconds=0.5)[3] == 0.5


CALL_SHAPE_ERRORS = [
    # (args, kwargs, message pattern); checked before any conversion, so
    # the bad msg_id given alongside is never reported.
    (("a", "bad", b"", 1.0, 5), {}, r"takes at most 4 arguments \(5 given\)"),
    (("a", "bad", b""), {"bogus": 1}, r"unexpected keyword argument 'bogus'"),
    (("a", "bad", b""), {"device_id": "b"}, r"multiple values for argument 'device_id'"),
    (("a",), {"frame": b""}, r"missing required argument 'msg_id'"),
    ((), {}, r"missing required argument 'device_id'"),
]


@pytest.mark.parametrize("args,kwargs,pattern", CALL_SHAPE_ERRORS)
def test_call_shape_errors(ts, args, kwargs, pattern):
    with pytest.raises(TypeError, match=pattern) as info:
        ts.probe(*args, **kwargs)
    assert info.value.__cause__ is None


def test_conversion_stops_at_the_first_bad_argument_in_order(ts):
    with pytest.raises(TypeError, match=re.escape("argument 'device_id': ")):
        ts.probe(1, "bad", "also bad")
    with pytest.raises(TypeError, match=re.escape("argument 'frame': ")):
        ts.probe("a", 1, "text is not a byte sequence")
    with pytest.raises(OverflowError):
        ts.probe("a", -1, "text is not a byte sequence")


class ClaimsHuge:
    """A sequence whose __len__ promises far more items than it has."""

    def __init__(self, item, count):
        self.item, self.count = item, count

    def __len__(self):
        return 2**62

    def __getitem__(self, index):
        if index >= self.count:
            raise IndexError(index)
        return self.item


@pytest.mark.parametrize("echo,item", [("echo_byte_seq", 7), ("echo_text_list", "a")])
def test_sequence_length_is_not_trusted(ts, echo, item):
    # Items are read one by one; the lie ends as the IndexError of the read
    # past the real end, not as a reservation of 2**62 items.
    with pytest.raises(IndexError):
        getattr(ts, echo)(ClaimsHuge(item, 3))
    with pytest.raises(IndexError):
        getattr(ts, echo)(ClaimsHuge(item, 0))


@pytest.mark.parametrize(
    "name",
    ["json\x00junk", "json\x00", "json\ud800", "\udcff"],
    ids=["nul-then-text", "trailing-nul", "surrogate-after", "lone-surrogate"],
)
def test_keyword_names_are_compared_whole(sdk, name):
    with pytest.raises(TypeError, match="unexpected keyword argument") as info:
        sdk.factory_bt_request(**{name: "{}"})
    assert info.value.__cause__ is None
    with pytest.raises(TypeError, match="unexpected keyword argument"):
        sdk.factory_bt_request("{}", **{name: "{}"})

