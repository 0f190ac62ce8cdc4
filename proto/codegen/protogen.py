#!/usr/bin/env python3
"""Generates the protocol's C++ records, binary codec and field tables from
the schema file (a proto3 subset, see proto/schema/solvane.proto).

usage: protogen.py SCHEMA OUTDIR [--golden-proto FILE]
"""

from __future__ import annotations

import argparse
import os
import re
import sys
from dataclasses import dataclass, field

SCALARS = {
    # schema type: (C++ type, FieldKind, wire type, default test)
    "int32": ("std::int32_t", "Int32", "Varint"),
    "uint32": ("std::uint32_t", "UInt32", "Varint"),
    "uint64": ("std::uint64_t", "UInt64", "Varint"),
    "sint32": ("std::int32_t", "SInt32", "Varint"),
    "bool": ("bool", "Bool", "Varint"),
    "float": ("float", "Float", "ThirtyTwoBit"),
    "string": ("std::string", "String", "LengthDelimited"),
    "bytes": ("Bytes", "Bytes", "LengthDelimited"),
}

CPP_KEYWORDS = {"delete", "default", "switch", "case", "union", "class", "template",
                "operator", "new", "this", "register", "int", "long", "short",
                "char", "float", "double", "bool", "auto", "signed", "unsigned",
                "const", "static", "struct", "enum", "private", "public",
                "protected", "friend", "virtual", "typename", "namespace", "using",
                "return", "break", "continue", "for", "while", "do", "if", "else",
                "goto", "try", "catch", "throw", "true", "false", "and", "or",
                "not", "xor", "export", "inline", "mutable", "volatile", "explicit"}


# Object-like macros of the Windows headers that share a name with an enum
# value: without this guard, including <windows.h> first breaks the records.
PLATFORM_MACROS = {"DELETE", "ERROR", "IN", "OUT", "OPTIONAL", "CONST", "VOID",
                   "TRUE", "FALSE", "NEAR", "FAR", "ABSOLUTE", "RELATIVE",
                   "TRANSPARENT", "OPAQUE", "ALTERNATE", "WINDING"}


@dataclass
class Field:
    name: str
    type: str
    number: int
    repeated: bool = False
    oneof: str | None = None
    # resolved
    kind: str = ""  # FieldKind name
    is_message: bool = False
    is_enum: bool = False

    @property
    def json_name(self) -> str:
        out, upper = [], False
        for ch in self.name:
            if ch == "_":
                upper = True
            elif upper:
                out.append(ch.upper())
                upper = False
            else:
                out.append(ch)
        return "".join(out)

    @property
    def member(self) -> str:
        return self.name + "_" if self.name in CPP_KEYWORDS else self.name


@dataclass
class Oneof:
    name: str
    members: list[Field] = field(default_factory=list)


@dataclass
class Message:
    name: str
    fields: list[Field] = field(default_factory=list)
    oneofs: list[Oneof] = field(default_factory=list)

    @property
    def snake(self) -> str:
        return snake_case(self.name)

    def sorted_fields(self) -> list[Field]:
        return sorted(self.fields, key=lambda f: f.number)


@dataclass
class Enum:
    name: str
    values: list[tuple[str, int]] = field(default_factory=list)


def snake_case(name: str) -> str:
    s = re.sub(r"(.)([A-Z][a-z]+)", r"\1_\2", name)
    return re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", s).lower()


# --------------------------------------------------------------------------
# Parsing

TOKEN = re.compile(r"(?:(//[^\n]*)|([A-Za-z_][A-Za-z0-9_.]*)|(-?\d+)|(\"[^\"]*\")|(\S))")
SPACE = re.compile(r"\s*")


def tokenize(text: str) -> list[tuple[str, int]]:
    """Tokens with the line each starts on, for error messages."""
    tokens, pos = [], 0
    while True:
        pos = SPACE.match(text, pos).end()
        if pos >= len(text):
            break
        m = TOKEN.match(text, pos)
        if not m or m.end() == pos:
            break
        if not m.group(1):
            tok = next(g for g in m.groups()[1:] if g is not None)
            tokens.append((tok, text.count("\n", 0, pos) + 1))
        pos = m.end()
    return tokens


