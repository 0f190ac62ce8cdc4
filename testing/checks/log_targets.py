#!/usr/bin/env python3
"""Checks the log targets that the libraries write under against a table.

usage: log_targets.py BUILD_DIR

Log targets are what Python users filter on (the `logging` logger names of
the bridge), so a renamed or new target is a visible change: this check
makes it a deliberate one. It reads BUILD_DIR/compile_commands.json, takes
the translation units of the component libraries and of the Python
module's core (not the test-support module), and finds every
SOLVANE_LOG(level, target, ...), log::write(level, target, ...) and
log::enabled(level, target). A target must be a string literal or a name
bound in the same file by `constexpr const char* kX = "...";` or
`constexpr std::string_view kX = "...";`.

Exit status 1, with the differences printed, when a target cannot be
resolved to its text, or when the targets or the files writing under each
differ from EXPECTED; 0 otherwise.
"""

from __future__ import annotations

import json
import os
import re
import shlex
import sys
from collections import defaultdict
from pathlib import Path

# Target -> the files that write under it, as path tails from the repository
# root. A file matches an entry when one path ends with the other.
EXPECTED: dict[str, set[str]] = {
    "solvane_sdk::ble::lib": {"link/src/link.cpp"},
    "solvane_sdk::model::device": {"engine/src/reassembly.cpp"},
    "solvane_sdk::proto::enums": {"engine/src/payload.cpp"},
    "solvane_sdk::proto::msg_builder": {"engine/src/frame.cpp"},
    "solvane_sdk::proto::packet_log": {"engine/src/packet_log.cpp"},
    "solvane_sdk::proto::request_manager": {"engine/src/request_manager.cpp"},
    "solvane_sdk::upload::oss": {"upload/src/archive.cpp"},
    "solvane_sdk::runtime": {"foundation/runtime/src/runtime.cpp"},
    "qx_ble_core::adapter": {"ble/qx-ble-core/src/adapter.cpp"},
    "qx_ble_core::callbacks": {"ble/qx-ble-core/src/callbacks.cpp",
                               "foundation/support/src/callback_slot.cpp"},
    "qx_ble_core::connect": {"ble/qx-ble-core/src/connect.cpp"},
    "qx_ble_core::scan": {"ble/qx-ble-core/src/scan.cpp"},
    "qx_ble_core::write": {"ble/qx-ble-core/src/write.cpp"},
    "gattway::common::adapter_manager": {"ble/gattway/src/hub/adapter_manager.cpp"},
    "gattway::winrt::ble::characteristic": {"ble/gattway/src/winrt/ble/characteristic.cpp"},
    # The peripheral writes its connection records under the device's target.
    "gattway::winrt::ble::device": {"ble/gattway/src/winrt/ble/device.cpp",
                                    "ble/gattway/src/winrt/peripheral.cpp"},
    # Discovery writes its one characteristics warning under the peripheral's.
    "gattway::winrt::peripheral": {"ble/gattway/src/winrt/peripheral.cpp",
                                   "ble/gattway/src/winrt/ble/device.cpp"},
    "gattway::winrt::utils": {"ble/gattway/src/winrt/utils.cpp"},
}

# The libraries whose translation units are scanned (CMake target names).
LIBRARIES = {
    "solvane_log", "solvane_runtime", "solvane_support",
    "solvane_proto", "solvane_proto_json",
    "solvane_sim_platform", "solvane_gattway", "solvane_qx_ble_core",
    "solvane_engine", "solvane_link",
    "solvane_record", "solvane_hrv", "solvane_upload",
    "solvane_sim_headband",
    "solvane_core",
}

ROOT = Path(__file__).resolve().parent.parent.parent

# ---------------------------------------------------------------- lexing

