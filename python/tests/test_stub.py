"""The typed stub installed with the module: it names what the module
publishes, its signatures are the published ones, and its types say what
the functions really take and return."""

import ast
import asyncio
import collections.abc
import os
import pathlib
import shutil
import subprocess
import sys
import types
import typing

import pytest

import solvane_sdk
from expected_catalogue import FUNCTIONS, function_name
from helpers import stub_functions

INSTALLED = pathlib.Path(solvane_sdk.__file__).parent
STUB = INSTALLED / "solvane_sdk.pyi"
STUB_PACKAGE = INSTALLED / "solvane_sdk-stubs" / "__init__.pyi"


@pytest.fixture(scope="module")
def tree():
    return ast.parse(STUB.read_text(encoding="utf-8"))


@pytest.fixture(scope="module")
def functions():
    return stub_functions()


def top_level_names(tree):
    names = []
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.append(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.append(node.target.id)
    return names


def stub_all(tree):
    for node in tree.body:
        if isinstance(node, ast.Assign) and node.targets[0].id == "__all__":
            return ast.literal_eval(node.value)
    return None


def stub_signature(node):
    """The text signature the stub's parameters spell: "(a, b=4, c=...)"."""
    args = node.args
    assert not args.posonlyargs and not args.kwonlyargs and not args.vararg and not args.kwarg
    defaults = [None] * (len(args.args) - len(args.defaults)) + list(args.defaults)
    parts = []
    for arg, default in zip(args.args, defaults):
        if default is None:
            parts.append(arg.arg)
        else:
            text = "..." if isinstance(default, ast.Constant) and default.value is Ellipsis else (
                ast.unparse(default))
            parts.append(f"{arg.arg}={text}")
    return f"({', '.join(parts)})"


def test_both_installed_stubs_are_one_text():
    assert STUB.read_bytes() == STUB_PACKAGE.read_bytes()


def test_stub_names_exactly_the_published_names_in_order(tree):
    assert top_level_names(tree) == solvane_sdk.__all__
    assert stub_all(tree) == solvane_sdk.__all__


def test_stub_parameters_are_the_published_signatures(functions):
    # Against the independent transcript, not the module's own text: a
    # declaration that changes a name or a default shows here twice.
    for signature, _ in FUNCTIONS:
        name = function_name(signature)
        assert stub_signature(functions[name]) == signature[len(name):], name
        assert stub_signature(functions[name]) == getattr(solvane_sdk, name).__text_signature__


def test_awaitables_are_futures_and_the_rest_are_not(functions):
    for signature, kind in FUNCTIONS:
        name = function_name(signature)
        result = ast.unparse(functions[name].returns)
        assert result.startswith("asyncio.Future[") == (kind == "awaitable"), (name, result)


def test_every_left_out_default_is_explained(functions):
    for name, node in functions.items():
        doc = ast.get_docstring(node) or ""
        assert doc, f"{name} has no description"
        defaults = node.args.defaults
        params = node.args.args[len(node.args.args) - len(defaults):]
        for param, default in zip(params, defaults):
            if isinstance(default, ast.Constant) and default.value is Ellipsis:
                assert f"`{param.arg}` left out means" in doc, (name, param.arg)


def test_callback_setters_type_their_callable_and_name_their_thread(functions):
    # The result of a callback is dropped, so it may be anything: a lambda
    # that hands its event to the loop returns a Handle.
    setters = [n for n in functions if n.startswith("set_") and n.endswith("_callback")]
    assert len(setters) == 14
    for name in setters:
        (param,) = functions[name].args.args
        annotation = ast.unparse(param.annotation)
        assert annotation.startswith("Callable[[") and annotation.endswith("], object] | None"), (
            name, annotation)
        assert "called on" in ast.get_docstring(functions[name]), name


def undocumented_class_members(tree):
    """Every class of the stub, and every member it declares, without a
    docstring: a method or property without one, and an annotated attribute
    (an enum member, __hash__) not followed by its string."""
    missing = []
    for cls in (n for n in tree.body if isinstance(n, ast.ClassDef)):
        if not ast.get_docstring(cls):
            missing.append(cls.name)
        body = cls.body
        for i, node in enumerate(body):
            if isinstance(node, ast.FunctionDef) and not ast.get_docstring(node):
                missing.append(f"{cls.name}.{node.name}")
            elif isinstance(node, ast.AnnAssign):
                after = body[i + 1] if i + 1 < len(body) else None
                documented = (isinstance(after, ast.Expr) and isinstance(after.value, ast.Constant)
                              and isinstance(after.value.value, str) and after.value.value.strip())
                if not documented:
                    missing.append(f"{cls.name}.{node.target.id}")
    return missing


def test_every_class_and_class_member_has_a_docstring(tree):
    assert undocumented_class_members(tree) == []


def test_undocumented_members_are_found():
    # The finder above must not pass everything.
    tree = ast.parse(
        "class A:\n"
        "    x: int\n"
        "    y: int\n"
        '    """y"""\n'
        "    def f(self) -> None: ...\n"
        "    @property\n"
        "    def p(self) -> int:\n"
        '        """p"""\n'
    )
    assert undocumented_class_members(tree) == ["A", "A.x", "A.f"]


# --- the stub's result types against what the functions return ----------

def resolve(annotation):
    namespace = {n: getattr(solvane_sdk, n) for n in solvane_sdk.__all__}
    namespace.update(Callable=collections.abc.Callable, Sequence=collections.abc.Sequence,
                     asyncio=asyncio)
    return eval(annotation, namespace)  # noqa: S307 - the stub's own text


def conforms(value, hint):
    origin = typing.get_origin(hint)
    args = typing.get_args(hint)
    if hint is None or hint is type(None):
        return value is None
    if origin is tuple:
        if args == ():
            return value == ()
        return (isinstance(value, tuple) and len(value) == len(args)
                and all(conforms(v, a) for v, a in zip(value, args)))
    if origin is list:
        return isinstance(value, list) and all(conforms(v, args[0]) for v in value)
    if origin in (typing.Union, types.UnionType):
        return any(conforms(value, a) for a in args)
    if hint is int:
        return isinstance(value, int) and not isinstance(value, bool)
    return isinstance(value, hint)


# Calls that need no device: one per kind of result.
SYNC_CALLS = [
    ("get_device_info", ()),
    ("get_record_chunk", (1, 0, 128)),
    ("get_audio_list_page", ()),
    ("is_scanning", ()),
    ("init_db", ("x",)),
    ("encrypt_oss_secret", ("secret",)),
    ("record_identity_key", (1700000000, 3)),
    ("record_filter_l1_pending", ([(1, 1700000000, 0, 0)], [], None)),
    ("record_resolve_l2_uploaded_keys", ([(1, 1700000000, 0, 0)], [(1, 1700000000, 0, 0)])),
    ("record_final_state", (1, 0, False, False)),
    ("encode_sleep_record_upload_protobuf", ("{}",)),
    ("cancel_audio_upload", ("AA:BB:CC:DD:EE:FF",)),
]


@pytest.mark.parametrize("name, args", SYNC_CALLS, ids=[c[0] for c in SYNC_CALLS])
def test_sync_results_have_the_stub_type(functions, name, args):
    hint = resolve(ast.unparse(functions[name].returns))
    value = getattr(solvane_sdk, name)(*args)
    assert conforms(value, hint), (name, value, ast.unparse(functions[name].returns))


def test_an_awaitable_resolves_to_its_stub_type(functions):
    # No adapter: the scan stop has nothing to stop and resolves at once.
    async def run():
        return await solvane_sdk.stop_scan()

    (inner,) = typing.get_args(resolve(ast.unparse(functions["stop_scan"].returns)))
    assert conforms(asyncio.run(run()), inner)


def test_conforms_tells_apart_what_the_stub_types_tell_apart():
    # The checker above must not pass everything.
    cases = [
        ((1, b""), "tuple[int, bytes]", True),
        ((1, "x"), "tuple[int, bytes]", False),
        ((), "tuple[()]", True),
        (None, "tuple[()]", False),
        (True, "int", False),
        (["a"], "list[str]", True),
        ([1], "list[str]", False),
        ([(1, 2, 3, 4)], "list[tuple[int, int, int, int]]", True),
        (None, "float | None", True),
        ("x", "float | None", False),
    ]
    for value, annotation, expected in cases:
        assert conforms(value, resolve(annotation)) is expected, (value, annotation)


# --- type checkers find and use the stub ---------------------------------

def run_mypy(tmp_path, source):
    pytest.importorskip("mypy")
    (tmp_path / "user.py").write_text(source, encoding="utf-8")
    # Only the stub-only package on the path: mypy must find the module
    # through it alone.
    site = tmp_path / "site"
    shutil.copytree(STUB_PACKAGE.parent, site / STUB_PACKAGE.parent.name)
    env = dict(os.environ, PYTHONPATH=str(site))
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--python-version", "3.10",
         "--cache-dir", str(tmp_path / "cache"), "user.py"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)