class Parser:
    def __init__(self, text: str, path: str):
        self.toks = tokenize(text)
        self.i = 0
        self.path = path

    def peek(self) -> str | None:
        return self.toks[self.i][0] if self.i < len(self.toks) else None

    def next(self) -> str:
        if self.i >= len(self.toks):
            self.error("unexpected end of schema")
        t = self.toks[self.i][0]
        self.i += 1
        return t

    def number(self) -> int:
        t = self.next()
        try:
            return int(t)
        except ValueError:
            self.error(f"expected a number, found {t!r}")

    def expect(self, tok: str) -> None:
        t = self.next()
        if t != tok:
            self.error(f"expected {tok!r}, found {t!r}")

    def error(self, msg: str):
        line = self.toks[min(self.i, len(self.toks)) - 1][1] if self.toks else 1
        sys.exit(f"{self.path}:{line}: {msg}")

    def parse(self) -> tuple[list[Message], list[Enum]]:
        messages, enums = [], []
        while self.peek() is not None:
            t = self.next()
            if t in ("syntax", "package"):
                while self.next() != ";":
                    pass
            elif t == "message":
                messages.append(self.parse_message())
            elif t == "enum":
                enums.append(self.parse_enum())
            else:
                self.error(f"unexpected {t!r}")
        return messages, enums

    def parse_field(self, oneof: str | None = None) -> Field:
        repeated = False
        t = self.next()
        if t == "repeated":
            repeated = True
            t = self.next()
        name = self.next()
        self.expect("=")
        number = self.number()
        self.expect(";")
        return Field(name=name, type=t, number=number, repeated=repeated, oneof=oneof)

    def parse_message(self) -> Message:
        msg = Message(self.next())
        self.expect("{")
        while self.peek() != "}":
            if self.peek() == "oneof":
                self.next()
                oneof = Oneof(self.next())
                self.expect("{")
                while self.peek() != "}":
                    f = self.parse_field(oneof.name)
                    oneof.members.append(f)
                    msg.fields.append(f)
                self.expect("}")
                msg.oneofs.append(oneof)
            else:
                msg.fields.append(self.parse_field())
        self.expect("}")
        return msg

    def parse_enum(self) -> Enum:
        en = Enum(self.next())
        self.expect("{")
        while self.peek() != "}":
            name = self.next()
            self.expect("=")
            number = self.number()
            self.expect(";")
            en.values.append((name, number))
        self.expect("}")
        en.values.sort(key=lambda v: v[1])
        return en


def resolve(messages: list[Message], enums: list[Enum]) -> None:
    by_msg = {m.name: m for m in messages}
    by_enum = {e.name: e for e in enums}
    if len(by_msg) != len(messages) or len(by_enum) != len(enums):
        sys.exit("duplicate message or enum name")
    for m in messages:
        numbers = set()
        for f in m.fields:
            if f.number in numbers or not (1 <= f.number < 2**29):
                sys.exit(f"{m.name}.{f.name}: bad or duplicate field number {f.number}")
            numbers.add(f.number)
            if f.type in SCALARS:
                f.kind = SCALARS[f.type][1]
            elif f.type in by_msg:
                f.kind, f.is_message = "Message", True
            elif f.type in by_enum:
                f.kind, f.is_enum = "Enum", True
            else:
                sys.exit(f"{m.name}.{f.name}: unknown type {f.type}")
            if f.oneof and not f.is_message:
                sys.exit(f"{m.name}.{f.name}: oneof members must be messages")


def topo_order(messages: list[Message]) -> list[Message]:
    by_name = {m.name: m for m in messages}
    done, order, visiting = set(), [], set()

    def visit(m: Message):
        if m.name in done:
            return
        if m.name in visiting:
            sys.exit(f"recursive message {m.name} is not supported")
        visiting.add(m.name)
        for f in m.fields:
            if f.is_message:
                visit(by_name[f.type])
        visiting.discard(m.name)
        done.add(m.name)
        order.append(m)

    for m in messages:
        visit(m)
    return order


# --------------------------------------------------------------------------
# Emitting

HEADER = "// Generated by proto/codegen/protogen.py from proto/schema/solvane.proto. Do not edit.\n"


def cpp_type(f: Field) -> str:
    if f.is_message:
        base = f.type
    elif f.is_enum:
        base = "std::int32_t"
    else:
        base = SCALARS[f.type][0]
    if f.repeated:
        return f"std::vector<{base}>"
    if f.is_message:
        return f"std::optional<{base}>"
    return base