# Comments, string literals (raw ones too) and character literals, so that
# neither commas nor parentheses inside them split arguments.
LEX = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s"]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?P<body>(?:\\.|[^"\\\n])*)")
  | (?P<char>(?<![\w'])(?:u8|u|U|L)?'(?:\\.|[^'\\\n])+')
""", re.S | re.X)


def blank_comments(src: str) -> str:
    """Comments become spaces (lines kept); literals stay as they are."""
    def repl(m: re.Match) -> str:
        if m.group("comment") is not None:
            return re.sub(r"[^\n]", " ", m.group(0))
        return m.group(0)
    return LEX.sub(repl, src)


def mask_literals(src: str) -> str:
    """The text with every literal blanked (same length and lines),
    so that only code is searched for calls and bindings."""
    def repl(m: re.Match) -> str:
        if m.group("comment") is not None:
            return m.group(0)
        return re.sub(r"[^\n]", " ", m.group(0))
    return LEX.sub(repl, src)


def split_args(src: str, open_paren: int) -> list[tuple[int, int]] | None:
    """(start, end) of each top-level argument of the call whose '(' is at
    open_paren, or None when the call is not closed."""
    depth, start, i, out = 0, open_paren + 1, open_paren, []
    while i < len(src):
        m = LEX.match(src, i)
        if m and m.group("comment") is None:
            i = m.end()
            continue
        c = src[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                out.append((start, i))
                return out
        elif c == "," and depth == 1:
            out.append((start, i))
            start = i + 1
        i += 1
    return None


def literal_text(expr: str) -> str | None:
    """The text of an expression made only of adjacent narrow string
    literals, else None."""
    pos, pieces = 0, []
    expr = expr.strip()
    if not expr:
        return None
    while pos < len(expr):
        ws = re.match(r"\s*", expr[pos:])
        pos += ws.end()
        if pos >= len(expr):
            break
        m = LEX.match(expr, pos)
        if m is None or m.group("comment") is not None or m.group("char") is not None:
            return None
        if m.group("raw") is not None:
            if not m.group("raw").startswith("R"):
                return None
            pieces.append(m.group("rawbody"))
        else:
            if not m.group("string").startswith('"'):
                return None
            pieces.append(unescape(m.group("body")))
        pos = m.end()
    return "".join(pieces) if pieces else None


def unescape(body: str) -> str:
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), body)


# `constexpr const char* kX = "...";`, `constexpr std::string_view kX = "...";`
# and their close spellings (static, inline, `const char* const`, `char kX[]`).
BINDING = re.compile(r"""
    \b(?:(?:static|inline)\s+)*constexpr\s+(?:(?:static|inline)\s+)*
    (?:const\s+char\s*\*\s*(?:const\s+)?|char\s+const\s*\*\s*(?:const\s+)?|
       (?:::)?std::string_view\s+|const\s+(?:::)?std::string_view\s+|char\s+(?=\w+\s*\[\s*\]))
    (?P<name>[A-Za-z_]\w*)\s*(?:\[\s*\])?\s*(?:=\s*|\{\s*)
    (?P<value>(?:(?:u8|u|U|L)?R?"(?:\\.|[^"\\\n])*"\s*)+)
    \s*\}?\s*;
""", re.X)

CALL = re.compile(r"(?<![\w:])(?P<name>SOLVANE_LOG|(?:(?:::)?solvane::)?log::(?:write|enabled))\s*\(")


def bindings(src: str, code: str) -> tuple[dict[str, str], set[str]]:
    """Names bound to a text in this file, and names bound to two texts."""
    bound: dict[str, str] = {}
    clash: set[str] = set()
    for m in BINDING.finditer(src):
        if code[m.start()] != src[m.start()]:
            continue  # inside a literal
        text = literal_text(m.group("value"))
        if text is None:
            continue
        name = m.group("name")
        if name in bound and bound[name] != text:
            clash.add(name)
        bound.setdefault(name, text)
    return bound, clash


def scan(path: Path) -> tuple[list[tuple[str, int]], list[str]]:
    """(target, line) of each log call of a source, and what could not be
    resolved."""
    src = blank_comments(path.read_text(encoding="utf-8", errors="replace"))
    code = mask_literals(src)
    bound, clash = bindings(src, code)
    found, unresolved = [], []
    for m in CALL.finditer(code):
        args = split_args(src, m.end() - 1)
        line = src.count("\n", 0, m.start()) + 1
        where = f"{shown(path)}:{line}: {m.group('name')}"
        if args is None:
            unresolved.append(f"{where}: call not closed")
            continue
        if m.group("name").endswith("enabled") and len(args) == 1:
            continue  # enabled(level) names no target
        if len(args) < 2:
            unresolved.append(f"{where}: no target argument")
            continue
        expr = src[args[1][0]:args[1][1]].strip()
        text = literal_text(expr)
        if text is None:
            name = expr.rsplit("::", 1)[-1].strip()
            if name in clash:
                unresolved.append(f"{where}: {expr} is bound to two texts in this file")
                continue
            text = bound.get(name) if re.fullmatch(r"(?:\w+::)*\w+", expr) else None
        if text is None:
            unresolved.append(f"{where}: target `{expr}` is not a literal or a name bound to one here")
            continue
        found.append((text, line))
    return found, unresolved


# ---------------------------------------------------------------- sources


def object_output(entry: dict) -> str:
    if "output" in entry:
        return entry["output"]
    args = entry.get("arguments") or shlex.split(entry.get("command", ""))
    for i, a in enumerate(args):
        if a == "-o" and i + 1 < len(args):
            return args[i + 1]
        if a.startswith("-o") and len(a) > 2:
            return a[2:]
    return ""


def library_sources(build_dir: Path) -> dict[str, set[Path]]:
    """Library -> the sources compiled into it."""
    entries = json.loads((build_dir / "compile_commands.json").read_text())
    out: dict[str, set[Path]] = defaultdict(set)
    for e in entries:
        m = re.search(r"(?:^|/)CMakeFiles/([^/]+)\.dir/", object_output(e).replace("\\", "/"))
        if m and m.group(1) in LIBRARIES:
            out[m.group(1)].add(Path(os.path.normpath(os.path.join(e["directory"], e["file"]))))
    return out


def shown(path: Path) -> str:
    try:
        return path.relative_to(ROOT).as_posix()
    except ValueError:
        return path.as_posix()


def tail_match(a: str, b: str) -> bool:
    a, b = "/" + a.strip("/"), "/" + b.strip("/")
    return a.endswith(b) or b.endswith(a)


def compare(actual: dict[str, set[str]], expected: dict[str, set[str]]) -> list[str]:
    diffs = []
    for target in sorted(actual.keys() - expected.keys()):
        diffs.append(f"target {target!r} is not in the table; written by {', '.join(sorted(actual[target]))}")
    for target in sorted(expected.keys() - actual.keys()):
        diffs.append(f"target {target!r} of the table is written nowhere; "
                     f"the table lists {', '.join(sorted(expected[target]))}")
    for target in sorted(actual.keys() & expected.keys()):
        for f in sorted(actual[target]):
            if not any(tail_match(f, e) for e in expected[target]):
                diffs.append(f"{f} writes under {target!r}, which the table does not list for it")
        for e in sorted(expected[target]):
            if not any(tail_match(f, e) for f in actual[target]):
                diffs.append(f"the table lists {e} for {target!r}, but it does not write under it")
    return diffs


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    build_dir = Path(argv[1])
    if not (build_dir / "compile_commands.json").is_file():
        print(f"log_targets: no compile_commands.json in {build_dir}", file=sys.stderr)
        return 2
    per_library = library_sources(build_dir)
    sources = sorted(set().union(*per_library.values())) if per_library else []
    if not sources:
        print(f"log_targets: no sources of the libraries in {build_dir}/compile_commands.json",
              file=sys.stderr)
        return 1

    actual: dict[str, set[str]] = defaultdict(set)
    problems: list[str] = []
    not_generated = []
    for path in sources:
        if not path.is_file():
            # Generated sources appear only once the tree is built.
            if path.is_relative_to(build_dir.resolve()):
                not_generated.append(path)
            else:
                problems.append(f"{shown(path)}: in compile_commands.json but not on disk")
            continue
        found, unresolved = scan(path)
        problems += unresolved
        for target, _ in found:
            actual[target].add(shown(path))

    problems += compare(actual, EXPECTED)
    for path in not_generated:
        print(f"log_targets: {path} not generated yet, not scanned", file=sys.stderr)
    for p in problems:
        print(p)
    if problems:
        print(f"log_targets: {len(problems)} difference(s) in {len(sources)} sources", file=sys.stderr)
        return 1
    pairs = sum(len(v) for v in actual.values())
    print(f"log_targets: {len(actual)} targets, {pairs} (target, file) pairs as in the table; "
          f"{len(sources)} sources of {len(per_library)} libraries scanned")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
