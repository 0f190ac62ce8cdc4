"""Writes the typed stub of solvane_sdk.

The functions come whole from their declarations (read through the
build-time helper _solvane_declarations, from the tables the module is built
from); the classes' names, members and documentation come from the built
module itself, and the data-class attribute types from the C++ field types.
Only the types of the few hand-written class methods are listed here, and a
method or attribute without one stops the generator.

Usage: make_stub.py OUTPUT  (with the built solvane_sdk and
_solvane_declarations importable)
"""

from __future__ import annotations

import inspect
import json
import sys
import textwrap
from pathlib import Path

# The types of the class methods and attributes not built from a C++
# declaration: {class: {member: (parameter types, result)}} for methods,
# {class: {attribute: type}} for attributes.
METHOD_TYPES: dict[str, dict[str, tuple[dict[str, str], str]]] = {
    "SolvaneDevice": {
        "__new__": ({}, "SolvaneDevice"),
        "get_contact_state": ({"_device_id": "str"}, "int"),
        "supports_orientation": ({"_device_id": "str"}, "bool"),
        "get_device_orientation": ({"_device_id": "str"}, "None"),
        "get_device_sn": ({"_device_id": "str"}, "str"),
        "get_mcu_fw_version": ({"_device_id": "str"}, "str"),
        "get_bt_fw_version": ({"_device_id": "str"}, "str"),
        "read_device_battery": ({"device_id": "str"}, "asyncio.Future[tuple[()]]"),
    },
    "HrvCalculator": {
        "__new__": ({"confidence_threshold": "int"}, "HrvCalculator"),
        "update": ({"rr_intervals": "Sequence[int]", "confidence": "int"}, "float | None"),
        "reset": ({}, "None"),
    },
}
ATTRIBUTE_TYPES: dict[str, dict[str, str]] = {
    "HrvCalculator": {
        "confidence_threshold": "int",
        "valid_sample_count": "int",
        "is_ready": "bool",
    },
}
ENUM_ATTRIBUTE_TYPES = {"int_value": "int"}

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


def wrap(text: str) -> str:
    return "\n".join(textwrap.wrap(text, 76, break_on_hyphens=False))


def function_doc(decl: dict) -> str:
    parts = [decl["doc"]]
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


def function_stub(decl: dict) -> list[str]:
    params = []
    for name, annotation, accepts_none, kind, default, _ in decl["params"]:
        if accepts_none:
            annotation += " | None"
        text = f"{name}: {annotation}"
        if kind != "required":
            text += f" = {default}"
        params.append(text)
    head = f"def {decl['name']}({', '.join(params)}) -> {result_type(decl)}:"
    if len(head) > 99:
        head = (
            f"def {decl['name']}(\n"
            + "".join(f"    {p},\n" for p in params)
            + f") -> {result_type(decl)}:"
        )
    return [head] + docstring(function_doc(decl), "    ")


def method_stub(cls: type, name: str, raw: object, types: dict) -> list[str]:
    if name not in types:
        raise SystemExit(f"make_stub: no types for {cls.__name__}.{name}")
    param_types, result = types[name]
    # Through the class, a static method is its plain function; the
    # constructor's signature is the class's own.
    target = cls if name == "__new__" else getattr(cls, name)
    signature = inspect.signature(target)  # from the runtime's text signature
    is_static = name != "__new__" and (
        isinstance(raw, staticmethod)
        or "$self" not in (getattr(raw, "__text_signature__", "") or "")
    )
    params = ["cls"] if name == "__new__" else [] if is_static else ["self"]
    for p in signature.parameters.values():
        if p.name == "self" and not is_static and name != "__new__":
            continue
        if p.name not in param_types:
            raise SystemExit(f"make_stub: no type for {cls.__name__}.{name}({p.name})")
        text = f"{p.name}: {param_types[p.name]}"
        if p.default is not inspect.Parameter.empty:
            text += f" = {p.default!r}"
        params.append(text)
    lines = ["    @staticmethod"] if is_static else []
    lines.append(f"    def {name}({', '.join(params)}) -> {result}:")
    doc = None if name == "__new__" else target.__doc__
    lines += docstring(doc, "        ") or []
    if lines[-1].endswith(":"):
        lines[-1] += " ..."
    return lines


