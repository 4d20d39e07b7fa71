#!/usr/bin/env python3
"""The wire contract's generator.

Reads the contract (routes.json: every HTTP route with the schemas of its
body and answer; frames.json: every /ws frame with the schema of its data)
and writes, on request:

  ts FILE         the web's TypeScript: answer, body and frame types and the
                  URL builder of every API route
  cpp DIR         DIR/wire/requests.{h,cpp}: the typed request records of
                  the bodies a handler reads, the member names of the
                  bodies read member by member, of the query parameters and
                  of the client frames; DIR/wire/contract.{h,cpp}: the
                  contract itself, for the tests that check the answers;
                  DIR/wire/api_routes.inc: the rows of the server's API route
                  table (method, path, group, stages, owner, handler), from
                  the "groups" section
  check           only reads and checks the contract
  format          rewrites routes.json and frames.json in their one layout
                  (a value that fits in 100 columns on one line)

A route whose method carries a body states it: "body" is the schema of what
its handler reads, or false when it reads none.

Schemas are plain JSON Schema (draft 7) limited to: type, properties,
required, items, additionalProperties, enum, $ref ("#/definitions/<name>"),
anyOf, description. Members of a body that the C++ side reads carry
"x-member" when the C++ name is not the snake_case of the JSON name; a body
read as a typed record names it in "x-struct" (C++ type) and "x-record" (the
name its errors use).

Python 3 from Debian and nothing else: the C++ build runs it without the
web's Node.js, and the web build runs it without CMake.
"""
import json
import keyword
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
API_PREFIX = "/api/v1"
KEYWORDS = {"type", "properties", "required", "items", "additionalProperties", "enum", "$ref", "anyOf",
            "description", "x-member", "x-struct", "x-record"}
TYPES = {"string", "integer", "number", "boolean", "null", "array", "object"}
METHODS = {"GET", "POST", "PUT", "PATCH", "DELETE", "*"}


class ContractError(Exception):
    pass


def load():
    with open(os.path.join(HERE, "routes.json"), encoding="utf-8") as f:
        routes = json.load(f)
    with open(os.path.join(HERE, "frames.json"), encoding="utf-8") as f:
        frames = json.load(f)
    return routes, frames


# ---- checks ---------------------------------------------------------------------


def all_definitions(routes, frames):
    return {**routes.get("definitions", {}), **frames.get("definitions", {})}


def check_schema(schema, where, definitions):
    if not isinstance(schema, dict):
        raise ContractError(f"{where}: a schema must be an object")
    for k in schema:
        if k not in KEYWORDS:
            raise ContractError(f"{where}: keyword '{k}' is not used in this contract")
    t = schema.get("type")
    for one in (t if isinstance(t, list) else [t] if t else []):
        if one not in TYPES:
            raise ContractError(f"{where}: unknown type '{one}'")
    ref = schema.get("$ref")
    if ref is not None:
        name = ref.removeprefix("#/definitions/")
        if not ref.startswith("#/definitions/") or name not in definitions:
            raise ContractError(f"{where}: $ref '{ref}' names no definition")
    for name, sub in schema.get("properties", {}).items():
        check_schema(sub, f"{where}.{name}", definitions)
    for name in schema.get("required", []):
        if name not in schema.get("properties", {}):
            raise ContractError(f"{where}: required member '{name}' has no property")
    if isinstance(schema.get("items"), dict):
        check_schema(schema["items"], f"{where}[]", definitions)
    if isinstance(schema.get("additionalProperties"), dict):
        check_schema(schema["additionalProperties"], f"{where}{{}}", definitions)
    for i, sub in enumerate(schema.get("anyOf", [])):
        check_schema(sub, f"{where}|{i}", definitions)


