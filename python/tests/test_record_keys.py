"""Record-sync keys and filters: serial cleaning, identity and file keys, the
two filters against what was uploaded, and the final state's name."""

import collections
import itertools
import re

import pytest

from helpers import stub_doc


@pytest.mark.parametrize("sn, expected", [
    ("  AB 12/x  ", "AB_12_x"),
    ("", "unknown_sn"),
    ("   ", "unknown_sn"),
    ("UNKNOWN_SN", "unknown_sn"),
    ("solvane-unknown", "unknown_sn"),
    ("SoLvAnE-UnKnOwN", "unknown_sn"),
    ("sn-01_a", "sn-01_a"),
    ("café", "caf_"),
    ("a\U0001F600z", "a_z"),              # one "_" per character, astral included
    ("\u3000SN\u0085\u2028", "SN"),       # Unicode white space is trimmed
    ("\x1fSN\x1c", "_SN_"),               # str.strip would remove these; they stay
    ("A\tB", "A_B"),
    ("\u212anown", "_nown"),              # Kelvin sign: no ASCII case folding
])
def test_sanitize_record_sn(sdk, sn, expected):
    assert sdk.sanitize_record_sn(sn) == expected


def test_identity_and_file_keys(sdk):
    assert sdk.record_identity_key(1700000000000, 42) == "1700000000000_42"
    assert sdk.record_identity_key(2**64 - 1, 2**32 - 1) == f"{2**64 - 1}_{2**32 - 1}"
    assert sdk.record_file_key("A B", 5, 7, None) == "solvane-sdk/records/A_B/5_7.pb.gz"
    assert sdk.record_file_key("A B", 5, 7, True) == "solvane-sdk/records/A_B/5_7.pb.gz"
    assert sdk.record_file_key("A B", 5, 7, False) == "solvane-sdk/records/A_B/5_7.pb"
    assert sdk.record_file_key("", 5, 7, None) == "solvane-sdk/records/unknown_sn/5_7.pb.gz"
    assert sdk.record_file_key(device_sn="a/../b", start_time=1, record_id=2, gzip=False) == \
        "solvane-sdk/records/a____b/1_2.pb"


def test_filter_pending(sdk):
    plain, extended = (7, 5, 0, 0), (7, 5, 100, 9)
    assert sdk.record_filter_l1_pending([plain], ["7,5,0,0"], None) == []
    assert sdk.record_filter_l1_pending([plain], ["5_7"], None) == []
    assert sdk.record_filter_l1_pending([extended], ["5_7"], None) == [extended]
    assert sdk.record_filter_l1_pending([extended, plain], ["7,5,100,9"], False) == [plain]
    assert sdk.record_filter_l1_pending((plain, extended), ("5_7",), True) == [plain, extended]

    Summary = collections.namedtuple("Summary", "record_id start_time a b")
    kept = sdk.record_filter_l1_pending([Summary(1, 2, 3, 4)], [], None)
    assert kept == [(1, 2, 3, 4)] and type(kept[0]) is tuple


def test_resolve_uploaded_keys(sdk):
    candidates = [(1, 2, 0, 0), (3, 4, 5, 6)]
    uploaded = [(3, 4, 5, 6), (3, 4, 5, 6), (9, 9, 9, 9)]
    assert sdk.record_resolve_l2_uploaded_keys(candidates, uploaded) == ["3,4,5,6"]
    both = [(9, 2, 0, 0), (10, 2, 0, 0)]
    assert sdk.record_resolve_l2_uploaded_keys(both, list(reversed(both))) == \
        ["10,2,0,0", "9,2,0,0"]
    assert sdk.record_resolve_l2_uploaded_keys([], []) == []


@pytest.mark.parametrize("synced, failed, skipped, aborted, state", [
    (0, 0, True, False, "Completed"),
    (0, 2, True, False, "SkippedNoNetwork"),
    (0, 2, False, False, "Error"),
    (3, 1, False, False, "PartialSuccess"),
    (3, 1, True, False, "PartialSuccess"),
    (3, 0, False, True, "Error"),
    (2**64 - 1, 2**64 - 1, True, True, "Error"),
])
def test_final_state(sdk, synced, failed, skipped, aborted, state):
    assert sdk.record_final_state(synced, failed, skipped, aborted) == state


def test_final_state_doc_names_every_outcome(sdk):
    outcomes = {sdk.record_final_state(*args)
                for args in itertools.product((0, 1), (0, 1), (False, True), (False, True))}
    assert set(re.findall(r'"([A-Z][A-Za-z]+)"', stub_doc("record_final_state"))) == outcomes


@pytest.mark.parametrize("call, error, prefix", [
    (lambda s: s.sanitize_record_sn(b"sn"), TypeError, "argument 'sn': "),
    (lambda s: s.sanitize_record_sn("\udc80"), UnicodeEncodeError, None),
    (lambda s: s.record_identity_key(-1, 1), OverflowError, None),
    (lambda s: s.record_identity_key(1, 2**32), OverflowError, None),
    (lambda s: s.record_identity_key(1.0, 1), TypeError, "argument 'start_time': "),
    (lambda s: s.record_file_key("sn", 1, 2, 1), TypeError, "argument 'gzip': "),
    (lambda s: s.record_file_key("sn", 1, 2), TypeError, None),
    (lambda s: s.record_filter_l1_pending("7,5,0,0", [], None), TypeError,
     "argument 'summaries': "),
    (lambda s: s.record_filter_l1_pending([(7, 5, 0)], [], None), TypeError,
     "argument 'summaries': "),
    (lambda s: s.record_filter_l1_pending([[7, 5, 0, 0]], [], None), TypeError,
     "argument 'summaries': "),
    (lambda s: s.record_filter_l1_pending([(7, 5, 0, "0")], [], None), TypeError,
     "argument 'summaries': "),
    (lambda s: s.record_filter_l1_pending([(7, -5, 0, 0)], [], None), OverflowError, None),
    (lambda s: s.record_filter_l1_pending([], "5_7", None), TypeError,
     "argument 'uploaded_keys': "),
    (lambda s: s.record_filter_l1_pending([], [5], None), TypeError,
     "argument 'uploaded_keys': "),
    (lambda s: s.record_filter_l1_pending([], [], 0), TypeError, "argument 'force_sync': "),
    (lambda s: s.record_resolve_l2_uploaded_keys([], [(1, 2, 3, 4, 5)]), TypeError,
     "argument 'uploaded': "),
    (lambda s: s.record_final_state(0, 0, 1, False), TypeError,
     "argument 'skipped_for_network': "),
])
def test_argument_errors(sdk, call, error, prefix):
    with pytest.raises(error) as raised:
        call(sdk)
    if prefix is not None:
        assert str(raised.value).startswith(prefix)
    elif error is OverflowError:
        assert "argument" not in str(raised.value)