def test_mypy_takes_the_stub_package_and_refuses_wrong_calls(tmp_path):
    result = run_mypy(tmp_path, """\
import asyncio
import solvane_sdk as sdk

async def main() -> None:
    msg_id, frame = sdk.get_record_chunk(1, 0, 128)
    text: str = await sdk.request_mcu_json("AA:BB:CC:DD:EE:FF", msg_id, frame)
    nothing: tuple[()] = await sdk.connect_ble("AA:BB:CC:DD:EE:FF", sdk.GattTransport.Le)
    sdk.set_eeg_data_callback(lambda device_id, eeg: print(eeg.eeg_voltages[0]))
    loop = asyncio.get_running_loop()
    found: asyncio.Queue[sdk.ScanResult] = asyncio.Queue()
    sdk.set_device_discovered_callback(lambda r: loop.call_soon_threadsafe(found.put_nowait, r))
    eeg: asyncio.Queue[sdk.EEGData] = asyncio.Queue()
    sdk.set_eeg_data_callback(lambda d, r: loop.call_soon_threadsafe(eeg.put_nowait, r))
    sdk.get_record("1")
    sdk.set_eeg_data_callback(lambda device_id: None)
    wrong: int = await sdk.stop_scan()
""")
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    # Exactly the three wrong lines, and nothing from the stub itself: the
    # callbacks that return the loop's Handle pass.
    assert sorted({int(line.split(":")[1]) for line in errors}) == [14, 15, 16], result.stdout
    assert "Argument 1 to \"get_record\"" in errors[0]