def check(routes, frames):
    definitions = all_definitions(routes, frames)
    for name, schema in definitions.items():
        check_schema(schema, f"definitions.{name}", definitions)
    seen = set()
    builders = set()
    answers = {}
    for section in ("api", "top_level"):
        for r in routes[section]:
            for k in ("name", "method", "path"):
                if not isinstance(r.get(k), str):
                    raise ContractError(f"{section}: a route without '{k}': {r}")
            if r["method"] not in METHODS:
                raise ContractError(f"{r['name']}: unknown method {r['method']}")
            key = (section, r["method"], r["path"])
            if key in seen:
                raise ContractError(f"{section}: {r['method']} {r['path']} is listed twice")
            seen.add(key)
            if r.get("body") is False:
                pass  # the handler reads no body
            elif "body" in r:
                check_schema(r["body"], f"{r['name']}.body", definitions)
            for part in ("query", "answer"):
                if part in r:
                    check_schema(r[part], f"{r['name']}.{part}", definitions)
            if "answer" in r:
                # The web's answer types go by name: the rows of one handler answer alike.
                key = r.get("id", r["name"])
                if answers.setdefault(key, r["answer"]) != r["answer"]:
                    raise ContractError(f"{r['name']}: its rows answer differently; give one an 'id'")
            for k, sub in r.get("query", {}).get("properties", {}).items():
                if sub.get("type") not in ("string", "integer", "boolean"):
                    raise ContractError(f"{r['name']}.query.{k}: a query parameter is a string, integer or boolean")
            if section == "api":
                b = builder_name(r)
                if b in builders:
                    raise ContractError(f"{r['name']}: URL builder '{b}' is made twice; give one an 'id'")
                builders.add(b)
    for side in ("client", "server"):
        for t, schema in frames[side].items():
            check_schema(schema, f"frames.{side}.{t}", definitions)
    api_rows(routes)
    return definitions


GROUP_NAME = re.compile(r"[A-Z][0-9]*")
STAGE_NAME = re.compile(r"[a-z][a-z_]*")


def check_stages(stages, where):
    if not isinstance(stages, list) or not all(isinstance(s, str) and STAGE_NAME.fullmatch(s) for s in stages):
        raise ContractError(f"{where}: 'stages' must be a list of stage names such as \"token_check\"")
    return stages


def api_rows(routes):
    """The API route table's rows in the order of "groups": each route of
    "api" named (by its "id", else its "name") in exactly one group, which
    gives it its group, owner and stages unless the group's "overrides" for
    that route say otherwise."""
    by_key = {r.get("id", r["name"]): r for r in routes["api"]}
    placed = {}
    rows = []
    names = set()
    for g in routes.get("groups", []):
        group = g.get("group")
        if not isinstance(group, str) or not GROUP_NAME.fullmatch(group):
            raise ContractError(f"groups: a group needs a 'group' name such as \"B3\": {g}")
        if group in names:
            raise ContractError(f"groups: group {group} is listed twice")
        names.add(group)
        for k in g:
            if k not in ("group", "owner", "stages", "routes", "overrides"):
                raise ContractError(f"groups.{group}: unknown member '{k}'")
        if not isinstance(g.get("owner"), str):
            raise ContractError(f"groups.{group}: a group needs its 'owner'")
        stages = check_stages(g.get("stages", []), f"groups.{group}")
        overrides = g.get("overrides", {})
        for key, o in overrides.items():
            if key not in g.get("routes", []):
                raise ContractError(f"groups.{group}.overrides: '{key}' is not a route of the group")
            for k in o:
                if k not in ("owner", "stages"):
                    raise ContractError(f"groups.{group}.overrides.{key}: unknown member '{k}'")
        for key in g.get("routes", []):
            if key not in by_key:
                raise ContractError(f"groups.{group}: '{key}' names no route of 'api'")
            if key in placed:
                raise ContractError(f"groups: '{key}' is in {placed[key]} and in {group}")
            placed[key] = group
            o = overrides.get(key, {})
            rows.append({"route": by_key[key], "group": group, "owner": o.get("owner", g["owner"]),
                         "stages": check_stages(o.get("stages", stages), f"groups.{group}.overrides.{key}")})
    for key, r in by_key.items():
        if key not in placed:
            raise ContractError(f"api: {r['method']} {r['path']} ('{key}') is in no group of 'groups'")
    return rows


# ---- names ----------------------------------------------------------------------