def emit_messages_hpp(messages: list[Message], enums: list[Enum]) -> str:
    out = [HEADER, "#pragma once\n",
           "#include <cstdint>\n#include <optional>\n#include <string>\n#include <variant>\n#include <vector>\n",
           '#include "solvane/proto/descriptor.hpp"\n#include "solvane/proto/wire.hpp"\n',
           "namespace solvane::proto {\n"]
    used = {name for e in enums for name, _ in e.values}
    guarded = sorted(used & PLATFORM_MACROS)
    for name in guarded:
        out.append(f'#pragma push_macro("{name}")\n#undef {name}')
    out.append("// Enums are open: fields hold any 32-bit number; these are the named ones.\n")
    for e in enums:
        out.append(f"struct {e.name} {{")
        for name, number in e.values:
            out.append(f"  static constexpr std::int32_t {name} = {number};")
        out.append("  static const EnumDesc& descriptor();")
        out.append("};\n")
    for m in topo_order(messages):
        out.append(f"struct {m.name} {{")
        for f in m.sorted_fields():
            if f.oneof:
                continue
            init = "" if (f.is_message or f.repeated or f.type in ("string", "bytes")) else "{}"
            out.append(f"  {cpp_type(f)} {f.member}{init};")
        for o in m.oneofs:
            alts = ", ".join(["std::monostate"] + [mem.type for mem in o.members])
            out.append(f"  std::variant<{alts}> {o.name};")
        out.append(f"  bool operator==(const {m.name}&) const = default;")
        out.append("};\n")
    out.append("}  // namespace solvane::proto\n")
    for name in guarded:
        out.append(f'#pragma pop_macro("{name}")')
    return "\n".join(out)


def emit_codec_hpp(messages: list[Message], entry_decoders: list[str], entry_encoders: list[str]) -> str:
    out = [HEADER, "#pragma once\n",
           '#include "solvane/proto/codec.hpp"\n#include "solvane/proto/messages.hpp"\n',
           "namespace solvane::proto {\n"]
    for m in messages:
        out.append(f"template <>\nstruct MessageCodec<{m.name}> {{")
        out.append(f'  static constexpr std::string_view name = "{m.name}";')
        out.append(f"  static bool merge_fields({m.name}& m, wire::Decoder& d, const std::uint8_t* limit, std::uint32_t budget);")
        out.append(f"  static bool merge_field({m.name}& m, std::uint32_t field, WireType type, wire::Decoder& d, std::uint32_t budget);")
        out.append(f"  static std::size_t body_len(const {m.name}& m);")
        out.append(f"  static std::size_t measure(const {m.name}& m, wire::SizeCache& sizes);")
        out.append(f"  static std::uint8_t* write_at(const {m.name}& m, std::uint8_t* p, wire::Encoder& e, wire::SizeCache& sizes);")
        out.append(f"  static void write_measured(const {m.name}& m, wire::Encoder& e, wire::SizeCache& sizes) {{")
        out.append("    e.set_cursor(write_at(m, e.cursor(), e, sizes));\n  }")
        out.append("};\n")
    out.append("// Named forms of the generic codec.")
    for m in messages:
        s = m.snake
        out.append(f"bool merge_{s}(WireType type, {m.name}& m, wire::Decoder& d, std::uint32_t budget);")
        out.append(f"std::size_t {s}_encoded_len(const {m.name}& m);")
        out.append(f"std::size_t {s}_field_encoded_len(std::uint32_t field, const {m.name}& m);")
        out.append(f"void encode_{s}(std::uint32_t field, const {m.name}& m, Bytes& out);")
    out.append("// One field of a body whose loop the caller runs; unknown numbers are skipped.")
    for name in PER_FIELD_MERGES:
        out.append(f"bool merge_{snake_case(name)}({name}& m, std::uint32_t field, WireType type, wire::Decoder& d, std::uint32_t budget);")
    for name in entry_decoders:
        s = snake_case(name)
        out.append(f"std::expected<{name}, DecodeError> decode_{s}(std::span<const std::uint8_t> input);")
    for name in entry_encoders:
        s = snake_case(name)
        out.append(f"Bytes encode_{s}(const {name}& m);")
    out.append("\n}  // namespace solvane::proto\n")
    return "\n".join(out)


def key_bytes(number: int, wire: int) -> int:
    v = (number << 3) | wire
    n = 1
    while v >= 0x80:
        v >>= 7
        n += 1
    return n


WIRE_NUM = {"Varint": 0, "SixtyFourBit": 1, "LengthDelimited": 2, "ThirtyTwoBit": 5}


