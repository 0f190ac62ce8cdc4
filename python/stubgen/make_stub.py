"""Writes the typed stub of solvane_sdk, or of the test-support module
_solvane_testsupport.

The functions and the class methods come whole from their declarations
(read through the module's build-time helper, _solvane_declarations or
_solvane_testsupport_declarations, from the tables the module is built
from); the classes' names and members come from the built module itself,
the data-class attribute types from the C++ field types, and what the stub
says of each class and member from the docs declared beside them in C++ (a
member's runtime doc where none is declared). Only the enum classes' shared
protocol is written here. A function, class or member without a
declaration, a type or a doc stops the generator, and so does a doc for a
member that does not exist.

Usage: make_stub.py OUTPUT [MODULE]  (MODULE solvane_sdk, the default, or
_solvane_testsupport; with the built module and its helper importable)
"""

from __future__ import annotations

import ast
import importlib
import json
import sys
import textwrap
from pathlib import Path

# Each module's stub: the build-time helper its declarations come from, and
# the lines that open its docstring.
MODULES: dict[str, tuple[str, tuple[str, ...]]] = {
    "solvane_sdk": (
        "_solvane_declarations",
        (
            "Drives the Solvane headband over Bluetooth LE: device commands, requests",
            "awaited as JSON, sensor streams through callbacks, resource and record",
            "transfers and the object store.",
        ),
    ),
    "_solvane_testsupport": (
        "_solvane_testsupport_declarations",
        (
            "The simulated Bluetooth platform and Solvane headband, for tests and",
            "examples, and the hooks through which the tests reach inside solvane_sdk.",
            "",
            "install_platform puts the simulated platform under the SDK, and",
            "add_headband adds a headband, which a scan finds once headband_advertise",
            "is called. The headband_ functions take its handle: they script its faults",
            "(headband_script, headband_fail_writes, headband_hold_writes,",
            "headband_lose_packets, headband_queue_bt_answer, headband_drop_link), drive",
            "its sensor streams in device time (headband_stream_for) and show what",
            "reached it (headband_requests, headband_written, headband_received).",
        ),
    ),
}
ENUM_ATTRIBUTE_TYPES = {"int_value": "int"}
# What every enum class offers beside its members, written by this generator.
ENUM_PROTOCOL_DOCS = {
    "__new__": (
        "The member named by `value`'s low byte (value modulo 256), or the class's first member "
        "when that byte names none: a new object, equal to the member but not the same."
    ),
    "__int__": "The member's value.",
    "__eq__": (
        "Equal to a member of the same class and value, or to an int from 0 to 255 of that "
        "value; never to a member of another enum class."
    ),
    "__ne__": "The opposite of ==.",
    "__hash__": "Members are not hashable: they cannot be dict keys or set elements.",
    "int_value": "The member's value as an int.",
}

# Names every class has from `object` or the binding layer.
INHERITED = set(dir(object)) | {"__module__", "__dict__", "__weakref__"}


def docstring(text: str | None, indent: str) -> list[str]:
    if not text:
        return []
    text = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    if text.endswith('"'):
        text += " "
    lines = text.split("\n")
    if len(lines) == 1:
        return [f'{indent}"""{text}"""']
    return [f'{indent}"""{lines[0]}'] + [f"{indent}{line}" if line else "" for line in lines[1:]] + [
        f'{indent}"""'
    ]


def wrap(text: str, width: int = 76) -> str:
    return "\n".join(textwrap.wrap(text, width, break_on_hyphens=False))


def member_docstring(text: str, indent: str) -> list[str]:
    """A class or member doc, each paragraph wrapped to end by column 80."""
    width = 80 - len(indent)
    return docstring("\n\n".join(wrap(p, width) for p in text.split("\n\n")), indent)


class Docs:
    """What the stub says of the classes: the declared docs, each to be
    used once, with the runtime doc where none is declared."""

    def __init__(self, declared: list[tuple[str, str, str]]) -> None:
        self.declared = {(c, m): d for c, m, d in declared}
        self.used: set[tuple[str, str]] = set()

    def of(self, cls: str, member: str, runtime: str | None = None) -> str:
        key = (cls, member)
        doc = self.declared.get(key) or runtime
        if not doc:
            what = f"class {cls}" if not member else f"{cls}.{member}"
            raise SystemExit(f"make_stub: no doc for {what}")
        self.used.add(key)
        return doc

    def check_all_used(self) -> None:
        for cls, member in sorted(set(self.declared) - self.used):
            raise SystemExit(f"make_stub: a doc for {cls}.{member}, which the class does not have")