def camel(name):
    parts = re.split(r"[^A-Za-z0-9]+", name)
    parts = [p for p in parts if p]
    return parts[0][:1].lower() + parts[0][1:] + "".join(p[:1].upper() + p[1:] for p in parts[1:])


def pascal(name):
    c = camel(name)
    return c[:1].upper() + c[1:]


def snake(name):
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", name)
    s = re.sub(r"[^A-Za-z0-9]+", "_", s).lower().strip("_")
    return s + "_" if keyword.iskeyword(s) or s in CPP_KEYWORDS else s


CPP_KEYWORDS = {"default", "class", "new", "delete", "private", "public", "template", "namespace", "operator",
                "union", "register", "switch", "case", "this", "auto", "char", "int", "long", "short", "bool"}


def builder_name(route):
    return camel(route.get("id", route["name"]))


def path_params(path):
    return re.findall(r"\{(\*?)([A-Za-z_][A-Za-z0-9_]*)\}", path)


# ---- TypeScript -----------------------------------------------------------------


TS_SCALARS = {"string": "string", "integer": "number", "number": "number", "boolean": "boolean", "null": "null"}
CPP_SCALARS = {"string": "std::string", "boolean": "bool", "integer": "std::int64_t", "number": "double"}


def ts_key(k):
    return k if re.fullmatch(r"[A-Za-z_$][A-Za-z0-9_$]*", k) else json.dumps(k)


def ts_type(schema, indent="\t"):
    if not schema:
        return "unknown"
    if "$ref" in schema:
        return schema["$ref"].removeprefix("#/definitions/")
    if "anyOf" in schema:
        return " | ".join(ts_type(s, indent) for s in schema["anyOf"])
    if "enum" in schema:
        return " | ".join(json.dumps(v) for v in schema["enum"])
    t = schema.get("type")
    if isinstance(t, list):
        return " | ".join(ts_type({**schema, "type": one}, indent) for one in t)
    if t in TS_SCALARS:
        return TS_SCALARS[t]
    if t == "array":
        inner = ts_type(schema.get("items", {}), indent)
        return f"({inner})[]" if "|" in inner else f"{inner}[]"
    if t == "object" or "properties" in schema:
        props = schema.get("properties", {})
        extra = schema.get("additionalProperties")
        if not props:
            if isinstance(extra, dict) and extra:
                return f"Record<string, {ts_type(extra, indent)}>"
            return "Record<string, unknown>"
        required = set(schema.get("required", []))
        lines = ["{"]
        for k, sub in props.items():
            opt = "" if k in required else "?"
            lines.append(f"{indent}\t{ts_key(k)}{opt}: {ts_type(sub, indent + chr(9))};")
        if isinstance(extra, dict):
            lines.append(f"{indent}\t[k: string]: unknown;")
        lines.append(indent + "}")
        return "\n".join(lines)
    return "unknown"