def property_stub(name: str, annotation: str, doc: str | None) -> list[str]:
    head = ["    @property", f"    def {name}(self) -> {annotation}:"]
    body = docstring(doc, "        ")
    if not body:
        head[-1] += " ..."
    return head + body


def class_stub(sdk: object, name: str, attribute_types: dict[str, dict[str, str]]) -> list[str]:
    cls = getattr(sdk, name)
    members = {k: v for k, v in vars(cls).items() if k not in INHERITED}
    enum_members = [k for k, v in members.items() if type(v) is cls]
    lines = ["@final", f"class {name}:"]
    lines += docstring(cls.__doc__, "    ")
    if enum_members:
        # Members compare with each other and with ints 0..255; no hash.
        for member in enum_members:
            lines.append(f"    {member}: ClassVar[{name}]")
        lines.append(f"    def __new__(cls, value: int) -> {name}: ...")
        lines.append("    def __int__(self) -> int: ...")
        lines.append("    def __eq__(self, value: object, /) -> bool: ...")
        lines.append("    def __ne__(self, value: object, /) -> bool: ...")
        lines.append("    __hash__: ClassVar[None]  # type: ignore[assignment]")
    types = attribute_types.get(name, {})
    methods = METHOD_TYPES.get(name, {})
    if "__new__" in methods:
        lines += method_stub(cls, "__new__", cls, methods)
    for member, raw in members.items():
        if member in enum_members or member.startswith("__"):
            continue
        kind = type(raw).__name__
        if kind == "getset_descriptor":
            annotation = ENUM_ATTRIBUTE_TYPES.get(member) if enum_members else types.get(member)
            if annotation is None:
                raise SystemExit(f"make_stub: no type for {name}.{member}")
            lines += property_stub(member, annotation, raw.__doc__)
        elif kind in ("method_descriptor", "staticmethod", "builtin_function_or_method"):
            lines += method_stub(cls, member, raw, methods)
        else:
            raise SystemExit(f"make_stub: {name}.{member} is a {kind}, which the stub cannot say")
    if lines[-1].endswith(":"):
        lines[-1] += " ..."
    return lines


def make_stub() -> str:
    import _solvane_declarations as declarations
    import solvane_sdk as sdk

    attribute_types: dict[str, dict[str, str]] = {k: dict(v) for k, v in ATTRIBUTE_TYPES.items()}
    for class_name, attribute, annotation in declarations.attribute_types():
        attribute_types.setdefault(class_name, {})[attribute] = annotation

    functions = {d["name"]: d for d in declarations.functions()}
    out = [
        '"""Drives the Solvane headband over Bluetooth LE: device commands, requests',
        "awaited as JSON, sensor streams through callbacks, resource and record",
        'transfers and the object store.',
        "",
        "Generated from the module's declarations; do not edit.",
        '"""',
        "",
        "import asyncio",
        "from collections.abc import Callable, Sequence",
        "from typing import ClassVar, Final, final",
        "",
        "__all__ = [",
    ]
    out += [f'    "{name}",' for name in sdk.__all__]
    out.append("]")
    for name in sdk.__all__:
        value = getattr(sdk, name)
        out.append("")
        if isinstance(value, type):
            out.append("")
            out += class_stub(sdk, name, attribute_types)
        elif isinstance(value, str):
            out.append(f"{name}: Final = {json.dumps(value)}")
        elif name in functions:
            out += function_stub(functions[name])
        else:
            raise SystemExit(f"make_stub: {name} has no declaration")
    missing = set(functions) - set(sdk.__all__)
    if missing:
        raise SystemExit(f"make_stub: declared but not published: {sorted(missing)}")
    return "\n".join(out) + "\n"


def main() -> None:
    Path(sys.argv[1]).write_text(make_stub(), encoding="utf-8")


if __name__ == "__main__":
    main()