def scalar_value_expr(ftype: str, v: str) -> str:
    """The varint value written for one number."""
    return {
        "int32": f"wire::sign_extend({v})",
        "uint32": f"{v}",
        "uint64": f"{v}",
        "sint32": f"wire::zigzag32({v})",
        "bool": f"({v} ? 1u : 0u)",
    }[ftype]


def emit_codec_cpp(messages: list[Message], entry_decoders: list[str], entry_encoders: list[str]) -> str:
    out = [HEADER, '#include "solvane/proto/generated_codec.hpp"\n', "namespace solvane::proto {\n"]
    for m in messages:
        n = m.name
        # merge
        # One switch, inlined into the key loop together with the key and
        # scalar reads (wire.hpp forces those inline); merge_field is its
        # named form.
        out.append(f"[[gnu::always_inline]] static inline bool merge_one({n}& m, std::uint32_t field, WireType type, wire::Decoder& d, std::uint32_t budget) {{")
        if not m.fields:
            out.append("  (void)m;")
        out.append("  switch (field) {")
        for f in m.sorted_fields():
            pair = f'"{n}", "{f.oneof or f.name}"'
            out.append(f"    case {f.number}:\n      if (!{merge_call(m, f)}) return d.push({pair});\n      break;")
        out.append("    default:\n      if (!d.skip_field(type, field, budget)) return false;")
        out.append("  }\n  return true;\n}\n")
        out.append(f"bool MessageCodec<{n}>::merge_field({n}& m, std::uint32_t field, WireType type, wire::Decoder& d, std::uint32_t budget) {{")
        out.append("  return merge_one(m, field, type, d, budget);\n}\n")
        out.append(f"bool MessageCodec<{n}>::merge_fields({n}& m, wire::Decoder& d, const std::uint8_t* limit, std::uint32_t budget) {{")
        out.extend(emit_in_order(m))
        out.append("  while (d.pos() < limit) {")
        out.append("    std::uint32_t field;\n    WireType type;")
        out.append("    if (!d.read_key(field, type) || !merge_one(m, field, type, d, budget)) return false;")
        out.append("  }\n  return true;\n}\n")

        out.extend(emit_length(m, cached=False))
        out.extend(emit_length(m, cached=True))
        out.extend(emit_write(m))

    for m in messages:
        s, n = m.snake, m.name
        out.append(f"bool merge_{s}(WireType type, {n}& m, wire::Decoder& d, std::uint32_t budget) {{ return merge_message(type, m, d, budget); }}")
        out.append(f"std::size_t {s}_encoded_len(const {n}& m) {{ return MessageCodec<{n}>::body_len(m); }}")
        out.append(f"std::size_t {s}_field_encoded_len(std::uint32_t field, const {n}& m) {{ return wire::key_len(field) + wire::delimited_len(MessageCodec<{n}>::body_len(m)); }}")
        out.append(f"void encode_{s}(std::uint32_t field, const {n}& m, Bytes& out) {{ append_message_field(field, m, out); }}")
    for name in PER_FIELD_MERGES:
        out.append(f"bool merge_{snake_case(name)}({name}& m, std::uint32_t field, WireType type, wire::Decoder& d, std::uint32_t budget) {{ return MessageCodec<{name}>::merge_field(m, field, type, d, budget); }}")
    for name in entry_decoders:
        out.append(f"std::expected<{name}, DecodeError> decode_{snake_case(name)}(std::span<const std::uint8_t> input) {{ return decode<{name}>(input); }}")
    for name in entry_encoders:
        out.append(f"Bytes encode_{snake_case(name)}(const {name}& m) {{ return encode(m); }}")
    out.append("\n}  // namespace solvane::proto\n")
    return "\n".join(out)


def merge_call(m: Message, f: Field) -> str:
    """The merge of one occurrence of `f`, given its wire type in `type`."""
    target = f"m.{f.member}"
    if f.oneof:
        return f"merge_oneof<{oneof_index(m, f)}>(type, m.{f.oneof}, d, budget)"
    if f.is_message and f.repeated:
        return f"merge_repeated_message(type, {target}, d, budget)"
    if f.is_message:
        return f"merge_optional_message(type, {target}, d, budget)"
    rk = "int32" if f.is_enum else f.type
    if f.repeated:
        if f.type in ("string", "bytes"):
            return f"d.read_{rk}(type, {target}.emplace_back())"
        return f"d.read_repeated_{rk}(type, {target})"
    return f"d.read_{rk}(type, {target})"