def write_ts(routes, frames, out):
    definitions = all_definitions(routes, frames)
    o = ["// Generated by contract/generate.py from contract/*.json; do not edit.", ""]
    for name, schema in definitions.items():
        o.append(f"export type {name} = {ts_type(schema, '')};")
        o.append("")
    answers, bodies, queries = [], [], []
    answered = set()
    for r in routes["api"] + routes["top_level"]:
        base = pascal(r.get("id", r["name"]))
        if "answer" in r and r.get("id", r["name"]) in answered:
            pass  # one handler on several rows: one answer type (check() saw they agree)
        elif "answer" in r:
            answered.add(r.get("id", r["name"]))
            o.append(f"/** {r['method']} {r['path']} */")
            o.append(f"export type {base}Answer = {ts_type(r['answer'], '')};")
            answers.append((r.get("id", r["name"]), base + "Answer"))
        if r.get("body") is False:
            bodies.append((r.get("id", r["name"]), "undefined"))
        elif "body" in r:
            o.append(f"/** {r['method']} {r['path']}: the body */")
            o.append(f"export type {base}Body = {ts_type(r['body'], '')};")
            bodies.append((r.get("id", r["name"]), base + "Body"))
        if "query" in r:
            o.append(f"/** {r['method']} {r['path']}: the query parameters */")
            o.append(f"export type {base}Query = {ts_type(r['query'], '')};")
            queries.append((r.get("id", r["name"]), base + "Query"))
    o.append("")
    o.append("/** The answer of each route, by its name. */")
    o.append("export interface Answers {")
    o += [f"\t{n}: {t};" for n, t in answers]
    o.append("}")
    o.append("")
    o.append("/** The body of each route that takes one, by its name (undefined: it reads none). */")
    o.append("export interface Bodies {")
    o += [f"\t{n}: {t};" for n, t in bodies]
    o.append("}")
    o.append("")
    o.append("/** The query parameters of each route that reads some, by its name. */")
    o.append("export interface Queries {")
    o += [f"\t{n}: {t};" for n, t in queries]
    o.append("}")
    o.append("")
    for side, title in (("server", "ServerFrame"), ("client", "ClientFrame")):
        o.append(f"/** Each /ws frame the {side} sends, by type (its members besides \"type\"). */")
        o.append(f"export interface {title} {{")
        for t, schema in frames[side].items():
            typ = ts_type(schema, "\t")
            o.append(f"\t{ts_key(t)}: {typ};")
        o.append("}")
        o.append("")
    o.append("declare const route: unique symbol;")
    o.append("/** An API URL marked with the name of its route, the key of its body and answer types. */")
    o.append("export type RoutePath<N extends string = string> = string & { readonly [route]: N };")
    o.append("")
    o.append("const seg = (v: string | number) => encodeURIComponent(String(v));")
    o.append("const rest = (v: string) => v.replace(/^\\/+/, '').split('/').map(encodeURIComponent).join('/');")
    o.append("")
    o.append("/** The URL (below the server's origin) of every API route, by its name. */")
    o.append("export const paths = {")
    for r in routes["api"]:
        params = path_params(r["path"])
        args = ", ".join(f"{camel(n)}: {'string' if star else 'string | number'}" for star, n in params)
        url = r["path"]
        for star, n in params:
            url = url.replace("{" + star + n + "}", "${" + ("rest" if star else "seg") + "(" + camel(n) + ")}")
        text = f"`{API_PREFIX}{url}`" if params else f"'{API_PREFIX}{url}'"
        o.append(f"\t/** {r['method']} {r['path']} */")
        o.append(f"\t{builder_name(r)}: ({args}) => {text} as RoutePath<'{r.get('id', r['name'])}'>,")
    o.append("} as const;")
    text = "\n".join(o) + "\n"
    write_if_changed(out, text)


# ---- C++ ------------------------------------------------------------------------


def cpp_type(schema, definitions, where):
    if "$ref" in schema:
        return cpp_type(definitions[schema["$ref"].removeprefix("#/definitions/")], definitions, where)
    t = schema.get("type")
    if t in CPP_SCALARS:
        return CPP_SCALARS[t]
    if t == "array":
        return f"std::vector<{cpp_type(schema.get('items', {}), definitions, where)}>"
    if t == "object" and not schema.get("properties") and isinstance(schema.get("additionalProperties"), dict):
        return f"std::map<std::string, {cpp_type(schema['additionalProperties'], definitions, where)}>"
    if not schema or t is None or isinstance(t, list) or t == "object":
        return "nlohmann::json"
    raise ContractError(f"{where}: no C++ type for {schema}")


