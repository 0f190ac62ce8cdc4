"""The stub generator refuses to write a stub with a hole in its
documentation: every function, class and class member needs a doc, and a
doc for a member that does not exist is a mistake too.

Runs under ctest against the build tree, where the module and the
build-time helper _solvane_declarations both are; each case takes the real
declarations and spoils one thing.
"""

import sys
import types
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import _solvane_declarations as real  # noqa: E402
import make_stub  # noqa: E402


def declarations(drop=(), add=(), blank_function=None):
    """The real declarations, less the class docs `drop`, plus `add`, with
    the doc of function `blank_function` emptied."""
    class_docs = [d for d in real.class_docs() if (d[0], d[1]) not in drop] + list(add)
    functions = real.functions()
    for f in functions:
        if f["name"] == blank_function:
            f["doc"] = ""
    return types.SimpleNamespace(functions=lambda: functions,
                                 attribute_types=real.attribute_types,
                                 class_docs=lambda: class_docs)


def test_the_real_declarations_make_a_stub(monkeypatch):
    monkeypatch.setitem(sys.modules, "_solvane_declarations", declarations())
    assert "class PPGData:" in make_stub.make_stub()


@pytest.mark.parametrize("spoiled, message", [
    # An attribute with no runtime doc either.
    (dict(drop={("PPGData", "heart_rate")}), "make_stub: no doc for PPGData.heart_rate"),
    (dict(drop={("ContactState", "Contact")}), "make_stub: no doc for ContactState.Contact"),
    (dict(drop={("SolvaneDevice", "")}), "make_stub: no doc for class SolvaneDevice"),
    (dict(drop={("SolvaneDevice", "__new__")}), "make_stub: no doc for SolvaneDevice.__new__"),
    (dict(drop={("SolvaneDevice", "get_device_sn")}),
     "make_stub: no doc for SolvaneDevice.get_device_sn"),
    (dict(add=[("EEGData", "volts", "Millivolts.")]),
     "make_stub: a doc for EEGData.volts, which the class does not have"),
    (dict(blank_function="record_file_key"), "make_stub: no doc for function record_file_key"),
], ids=["attribute", "enum member", "class", "constructor", "method", "unknown member",
        "function"])
def test_a_missing_or_stray_doc_stops_the_generator(monkeypatch, spoiled, message):
    monkeypatch.setitem(sys.modules, "_solvane_declarations", declarations(**spoiled))
    with pytest.raises(SystemExit) as stopped:
        make_stub.make_stub()
    assert str(stopped.value) == message


@pytest.mark.parametrize("spoiled, message", [
    (dict(blank_function="headband_script"), "make_stub: no doc for function headband_script"),
    (dict(drop={("Sample", "label")}), "make_stub: no doc for Sample.label"),
    (dict(drop_function="headband_drop_link"), "make_stub: headband_drop_link has no declaration"),
], ids=["function", "attribute", "undeclared function"])
def test_the_test_support_stub_stops_at_a_hole_too(monkeypatch, spoiled, message):
    # The test-support module has no __all__: every public name it has must
    # still be declared and documented.
    real_ts = pytest.importorskip("_solvane_testsupport_declarations")
    drop = spoiled.get("drop", set())
    functions = [f for f in real_ts.functions() if f["name"] != spoiled.get("drop_function")]
    for f in functions:
        if f["name"] == spoiled.get("blank_function"):
            f["doc"] = ""
    class_docs = [d for d in real_ts.class_docs() if (d[0], d[1]) not in drop]
    monkeypatch.setitem(sys.modules, "_solvane_testsupport_declarations", types.SimpleNamespace(
        functions=lambda: functions, attribute_types=real_ts.attribute_types,
        class_docs=lambda: class_docs))
    with pytest.raises(SystemExit) as stopped:
        make_stub.make_stub("_solvane_testsupport")
    assert str(stopped.value) == message