def wire_type_of(f: Field) -> str:
    if f.repeated or f.is_message:
        return "LengthDelimited"
    return SCALARS["int32" if f.is_enum else f.type][2]


def emit_in_order(m: Message) -> list[str]:
    """Encoders write fields in number order, so before the switch loop each
    field's usual key is compared with the next bytes, in that order: one
    predictable branch per field instead of an indirect jump per key. A key
    taken here is merged exactly as the switch would merge it; anything else
    (another order, a repeat, another wire type or encoding of the key, an
    unknown field) is left to the loop."""
    out = []
    for f in m.sorted_fields():
        wt = wire_type_of(f)
        key = key_value(f.number, WIRE_NUM[wt])
        pair = f'"{m.name}", "{f.oneof or f.name}"'
        call = merge_call(m, f)
        out.append(f"  if (d.take_key<{key}>(limit)) {{")
        out.append(f"    constexpr WireType type = WireType::{wt};")
        if f.repeated and f.is_message:
            out.append(f"    reserve_run<{key}>(m.{f.member}, d, limit);")
        if f.repeated:
            out.append(f"    do {{\n      if (!{call}) return d.push({pair});\n    }} while (d.take_key<{key}>(limit));")
        else:
            out.append(f"    if (!{call}) return d.push({pair});")
        out.append("  }")
    return out


def oneof_index(m: Message, f: Field) -> int:
    o = next(o for o in m.oneofs if o.name == f.oneof)
    return [mem.name for mem in o.members].index(f.name) + 1


def key_value(number: int, wire: int) -> int:
    return (number << 3) | wire


def emit_length(m: Message, cached: bool) -> list[str]:
    """body_len (plain) or measure (registers every nested body's length in
    the size cache, parent before children, in the writer's order)."""
    n = m.name
    if cached:
        out = [f"std::size_t MessageCodec<{n}>::measure(const {n}& m, wire::SizeCache& sizes) {{"]
        if not any(f.is_message for f in m.fields):
            out.append("  (void)sizes;")
    else:
        out = [f"std::size_t MessageCodec<{n}>::body_len(const {n}& m) {{"]
    if not m.fields:
        out.append("  (void)m;")
    out.append("  std::size_t n = 0;")

    def nested(sub: str, expr: str, kb: int) -> list[str]:
        if not cached:
            return [f"n += {kb} + wire::delimited_len(MessageCodec<{sub}>::body_len({expr}));"]
        return ["const std::size_t slot = sizes.reserve();",
                f"const std::size_t len = MessageCodec<{sub}>::measure({expr}, sizes);",
                "sizes.set(slot, len);",
                f"n += {kb} + wire::delimited_len(len);"]

    for f in m.sorted_fields():
        t = f"m.{f.member}"
        if f.is_message:
            kb = key_bytes(f.number, 2)
            if f.oneof:
                idx = oneof_index(m, f)
                body = nested(f.type, f"std::get<{idx}>(m.{f.oneof})", kb)
                out.append(f"  if (m.{f.oneof}.index() == {idx}) {{")
            elif f.repeated:
                body = nested(f.type, "x", kb)
                out.append(f"  for (const auto& x : {t}) {{")
            else:
                body = nested(f.type, f"*{t}", kb)
                out.append(f"  if ({t}) {{")
            out.extend("    " + line for line in body)
            out.append("  }")
            continue
        out.extend(scalar_length_lines(f, t))
    out.append("  return n;\n}\n")
    return out


def scalar_length_lines(f: Field, t: str) -> list[str]:
    ft = "int32" if f.is_enum else f.type
    wt = SCALARS[ft][2]
    if f.repeated:
        kb = key_bytes(f.number, 2)
        if ft in ("string", "bytes"):
            return [f"  for (const auto& x : {t}) n += {kb} + wire::delimited_len(x.size());"]
        if ft == "float":
            return [f"  if (!{t}.empty()) n += {kb} + wire::delimited_len(4 * {t}.size());"]
        return [f"  if (!{t}.empty()) {{",
                "    std::size_t run = 0;",
                f"    for (auto x : {t}) run += wire::varint_len({scalar_value_expr(ft, 'x')});",
                f"    n += {kb} + wire::delimited_len(run);",
                "  }"]
    kb = key_bytes(f.number, WIRE_NUM[wt])
    if ft == "float":
        return [f"  if ({t} != 0.0f) n += {kb} + 4;"]
    if ft in ("string", "bytes"):
        return [f"  if (!{t}.empty()) n += {kb} + wire::delimited_len({t}.size());"]
    if ft == "bool":
        return [f"  if ({t}) n += {kb} + 1;"]
    return [f"  if ({t} != 0) n += {kb} + wire::varint_len({scalar_value_expr(ft, t)});"]