def write_cpp(routes, frames, out_dir):
    definitions = all_definitions(routes, frames)
    records, keys = [], []
    for r in routes["api"]:
        body = r.get("body")
        if not body or not body.get("properties"):
            continue
        if "x-struct" in body:
            records.append((r, body))
        else:
            keys.append((r, body))
    h = ["// Generated by contract/generate.py from contract/routes.json; do not edit.",
         "// The request bodies the handlers read: typed records (read with",
         "// extract_json_body_as<T>), and the member names of the bodies read member",
         "// by member, so that a member renamed in the contract fails the build.",
         "#pragma once", "#include <cstdint>", "#include <map>", "#include <optional>", "#include <string>",
         "#include <string_view>", "#include <vector>", "", "#include <nlohmann/json_fwd.hpp>", "",
         '#include "core/json_record.h"', "", "namespace orvo::wire {", ""]
    c = ["// Generated by contract/generate.py from contract/routes.json; do not edit.",
         '#include "wire/requests.h"', "", "#include <nlohmann/json.hpp>", "", "namespace orvo::wire {", ""]
    emitted = {}
    for r, body in records:
        name = body["x-struct"]
        shape = {k: v for k, v in body.items() if k != "description"}
        if name in emitted:
            # Routes that read the same body name one record.
            if emitted[name] != shape:
                raise ContractError(f"{r['name']}: body record {name} differs from an earlier one")
            continue
        emitted[name] = shape
        required = set(body.get("required", []))
        h.append(f"// {r['method']} {r['path']}")
        h.append(f"struct {name} {{")
        fields = []
        for k, sub in body["properties"].items():
            member = sub.get("x-member", snake(k))
            typ = cpp_type(sub, definitions, f"{r['name']}.{k}")
            if k not in required:
                typ = f"std::optional<{typ}>"
            h.append(f"    {typ} {member};")
            fn = "json_required" if k in required else "json_field"
            fields.append(f'core::{fn}("{k}", &R::{member})')
        h.append("};")
        h.append(f"const core::JsonRecord<{name}>& json_record(core::JsonTag<{name}>);")
        h.append("")
        c.append(f"const core::JsonRecord<{name}>& json_record(core::JsonTag<{name}>) {{")
        c.append(f"    using R = {name};")
        c.append(f'    static const core::JsonRecord<R> record("{body.get("x-record", name)}", {{')
        c += [f"        {f}," for f in fields]
        c.append("    });")
        c.append("    return record;")
        c.append("}")
        c.append("")
    for r, body in keys:
        h.append(f"// The members of the body of {r['method']} {r['path']}.")
        h.append(f"namespace {snake(r['name'])} {{")
        for k, sub in body["properties"].items():
            h.append(f'inline constexpr std::string_view {sub.get("x-member", snake(k))} = "{k}";')
        h.append("}")
        h.append("")
    query_names = {}
    for r in routes["api"] + routes["top_level"]:
        query = r.get("query", {}).get("properties")
        if not query:
            continue
        space = snake(r.get("id", r["name"])) + "_query"
        if space in query_names:
            # One handler on several rows reads one query.
            if query_names[space] != query:
                raise ContractError(f"{r['name']}: its rows read different queries; give one an 'id'")
            continue
        query_names[space] = query
        h.append(f"// The query parameters {r['method']} {r['path']} reads.")
        h.append(f"namespace {space} {{")
        for k, sub in query.items():
            h.append(f'inline constexpr std::string_view {sub.get("x-member", snake(k))} = "{k}";')
        h.append("}")
        h.append("")
    h.append("// The members of each /ws frame a client sends: those of the frame itself")
    h.append("// besides \"type\", and those of its \"data\" object.")
    h.append("namespace frames {")
    for t, schema in frames["client"].items():
        names = {}
        outer = schema.get("properties", {})
        inner = outer.get("data", {}).get("properties", {})
        for k, sub in list(outer.items()) + list(inner.items()):
            member = sub.get("x-member", snake(k))
            if names.get(member, k) != k:
                raise ContractError(f"frames.client.{t}: '{k}' and '{names[member]}' make one C++ name")
            names[member] = k
        h.append(f"namespace {snake(t)} {{")
        h.append(f'inline constexpr std::string_view type = "{t}";')
        for member, k in names.items():
            if member == "type":
                raise ContractError(f"frames.client.{t}: a member named 'type' besides the frame's type")
            h.append(f'inline constexpr std::string_view {member} = "{k}";')
        h.append("}")
    h.append("}  // namespace frames")
    h.append("")
    h.append("}  // namespace orvo::wire")
    c.append("}  // namespace orvo::wire")
    os.makedirs(os.path.join(out_dir, "wire"), exist_ok=True)
    write_if_changed(os.path.join(out_dir, "wire", "requests.h"), "\n".join(h) + "\n")
    write_if_changed(os.path.join(out_dir, "wire", "requests.cpp"), "\n".join(c) + "\n")

    doc = {"definitions": definitions, "routes": routes, "frames": frames}
    text = json.dumps(doc, separators=(",", ":"), ensure_ascii=True)
    chunks = [text[i:i + 4000] for i in range(0, len(text), 4000)]
    ch = ["// Generated by contract/generate.py; do not edit.",
          "// The wire contract as one JSON text: {\"definitions\", \"routes\": {\"api\",",
          "// \"top_level\"}, \"frames\": {\"client\", \"server\"}}.", "#pragma once",
          "#include <string_view>", "", "#include <nlohmann/json_fwd.hpp>", "", "namespace orvo::wire {", "",
          "std::string_view contract_text();", "// The same, parsed once.",
          "const nlohmann::json& contract_document();", "", "}  // namespace orvo::wire"]
    cc = ["// Generated by contract/generate.py; do not edit.", '#include "wire/contract.h"', "",
          "#include <string>", "", "#include <nlohmann/json.hpp>", "", "namespace orvo::wire {", "", "std::string_view contract_text() {",
          "    static const std::string text = std::string()"]
    cc += [f'        + R"orvo({chunk})orvo"' for chunk in chunks]
    cc += ["        ;", "    return text;", "}", "", "const nlohmann::json& contract_document() {",
           "    static const nlohmann::json doc = nlohmann::json::parse(contract_text());", "    return doc;", "}", "",
           "}  // namespace orvo::wire"]
    write_if_changed(os.path.join(out_dir, "wire", "contract.h"), "\n".join(ch) + "\n")
    write_if_changed(os.path.join(out_dir, "wire", "contract.cpp"), "\n".join(cc) + "\n")
    write_route_rows(routes, out_dir)
    write_answers(routes, frames, out_dir)


