import inspect
import uuid

import pytest

from expected_catalogue import CLASSES, CONSTANTS, FUNCTIONS, function_name
from helpers import run_python


def test_catalogue_table_is_the_published_one(ts):
    rows = ts.catalogue()
    assert [(n, s, k) for n, s, k, _ in rows[:16]] == [(c, None, "class") for c in CLASSES]
    assert [(s, k) for _, s, k, _ in rows[16:]] == FUNCTIONS
    assert [n for n, *_ in rows[16:]] == [function_name(s) for s, _ in FUNCTIONS]
    assert rows[16 + 117][0] == "decode_svnb_record"  # the 118th function


def test_all_lists_built_rows_in_catalogue_order(sdk, ts):
    rows = ts.catalogue()
    built_classes = [n for n, _, kind, built in rows if kind == "class" and built]
    built_functions = [n for n, _, kind, built in rows if kind != "class" and built]
    assert sdk.__all__ == built_classes + CONSTANTS + built_functions
    assert len(sdk.__all__) == 142, "every class, constant and function is built"
    for name in sdk.__all__:
        assert hasattr(sdk, name), name
    # Nothing unbuilt is published as a stub.
    unbuilt = {n for n, _, _, built in rows if not built}
    assert not unbuilt & set(dir(sdk))


def test_constants(sdk):
    assert sdk.__version__ == "0.2.0"
    assert sdk.SOLVANE_SERVICE_UUID == "4de5a20c-0001-ae19-bf63-0242ac130002"
    raw = bytes.fromhex("4DE5A20C0001AE19BF630242AC130002")
    assert sdk.SOLVANE_SERVICE_UUID == str(uuid.UUID(bytes=raw))
    assert sdk.__doc__ == ""


def test_function_objects_carry_name_module_and_signature(sdk):
    signatures = {function_name(s): s for s, _ in FUNCTIONS}
    published = [n for n in sdk.__all__ if n in signatures]
    assert published, "no function is built"
    for name in published:
        fn = getattr(sdk, name)
        assert fn.__name__ == name
        assert fn.__module__ == "solvane_sdk"
        assert fn.__self__ is sdk
        expected = signatures[name][len(name) :]
        assert fn.__text_signature__ == expected, name
        assert fn.__doc__ is None, "the signature is the whole documentation"
        if expected == "()":
            assert inspect.signature(fn).parameters == {}


def test_argument_free_functions_refuse_any_argument(sdk):
    no_arg = [function_name(s) for s, _ in FUNCTIONS if s.endswith("()")]
    for name in (n for n in no_arg if hasattr(sdk, n)):
        fn = getattr(sdk, name)
        with pytest.raises(TypeError):
            fn(1)
        with pytest.raises(TypeError):
            fn(x=1)
        with pytest.raises(TypeError):
            fn(None)


def test_internal_error_types(ts):
    awaitable_error, sync_fault = ts.internal_error_types()
    assert issubclass(awaitable_error, Exception)
    assert issubclass(sync_fault, BaseException)
    assert not issubclass(sync_fault, Exception)
    with pytest.raises(sync_fault, match="^invariant broken$"):
        ts.raise_fault("invariant broken")


def test_import_starts_nothing_but_the_log_bridge():
    result = run_python(
        """
        import logging, threading
        before = threading.active_count()
        import solvane_sdk, _solvane_testsupport as ts
        assert not ts.runtime_started()
        assert threading.active_count() == before
        solvane_sdk.get_device_info()
        assert not ts.runtime_started(), "a command builder needs no runtime"
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_second_module_object_shares_the_installed_bridge():
    # A second initialisation (here: a fresh module object from the same
    # extension) keeps the first log bridge and adds the same names.
    result = run_python(
        """
        import importlib.util, logging, sys
        import solvane_sdk, _solvane_testsupport as ts
        records = []
        class Keep(logging.Handler):
            def emit(self, record): records.append(record)
        logging.getLogger("second.init").addHandler(Keep())
        logging.getLogger("second.init").setLevel(logging.INFO)
        spec = importlib.util.find_spec("solvane_sdk")
        other = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(other)
        assert other is not solvane_sdk
        assert other.__all__ == solvane_sdk.__all__
        ts.emit_log(3, "second::init", "still here")
        assert [r.getMessage() for r in records] == ["still here"], records
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"