def emit_write(m: Message) -> list[str]:
    """write_at: writes the body at `p`, taking the nested lengths from the
    size cache in the order measure stored them; returns the next position."""
    n = m.name
    out = [f"std::uint8_t* MessageCodec<{n}>::write_at(const {n}& m, std::uint8_t* p, wire::Encoder& e, wire::SizeCache& sizes) {{"]
    if not any(f.is_message for f in m.fields):
        out.append("  (void)sizes;")
    if not m.fields:
        out.append("  (void)m;\n  (void)e;")

    def nested(sub: str, expr: str, number: int) -> list[str]:
        return ["const std::size_t len = sizes.next();",
                "p = e.ensure(p, wire::Encoder::kMaxKeyAndVarint);",
                f"p = wire::put_varint(p, {key_value(number, 2)});",
                "p = wire::put_varint(p, len);",
                f"p = MessageCodec<{sub}>::write_at({expr}, p, e, sizes);"]

    for f in m.sorted_fields():
        t = f"m.{f.member}"
        if f.is_message:
            if f.oneof:
                idx = oneof_index(m, f)
                body = nested(f.type, f"std::get<{idx}>(m.{f.oneof})", f.number)
                out.append(f"  if (m.{f.oneof}.index() == {idx}) {{")
            elif f.repeated:
                body = nested(f.type, "x", f.number)
                out.append(f"  for (const auto& x : {t}) {{")
            else:
                body = nested(f.type, f"*{t}", f.number)
                out.append(f"  if ({t}) {{")
            out.extend("    " + line for line in body)
            out.append("  }")
            continue
        out.extend(scalar_write_lines(f, t))
    out.append("  return p;\n}\n")
    return out


def scalar_write_lines(f: Field, t: str) -> list[str]:
    """The room each write asks for is exact, or for a key and a varint the
    most they could take, which the encoder's headroom past the measured
    length covers: a buffer sized from the measured length never grows."""
    ft = "int32" if f.is_enum else f.type
    wt = SCALARS[ft][2]
    if f.repeated:
        key = key_value(f.number, 2)
        kb = key_bytes(f.number, 2)
        if ft in ("string", "bytes"):
            return [f"  for (const auto& x : {t}) {{",
                    f"    p = e.ensure(p, {kb} + wire::varint_len(x.size()));",
                    f"    p = wire::put_varint(p, {key});",
                    "    p = wire::put_varint(p, x.size());",
                    "    p = e.put_raw(p, x.data(), x.size());",
                    "  }"]
        if ft == "float":
            return [f"  if (!{t}.empty()) {{",
                    f"    p = e.ensure(p, {kb} + wire::varint_len(4 * {t}.size()));",
                    f"    p = wire::put_varint(p, {key});",
                    f"    p = wire::put_varint(p, 4 * {t}.size());",
                    f"    p = e.put_floats(p, {t});",
                    "  }"]
        return [f"  if (!{t}.empty()) {{",
                "    std::size_t run = 0;",
                f"    for (auto x : {t}) run += wire::varint_len({scalar_value_expr(ft, 'x')});",
                f"    p = e.ensure(p, {kb} + wire::delimited_len(run));",
                f"    p = wire::put_varint(p, {key});",
                "    p = wire::put_varint(p, run);",
                f"    for (auto x : {t}) p = wire::put_varint(p, {scalar_value_expr(ft, 'x')});",
                "  }"]
    key = key_value(f.number, WIRE_NUM[wt])
    kb = key_bytes(f.number, WIRE_NUM[wt])
    if ft == "float":
        return [f"  if ({t} != 0.0f) {{",
                f"    p = e.ensure(p, {kb + 4});",
                f"    p = wire::put_varint(p, {key});",
                f"    p = wire::put_fixed32(p, std::bit_cast<std::uint32_t>({t}));",
                "  }"]
    if ft in ("string", "bytes"):
        return [f"  if (!{t}.empty()) {{",
                f"    p = e.ensure(p, {kb} + wire::varint_len({t}.size()));",
                f"    p = wire::put_varint(p, {key});",
                f"    p = wire::put_varint(p, {t}.size());",
                f"    p = e.put_raw(p, {t}.data(), {t}.size());",
                "  }"]
    if ft == "bool":
        return [f"  if ({t}) {{",
                f"    p = e.ensure(p, {kb + 1});",
                f"    p = wire::put_varint(p, {key});",
                "    *p++ = 1;",
                "  }"]
    v = scalar_value_expr(ft, t)
    return [f"  if ({t} != 0) {{",
            f"    const std::uint64_t v = {v};",
            "    p = e.ensure(p, wire::Encoder::kMaxKeyAndVarint);",
            f"    p = wire::put_varint(p, {key});",
            "    p = wire::put_varint(p, v);",
            "  }"]