def write_route_rows(routes, out_dir):
    o = ["// Generated by contract/generate.py from contract/routes.json (\"groups\"); do not edit.",
         "// The rows of the API route table, included by src/server/http/route_table.cpp:",
         "// {method, path, group, stages, owner, handler}."]
    for row in api_rows(routes):
        r = row["route"]
        stages = " | ".join("k" + pascal(s) for s in row["stages"]) or "kNoStage"
        o.append(f'{{{json.dumps(r["method"])}, {json.dumps(r["path"])}, RouteGroup::{row["group"]}, {stages}, '
                 f'{json.dumps(row["owner"])}, {json.dumps(r["name"])}}},')
    write_if_changed(os.path.join(out_dir, "wire", "api_routes.inc"), "\n".join(o) + "\n")



# ---- answer records -------------------------------------------------------------


class AnswerTypes:
    """The C++ records of the answers: one struct per object schema with
    properties (a definition, a route's answer, a server frame, and the
    objects inside them), each with a to_json that writes exactly the members
    its schema names, so that a handler that builds its answer from the
    record cannot leave the schema without failing the build."""

    def __init__(self, definitions):
        self.definitions = definitions
        self.structs = {}  # name -> (schema, fields)
        self.order = []
        for name, schema in definitions.items():
            if self.is_record(schema):
                self.record(name, schema, f"definitions.{name}")

    @staticmethod
    def is_record(schema):
        return isinstance(schema, dict) and bool(schema.get("properties")) and "anyOf" not in schema and \
            schema.get("type", "object") == "object"

    def definition_record(self, schema):
        ref = schema.get("$ref", "").removeprefix("#/definitions/")
        return ref if ref in self.definitions and self.is_record(self.definitions[ref]) else None

    def member_type(self, schema, owner, key, where):
        """The C++ type of a value of `schema`, and whether it may be null."""
        if not schema:
            return "nlohmann::json", False
        ref = self.definition_record(schema)
        if ref:
            return ref, False
        any_of = schema.get("anyOf")
        if any_of:
            rest = [a for a in any_of if a != {"type": "null"}]
            if len(rest) == 1 and len(any_of) == 2:
                inner, nullable = self.member_type(rest[0], owner, key, where)
                return ("nlohmann::json", False) if nullable else (inner, True)
            return "nlohmann::json", False
        t = schema.get("type")
        if t is None and schema.get("enum") and all(isinstance(v, str) for v in schema["enum"]):
            t = "string"
        if isinstance(t, list):
            rest = [x for x in t if x != "null"]
            if len(rest) == 1 and len(t) == 2:
                inner, nullable = self.member_type({**schema, "type": rest[0]}, owner, key, where)
                return ("nlohmann::json", False) if nullable else (inner, True)
            return "nlohmann::json", False
        if t in CPP_SCALARS:
            return CPP_SCALARS[t], False
        if t == "array":
            items = schema.get("items")
            if not isinstance(items, dict) or not items:
                return "nlohmann::json", False
            inner, nullable = self.member_type(items, owner, key + "Item", where + "[]")
            if nullable or inner == "nlohmann::json":
                return "nlohmann::json", False
            return f"std::vector<{inner}>", False
        if self.is_record(schema):
            return self.record(owner + pascal(key), schema, where), False
        extra = schema.get("additionalProperties")
        if t == "object" and not schema.get("properties") and isinstance(extra, dict) and extra:
            inner, nullable = self.member_type(extra, owner, key + "Value", where + "{}")
            if nullable or inner == "nlohmann::json":
                return "nlohmann::json", False
            return f"std::map<std::string, {inner}>", False
        return "nlohmann::json", False

    def record(self, name, schema, where):
        if name in self.structs:
            if self.structs[name][0] != schema:
                raise ContractError(f"{where}: answer record {name} is made twice with different shapes")
            return name
        self.structs[name] = (schema, None)
        required = set(schema.get("required", []))
        fields, members = [], {}
        for key, sub in schema["properties"].items():
            member = snake(key)
            if member in members:
                raise ContractError(f"{where}: '{key}' and '{members[member]}' make one C++ name")
            members[member] = key
            typ, nullable = self.member_type(sub, name, key, f"{where}.{key}")
            if typ == "nlohmann::json":
                kind = "json" if key in required else "json_optional"
            elif nullable and key not in required:
                typ, kind = "nlohmann::json", "json_optional"
            elif nullable:
                kind = "nullable"
            elif key not in required:
                kind = "optional"
            else:
                kind = "plain"
            fields.append((key, member, typ, kind, sub.get("enum")))
        self.structs[name] = (schema, fields)
        self.order.append(name)
        return name

    def header(self):
        o = []
        for name in self.order:
            o.append(f"struct {name};")
        o.append("")
        # A struct is written after the structs its members hold.
        done = set()

        def emit(name):
            if name in done:
                return
            done.add(name)
            for _, _, typ, _, _ in self.structs[name][1]:
                for other in re.findall(r"[A-Za-z_][A-Za-z0-9_]*", typ):
                    if other in self.structs and other != name:
                        emit(other)
            o.append(f"struct {name} {{")
            for key, member, typ, kind, enum in self.structs[name][1]:
                if kind in ("nullable", "optional"):
                    typ = f"std::optional<{typ}>"
                elif kind == "json":
                    typ = "core::JsonValue"
                elif kind == "json_optional":
                    typ = "core::OptionalJson"
                notes = [f"one of {', '.join(json.dumps(v) for v in enum)}"] if enum else []
                if kind == "nullable":
                    notes.append("empty: null")
                elif kind in ("optional", "json_optional"):
                    notes.append("empty: left out")
                note = "  // " + "; ".join(notes) if notes else ""
                o.append(f"    {typ} {member}{{}};{note}")
            o.append("};")
            o.append(f"void to_json(nlohmann::json& j, const {name}& v);")
            o.append("")

        for name in self.order:
            emit(name)
        return o

    def source(self):
        o = []
        for name in self.order:
            o.append(f"void to_json(nlohmann::json& j, const {name}& v) {{")
            o.append("    j = nlohmann::json::object();")
            for key, member, typ, kind, _ in self.structs[name][1]:
                k = json.dumps(key)
                if kind == "plain":
                    o.append(f"    j[{k}] = v.{member};")
                elif kind == "json":
                    o.append(f"    j[{k}] = *v.{member};")
                elif kind == "nullable":
                    o.append(f"    if (v.{member}) j[{k}] = *v.{member};")
                    o.append(f"    else j[{k}] = nullptr;")
                else:
                    o.append(f"    if (v.{member}) j[{k}] = *v.{member};")
            o.append("}")
            o.append("")
        return o