def function_doc(decl: dict) -> str:
    if not decl["doc"]:
        raise SystemExit(f"make_stub: no doc for function {decl['name']}")
    parts = decl["doc"].split("\n\n")
    absent = [
        f"`{name}` left out means {absent_means}."
        for name, _, _, kind, _, absent_means in decl["params"]
        if kind == "hidden"
    ]
    parts += absent
    if decl["thread"]:
        parts.append(f"The callback is called on {decl['thread']}.")
    if decl["call"] == "awaitable":
        parts.append("Returns a future of the running event loop (RuntimeError without one).")
    if decl["raises"]:
        parts.append(f"Raises {decl['raises']}")
    return "\n\n".join(wrap(p) for p in parts)


def result_type(decl: dict) -> str:
    if decl["call"] == "awaitable":
        return f"asyncio.Future[{decl['returns']}]"
    return decl["returns"]


def parameters(decl: dict) -> list[str]:
    params = []
    for name, annotation, accepts_none, kind, default, _ in decl["params"]:
        if accepts_none:
            annotation += " | None"
        text = f"{name}: {annotation}"
        if kind != "required":
            text += f" = {default}"
        params.append(text)
    return params


def function_stub(decl: dict) -> list[str]:
    params = parameters(decl)
    head = f"def {decl['name']}({', '.join(params)}) -> {result_type(decl)}:"
    if len(head) > 99:
        head = (
            f"def {decl['name']}(\n"
            + "".join(f"    {p},\n" for p in params)
            + f") -> {result_type(decl)}:"
        )
    return [head] + docstring(function_doc(decl), "    ")


def method_stub(cls: type, name: str, decl: dict, docs: Docs) -> list[str]:
    role = decl["role"]
    first = {"constructor": ["cls"], "method": ["self"], "staticmethod": []}[role]
    params = first + parameters(decl)
    lines = ["    @staticmethod"] if role == "staticmethod" else []
    lines.append(f"    def {name}({', '.join(params)}) -> {result_type(decl)}:")
    runtime = None if role == "constructor" else getattr(cls, name).__doc__
    lines += member_docstring(docs.of(cls.__name__, name, runtime), "        ")
    return lines


def property_stub(name: str, annotation: str, doc: str) -> list[str]:
    return ["    @property", f"    def {name}(self) -> {annotation}:"] + member_docstring(
        doc, "        "
    )


def class_stub(
    sdk: object,
    name: str,
    attribute_types: dict[str, dict[str, str]],
    methods: dict[str, dict[str, dict]],
    docs: Docs,
) -> list[str]:
    cls = getattr(sdk, name)
    members = {k: v for k, v in vars(cls).items() if k not in INHERITED}
    enum_members = [k for k, v in members.items() if type(v) is cls]
    lines = ["@final", f"class {name}:"]
    lines += member_docstring(docs.of(name, "", cls.__doc__), "    ")
    if enum_members:
        # Members compare with each other and with ints 0..255; no hash.
        for member in enum_members:
            lines.append(f"    {member}: ClassVar[{name}]")
            lines += member_docstring(docs.of(name, member), "    ")
        protocol = [
            ("__new__", f"    def __new__(cls, value: int) -> {name}:"),
            ("__int__", "    def __int__(self) -> int:"),
            ("__eq__", "    def __eq__(self, value: object, /) -> bool:"),
            ("__ne__", "    def __ne__(self, value: object, /) -> bool:"),
            ("__hash__", "    __hash__: ClassVar[None]  # type: ignore[assignment]"),
        ]
        for key, line in protocol:
            lines.append(line)
            indent = "        " if line.endswith(":") else "    "
            lines += member_docstring(ENUM_PROTOCOL_DOCS[key], indent)
    types = attribute_types.get(name, {})
    declared = methods.pop(name, {})
    if "__new__" in declared:
        lines += method_stub(cls, "__new__", declared.pop("__new__"), docs)
    for member, raw in members.items():
        if member in enum_members or member.startswith("__"):
            continue
        kind = type(raw).__name__
        if kind == "getset_descriptor":
            if enum_members:
                annotation = ENUM_ATTRIBUTE_TYPES.get(member)
                doc = ENUM_PROTOCOL_DOCS.get(member)
            else:
                annotation = types.get(member)
                doc = docs.of(name, member, raw.__doc__)
            if annotation is None:
                raise SystemExit(f"make_stub: no type for {name}.{member}")
            if doc is None:
                raise SystemExit(f"make_stub: no doc for {name}.{member}")
            lines += property_stub(member, annotation, doc)
        elif kind in ("method_descriptor", "staticmethod", "builtin_function_or_method"):
            if member not in declared:
                raise SystemExit(f"make_stub: {name}.{member} has no declaration")
            lines += method_stub(cls, member, declared.pop(member), docs)
        else:
            raise SystemExit(f"make_stub: {name}.{member} is a {kind}, which the stub cannot say")
    if declared:
        raise SystemExit(f"make_stub: declared but not in class {name}: {sorted(declared)}")
    return lines