def test_mypy_types_the_constants_as_str_not_as_this_builds_value(tmp_path):
    """The stub typed __version__ as the literal of the build that wrote it,
    so a program comparing it with another release's version failed a
    strict check ("Non-overlapping equality check")."""
    result = run_mypy(tmp_path, """\
import solvane_sdk as sdk

assert sdk.__version__ == "0.3.0"
assert sdk.__version__ != "0.2.0"
assert sdk.SOLVANE_SERVICE_UUID == "0000180d-0000-1000-8000-00805f9b34fb"
major, minor, patch = (int(part) for part in sdk.__version__.split("."))
wrong: int = sdk.__version__
""")
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    # Only the assignment to an int: the constants are str, not Any.
    assert [int(line.split(":")[1]) for line in errors] == [7], result.stdout


# Parameters that take None in place of a value, besides the 14 callbacks.
NONE_ACCEPTED = {
    ("upload_audio_resource", "progress_callback"),
    ("init_oss_uploader", "config_json"),
    ("upload_sleep_record_to_oss", "custom_filename"),
    ("upload_file_to_oss", "compress_threshold"),
    ("list_oss_objects", "suffixes"),
    ("list_oss_objects", "max_keys"),
    ("record_file_key", "gzip"),
    ("record_filter_l1_pending", "force_sync"),
    ("decode_svnb_record", "expected_file_crc32"),
}


def test_stub_admits_none_exactly_where_the_module_does(functions):
    admits = {
        (name, arg.arg)
        for name, node in functions.items()
        for arg in node.args.args
        if ast.unparse(arg.annotation).endswith("| None")
    }
    setters = {(n, "callback") for n in functions if n.startswith("set_") and n.endswith("_callback")}
    assert admits == NONE_ACCEPTED | setters


@pytest.mark.parametrize("call", [
    lambda: solvane_sdk.record_file_key("SN1", 1700000000, 3, None),
    lambda: solvane_sdk.record_filter_l1_pending([], [], None),
    lambda: solvane_sdk.decode_svnb_record(b"", 3, None),
    lambda: solvane_sdk.record_file_key("SN1", 1700000000, 3, True),
])
def test_none_where_the_stub_admits_it_is_no_type_error(call):
    try:
        call()
    except ValueError:
        pass  # the empty container is refused for what it is, not for its None


@pytest.mark.parametrize("call, name", [
    (lambda: solvane_sdk.record_identity_key(None, 3), "start_time"),
    (lambda: solvane_sdk.get_audio_list_page(None), "offset"),
    (lambda: solvane_sdk.factory_bt_request("{}", None), "through_mcu"),
])
def test_none_where_the_stub_refuses_it_is_a_type_error(call, name):
    with pytest.raises(TypeError, match=f"^argument '{name}'"):
        call()