def write_answers(routes, frames, out_dir):
    definitions = all_definitions(routes, frames)
    types = AnswerTypes(definitions)
    aliases = []
    for r in routes["api"] + routes["top_level"]:
        answer = r.get("answer")
        if not answer:
            continue
        name = pascal(r.get("id", r["name"])) + "Answer"
        ref = types.definition_record(answer)
        if ref:
            aliases.append((name, ref, r))
        elif types.is_record(answer):
            types.record(name, answer, f"{r['name']}.answer")
    for t, schema in frames["server"].items():
        if types.is_record(schema):
            types.record(pascal(t) + "Frame", schema, f"frames.server.{t}")
    h = ["// Generated by contract/generate.py from contract/*.json; do not edit.",
         "// The answers of the routes and the frames the server sends, as records:",
         "// wire::answers::<Route>Answer, wire::answers::<Definition> and",
         "// wire::answers::<Type>Frame. Their to_json writes the members the schema",
         "// names and no other: an optional member that is empty is left out, a",
         "// nullable one is written as null.",
         "#pragma once", "#include <cstdint>", "#include <map>", "#include <optional>", "#include <string>",
         "#include <vector>", "", "#include <nlohmann/json_fwd.hpp>", "", '#include "core/json_value.h"', "",
         "namespace orvo::wire::answers {", ""]
    h += types.header()
    seen = set()
    for name, ref, r in aliases:
        if name in seen or name in types.structs:
            continue
        seen.add(name)
        h.append(f"// {r['method']} {r['path']}")
        h.append(f"using {name} = {ref};")
    h += ["", "}  // namespace orvo::wire::answers"]
    c = ["// Generated by contract/generate.py from contract/*.json; do not edit.", '#include "wire/answers.h"', "",
         "#include <nlohmann/json.hpp>", "", "namespace orvo::wire::answers {", ""]
    c += types.source()
    c.append("}  // namespace orvo::wire::answers")
    write_if_changed(os.path.join(out_dir, "wire", "answers.h"), "\n".join(h) + "\n")
    write_if_changed(os.path.join(out_dir, "wire", "answers.cpp"), "\n".join(c) + "\n")