def names_by_number(e: Enum) -> tuple[int, list[str]] | None:
    """The enum's names indexed by number from the lowest, "" for a hole; None
    for a few values far apart, which the lookup searches instead."""
    if not e.values:
        return None
    first, last = e.values[0][1], e.values[-1][1]
    if last - first + 1 > max(64, 2 * len(e.values)):
        return None
    names = [""] * (last - first + 1)
    for name, number in reversed(e.values):  # a number named twice reads as its first name
        names[number - first] = name
    return first, names


def emit_descriptors_cpp(messages: list[Message], enums: list[Enum]) -> str:
    out = [HEADER, '#include "solvane/proto/messages.hpp"\n', "namespace solvane::proto {\nnamespace tables {\n"]
    for e in enums:
        vals = ", ".join(f'{{"{n}", {v}}}' for n, v in e.values)
        out.append(f"constexpr EnumValueDesc k{e.name}Values[] = {{{vals}}};" if e.values else f"constexpr std::span<const EnumValueDesc> k{e.name}Values{{}};")
        table = names_by_number(e)
        if table:
            first, names = table
            out.append(f"constexpr std::string_view k{e.name}Names[] = {{" + ", ".join(f'"{n}"' for n in names) + "};")
            out.append(f'const EnumDesc k{e.name}Enum{{"{e.name}", k{e.name}Values, {first}, k{e.name}Names}};')
        else:
            out.append(f'const EnumDesc k{e.name}Enum{{"{e.name}", k{e.name}Values, 0, {{}}}};')
    for m in messages:
        out.append(f"extern const MessageDesc k{m.name}Message;")
    for m in messages:
        fields = m.sorted_fields()
        rows = []
        for f in fields:
            label = "Oneof" if f.oneof else ("Repeated" if f.repeated else "Singular")
            oneof_idx = [o.name for o in m.oneofs].index(f.oneof) if f.oneof else -1
            msg = f"&k{f.type}Message" if f.is_message else "nullptr"
            en = f"&k{f.type}Enum" if f.is_enum else "nullptr"
            if f.oneof:
                o = next(o for o in m.oneofs if o.name == f.oneof)
                idx = [mem.name for mem in o.members].index(f.name)
                acc = f"detail::oneof_access<&{m.name}::{f.oneof}, {idx}>()"
            else:
                acc = f"detail::field_access<&{m.name}::{f.member}>()"
            rows.append(f'    {{{f.number}, "{f.name}", "{f.json_name}", FieldKind::{f.kind}, FieldLabel::{label}, {oneof_idx}, {msg}, {en}, {acc}}},')
        if fields:
            out.append(f"const FieldDesc k{m.name}Fields[] = {{")
            out.extend(rows)
            out.append("};")
        for o in m.oneofs:
            out.append(f"const FieldDesc* {m.name}_{o.name}_active(const void* p) {{")
            out.append(f"  switch (static_cast<const {m.name}*>(p)->{o.name}.index()) {{")
            for i, mem in enumerate(o.members, 1):
                pos = fields.index(mem)
                out.append(f"    case {i}: return &k{m.name}Fields[{pos}];")
            out.append("    default: return nullptr;\n  }\n}")
        if m.oneofs:
            rows = ", ".join(f'{{"{o.name}", &{m.name}_{o.name}_active}}' for o in m.oneofs)
            out.append(f"const OneofDesc k{m.name}Oneofs[] = {{{rows}}};")
    for m in messages:
        fields = f"k{m.name}Fields" if m.fields else "{}"
        oneofs = f"k{m.name}Oneofs" if m.oneofs else "{}"
        out.append(f'const MessageDesc k{m.name}Message{{"{m.name}", "tech.quorvex.solvane.{m.name}", {fields}, {oneofs}}};')
    out.append("}  // namespace tables\n")
    for m in messages:
        out.append(f"template <>\nconst MessageDesc& descriptor<{m.name}>() {{ return tables::k{m.name}Message; }}")
    for e in enums:
        out.append(f"const EnumDesc& {e.name}::descriptor() {{ return tables::k{e.name}Enum; }}")
    out.append("namespace tables {")
    out.append("constexpr const MessageDesc* kAllMessages[] = {" + ", ".join(f"&k{m.name}Message" for m in messages) + "};")
    out.append("constexpr const EnumDesc* kAllEnums[] = {" + ", ".join(f"&k{e.name}Enum" for e in enums) + "};")
    out.append("}  // namespace tables")
    out.append("std::span<const MessageDesc* const> all_messages() { return tables::kAllMessages; }")
    out.append("std::span<const EnumDesc* const> all_enums() { return tables::kAllEnums; }")
    out.append("\n}  // namespace solvane::proto\n")
    return "\n".join(out)