def imports(body: str) -> list[str]:
    """The import lines for the names the stub's code uses (docstrings do
    not count)."""
    used = {n.id for n in ast.walk(ast.parse(body)) if isinstance(n, ast.Name)}
    lines = [f"import {m}" for m in ("asyncio", "solvane_sdk") if m in used]
    for module, names in (
        ("collections.abc", ("Callable", "Sequence")),
        ("typing", ("ClassVar", "Final", "NoReturn", "final")),
    ):
        wanted = [n for n in names if n in used]
        if wanted:
            lines.append(f"from {module} import {', '.join(wanted)}")
    return lines


def make_stub(module_name: str = "solvane_sdk") -> str:
    helper, summary = MODULES[module_name]
    declarations = importlib.import_module(helper)
    module = importlib.import_module(module_name)

    attribute_types: dict[str, dict[str, str]] = {}
    for class_name, attribute, annotation in declarations.attribute_types():
        attribute_types.setdefault(class_name, {})[attribute] = annotation

    functions: dict[str, dict] = {}
    # {class: {member: declaration}}, the constructor as __new__.
    methods: dict[str, dict[str, dict]] = {}
    for d in declarations.functions():
        if d["class"] is None:
            functions[d["name"]] = d
        else:
            member = "__new__" if d["role"] == "constructor" else d["name"]
            methods.setdefault(d["class"], {})[member] = d
    docs = Docs(declarations.class_docs())

    body: list[str] = []
    names = getattr(module, "__all__", None)
    if names is not None:
        body += ["", "__all__ = ["] + [f'    "{name}",' for name in names] + ["]"]
    else:
        # Without __all__: the public classes in the module's order, then
        # the functions in the order of their declarations.
        public = [n for n in vars(module) if not n.startswith("_")]
        names = [n for n in public if isinstance(getattr(module, n), type)]
        names += [n for n in public if n not in names and n not in functions]
        names += [n for n in functions if n not in names]
    for name in names:
        if not hasattr(module, name):
            raise SystemExit(f"make_stub: declared but not published: {name}")
        value = getattr(module, name)
        body.append("")
        if isinstance(value, type):
            body.append("")
            body += class_stub(module, name, attribute_types, methods, docs)
        elif isinstance(value, str):
            # Typed as str, not as this build's literal: a program that
            # compares __version__ with another release's must type-check.
            body.append(f"{name}: Final[str] = {json.dumps(value)}")
        elif name in functions:
            body += function_stub(functions[name])
        else:
            raise SystemExit(f"make_stub: {name} has no declaration")
    missing = set(functions) - set(names)
    if missing:
        raise SystemExit(f"make_stub: declared but not published: {sorted(missing)}")
    if methods:
        raise SystemExit(f"make_stub: methods of classes not published: {sorted(methods)}")
    docs.check_all_used()
    head = [f'"""{summary[0]}', *summary[1:], ""]
    head += ["Generated from the module's declarations; do not edit.", '"""', ""]
    return "\n".join(head + imports("\n".join(body)) + body) + "\n"


def main() -> None:
    module_name = sys.argv[2] if len(sys.argv) > 2 else "solvane_sdk"
    Path(sys.argv[1]).write_text(make_stub(module_name), encoding="utf-8")


if __name__ == "__main__":
    main()