def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def layout(value, indent=0):
    flat = json.dumps(value, ensure_ascii=False)
    if indent * 2 + len(flat) <= 100 or not isinstance(value, (dict, list)) or not value:
        return flat
    pad = "  " * (indent + 1)
    if isinstance(value, list):
        inner = [pad + layout(v, indent + 1) for v in value]
        return "[\n" + ",\n".join(inner) + "\n" + "  " * indent + "]"
    inner = [pad + json.dumps(k, ensure_ascii=False) + ": " + layout(v, indent + 1) for k, v in value.items()]
    return "{\n" + ",\n".join(inner) + "\n" + "  " * indent + "}"


def format_files():
    for name in ("routes.json", "frames.json"):
        path = os.path.join(HERE, name)
        with open(path, encoding="utf-8") as f:
            value = json.load(f)
        write_if_changed(path, layout(value) + "\n")


def main(argv):
    commands = ("ts", "cpp", "check", "format")
    if len(argv) < 2 or argv[1] not in commands or (argv[1] in ("ts", "cpp")) != (len(argv) == 3):
        print("usage: generate.py ts FILE | cpp DIR | check | format", file=sys.stderr)
        return 2
    try:
        routes, frames = load()
        check(routes, frames)
        if argv[1] == "ts":
            write_ts(routes, frames, argv[2])
        elif argv[1] == "cpp":
            write_cpp(routes, frames, argv[2])
        elif argv[1] == "format":
            format_files()
    except (ContractError, json.JSONDecodeError, KeyError) as e:
        print(f"contract: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