# Field names whose accessors protoc's C++ classes already declare (the static
# descriptor() of every message). Only numbers reach the wire, so renaming
# them in the golden copy changes no byte.
PROTOC_CLASHES = {"descriptor", "reflection", "default_instance", "swap", "internal_default_instance"}


def golden_field_name(name: str) -> str:
    return name + "_field" if name in PROTOC_CLASHES else name


def emit_golden_proto(messages: list[Message], enums: list[Enum]) -> str:
    """The same schema in the form Google's protoc accepts: enum value names
    scoped by their enum and a zero value where the schema names none."""
    out = ['syntax = "proto3";', "package tech.quorvex.solvane;", ""]
    for e in enums:
        out.append(f"enum {e.name} {{")
        if not any(v == 0 for _, v in e.values):
            out.append(f"  {e.name}_ZERO_ = 0;")
        for name, number in e.values:
            out.append(f"  {e.name}_{name} = {number};")
        out.append("}")
    for m in messages:
        out.append(f"message {m.name} {{")
        for f in m.sorted_fields():
            if f.oneof:
                continue
            rep = "repeated " if f.repeated else ""
            out.append(f"  {rep}{f.type} {golden_field_name(f.name)} = {f.number};")
        for o in m.oneofs:
            out.append(f"  oneof {o.name} {{")
            for mem in o.members:
                out.append(f"    {mem.type} {golden_field_name(mem.name)} = {mem.number};")
            out.append("  }")
        out.append("}")
    return "\n".join(out) + "\n"


ENTRY_DECODERS = ["AppMcu", "McuApp", "AppBt", "BtApp", "SleepRecordPayload", "SleepRecordUpload"]
ENTRY_ENCODERS = ["AppMcu", "AppBt", "SleepRecordUpload"]
# Bodies that also get a named merge of one field, for callers that run the
# body's key loop themselves.
PER_FIELD_MERGES = ["FactoryTestResp"]


def write_if_changed(path: str, text: str) -> None:
    try:
        with open(path, encoding="utf-8") as fh:
            if fh.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(text)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("schema")
    ap.add_argument("outdir")
    ap.add_argument("--golden-proto")
    args = ap.parse_args()
    with open(args.schema, encoding="utf-8") as fh:
        messages, enums = Parser(fh.read(), args.schema).parse()
    resolve(messages, enums)
    names = {m.name for m in messages}
    decoders = [n for n in ENTRY_DECODERS if n in names]
    PER_FIELD_MERGES[:] = [n for n in PER_FIELD_MERGES if n in names]
    encoders = [n for n in ENTRY_ENCODERS if n in names]
    inc = os.path.join(args.outdir, "solvane", "proto")
    os.makedirs(inc, exist_ok=True)
    write_if_changed(os.path.join(inc, "messages.hpp"), emit_messages_hpp(messages, enums))
    write_if_changed(os.path.join(inc, "generated_codec.hpp"), emit_codec_hpp(messages, decoders, encoders))
    write_if_changed(os.path.join(args.outdir, "generated_codec.cpp"), emit_codec_cpp(messages, decoders, encoders))
    write_if_changed(os.path.join(args.outdir, "descriptors.cpp"), emit_descriptors_cpp(messages, enums))
    if args.golden_proto:
        write_if_changed(args.golden_proto, emit_golden_proto(messages, enums))


if __name__ == "__main__":
    main()
