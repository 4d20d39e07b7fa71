/*
 * Checks JSON values against a JSON Schema held as an nlohmann json tree, in two passes. The first
 * walks the schema itself and returns a text for the first malformed keyword, or an empty string.
 * The second walks schema and value together and collects issues, each with a JSON Pointer path
 * into the value. Its keyword handlers read operands with typed gets that throw on a wrong type,
 * so the shape pass has to run first. References are resolved lazily during the second pass, and a
 * depth limit and a step budget bound the recursion they allow.
 */
#include "core/json_schema.h"

#include <cmath>
#include <limits>
#include <regex>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace orvo::core {
namespace {

using nlohmann::json;

constexpr const char* kTypes[] = {"null", "boolean", "object", "array", "number", "integer", "string"};

bool known_type(const json& t) {
    if (!t.is_string()) return false;
    for (const char* k : kTypes)
        if (t == k) return true;
    return false;
}

// Names the type by value rather than by storage: 2 and 2.0 are both "integer", while 2.5 is
// "number". Binary and discarded values fall to "unknown", which matches no name the schema check
// accepts.
std::string type_of(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::object: return "object";
        case json::value_t::array: return "array";
        case json::value_t::string: return "string";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: {
            const double d = v.get<double>();
            // The finite test matters because floor of infinity equals infinity, which would
            // otherwise count as an integer.
            return std::isfinite(d) && d == std::floor(d) ? "integer" : "number";
        }
        default: return "unknown";
    }
}

// The widening goes one way: an integer such as 3 satisfies "number", but 2.5 does not satisfy
// "integer".
bool has_type(const json& v, const std::string& name) {
    const std::string t = type_of(v);
    if (name == t) return true;
    return name == "number" && t == "integer";
}

// Accepts the forms a count bound may take: 3 and 3.0 pass, -1 and 2.5 do not. count_of relies on
// this test having passed, since it converts without looking at the sign or the fraction.
bool non_negative_integer(const json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0) ||
                                                  (v.is_number_float() && v.get<double>() >= 0 && v.get<double>() == std::floor(v.get<double>())); }

// A count bound as written: a float past what a count can hold stands for
// "more than any count" instead of a conversion with no defined result.
std::uint64_t count_of(const json& v) {
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The literal is 2^64, one more than the largest 64-bit unsigned value, so each smaller
        // non-negative double converts with a defined result. A maxLength of 1e30 becomes the
        // largest count, which no real string exceeds.
        if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(d);
    }
    return v.get<std::uint64_t>();
}

// Declared ahead because the two helpers below recurse into it and it calls them.
std::string check(const json& s, const std::string& at);

// Checks a keyword whose members are each a schema, stopping at the first bad one. With an empty
// `at`, key "properties" and member "a/b", the nested location is "properties/a~1b/".
std::string check_schema_map(const json& m, const std::string& at, const char* key) {
    if (!m.is_object()) return at + key + " must be an object of schemas";
    for (const auto& [k, sub] : m.items())
        if (auto e = check(sub, at + key + "/" + json_pointer_segment(k) + "/"); !e.empty()) return e;
    return {};
}

// List form of the helper above, with indexes as location segments, such as "anyOf/0/". An empty
// list is refused as well as a non-array.
std::string check_schema_list(const json& m, const std::string& at, const char* key) {
    if (!m.is_array() || m.empty()) return at + key + " must be a non-empty array of schemas";
    for (std::size_t i = 0; i < m.size(); ++i)
        if (auto e = check(m[i], at + key + "/" + std::to_string(i) + "/"); !e.empty()) return e;
    return {};
}

// Recursive shape check that returns on the first problem. `at` is either empty for the root or a
// location ending in "/", so a keyword name can be appended directly: a bad type under property
// "a" reads "properties/a/type is not ...". Keywords not tested here are ignored, so unknown ones
// do not make a schema invalid.
std::string check(const json& s, const std::string& at) {
    if (s.is_boolean()) return {};
    if (!s.is_object()) return "schema at " + (at.empty() ? std::string("/") : at) + " must be an object or a boolean";
    if (auto it = s.find("type"); it != s.end()) {
        bool ok = known_type(*it);
        if (it->is_array()) {
            ok = true;
            for (const auto& t : *it) ok = ok && known_type(t);
        }
        if (!ok) return at + "type is not a type name or a list of them";
    }
    // Entries must be strings because the object check later reads each with get<std::string>().
    if (auto it = s.find("required"); it != s.end()) {
        bool ok = it->is_array();
        if (ok)
            for (const auto& r : *it) ok = ok && r.is_string();
        if (!ok) return at + "required must be an array of strings";
    }
    if (auto it = s.find("enum"); it != s.end() && !it->is_array()) return at + "enum must be an array";
    for (const char* k : {"minItems", "maxItems", "minLength", "maxLength", "minProperties", "maxProperties"}) {
        if (auto it = s.find(k); it != s.end() && !non_negative_integer(*it))
            return at + k + " must be a non-negative integer";
    }
    for (const char* k : {"minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum"}) {
        if (auto it = s.find(k); it != s.end() && !it->is_number()) return at + k + " must be a number";
    }
    // The number test comes first so that get<double>() is not called on a string. Requiring a
    // value above 0 also keeps the later division away from a zero divisor.
    if (auto it = s.find("multipleOf"); it != s.end() && (!it->is_number() || it->get<double>() <= 0))
        return at + "multipleOf must be a number above 0";
    for (const char* k : {"pattern"}) {
        if (auto it = s.find(k); it != s.end()) {
            if (!it->is_string()) return at + k + " must be a string";
            try {
                // Built only to see whether construction throws. The compiled object is dropped,
                // and the pattern is compiled again when a string is checked.
                std::regex re(it->get<std::string>(), std::regex::ECMAScript);
            } catch (const std::regex_error&) {
                return at + k + " is not a valid regular expression";
            }
        }
    }
    for (const char* k : {"properties", "definitions"}) {
        if (auto it = s.find(k); it != s.end())
            if (auto e = check_schema_map(*it, at, k); !e.empty()) return e;
    }
    // Handled apart from "properties" because the member names are themselves regular expressions
    // and must compile, in addition to the member values being schemas.
    if (auto it = s.find("patternProperties"); it != s.end()) {
        if (auto e = check_schema_map(*it, at, "patternProperties"); !e.empty()) return e;
        for (const auto& [k, sub] : it->items()) {
            try {
                std::regex re(k, std::regex::ECMAScript);
            } catch (const std::regex_error&) {
                return at + "patternProperties key is not a valid regular expression";
            }
        }
    }
    // Two forms are allowed: an array gives one schema per position, anything else is taken as a
    // single schema for the items. Unlike allOf and its kin, the positional array may be empty.
    if (auto it = s.find("items"); it != s.end()) {
        if (it->is_array()) {
            for (std::size_t i = 0; i < it->size(); ++i)
                if (auto e = check((*it)[i], at + "items/" + std::to_string(i) + "/"); !e.empty()) return e;
        } else if (auto e = check(*it, at + "items/"); !e.empty()) {
            return e;
        }
    }
    for (const char* k : {"additionalItems", "additionalProperties", "contains", "propertyNames", "not", "if", "then",
                          "else"}) {
        if (auto it = s.find(k); it != s.end())
            if (auto e = check(*it, at + k + "/"); !e.empty()) return e;
    }
    for (const char* k : {"allOf", "anyOf", "oneOf"}) {
        if (auto it = s.find(k); it != s.end())
            if (auto e = check_schema_list(*it, at, k); !e.empty()) return e;
    }
    // Each member is either a list of property names or a schema, and the array test decides which
    // reading applies.
    if (auto it = s.find("dependencies"); it != s.end()) {
        if (!it->is_object()) return at + "dependencies must be an object";
        for (const auto& [k, dep] : it->items()) {
            if (dep.is_array()) {
                for (const auto& d : dep)
                    if (!d.is_string()) return at + "dependencies lists must hold strings";
            } else if (auto e = check(dep, at + "dependencies/" + json_pointer_segment(k) + "/"); !e.empty()) {
                return e;
            }
        }
    }
    // Only the leading "#" is tested here, not whether the target exists. "#foo" passes this
    // check, then resolve_ref returns null for it and validation reports an unresolved reference.
    // The keywords beside a $ref have already been checked above, although validation skips them.
    if (auto it = s.find("$ref"); it != s.end()) {
        if (!it->is_string()) return at + "$ref must be a string";
        const std::string ref = it->get<std::string>();
        if (!ref.starts_with("#")) return at + "$ref '" + ref + "' is not a reference into this schema";
    }
    return {};
}

// "#/a/b~1c" → the value at /a/b/c of the root, or nullptr.
const json* resolve_ref(const json& root, const std::string& ref) {
    if (ref == "#") return &root;
    if (!ref.starts_with("#/")) return nullptr;
    const json* at = &root;
    std::size_t pos = 2;
    // Handles one segment per turn: cut it at the next slash, decode it, then step into the
    // current object or array. Splitting before decoding keeps an escaped slash inside its
    // segment, so "#/a~1b" looks up the single key "a/b".
    while (true) {
        const std::size_t slash = ref.find('/', pos);
        std::string seg = ref.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        std::string key;
        for (std::size_t i = 0; i < seg.size(); ++i) {
            // Both escapes are decoded in one left-to-right pass. In "~01" the "~0" yields "~" and
            // the "1" is copied, giving "~1"; replacing "~0" first over the whole text and "~1"
            // afterwards would wrongly produce "/". A "~" followed by anything else is kept as it
            // is.
            if (seg[i] == '~' && i + 1 < seg.size() && (seg[i + 1] == '0' || seg[i + 1] == '1')) {
                key += seg[i + 1] == '0' ? '~' : '/';
                ++i;
            } else if (seg[i] == '%' && i + 2 < seg.size() && std::isxdigit(static_cast<unsigned char>(seg[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(seg[i + 2]))) {
                // Two hex digits become one byte, so "%25" gives "%". A character of several UTF-8
                // bytes is rebuilt from consecutive escapes.
                key += static_cast<char>(std::stoi(seg.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                key += seg[i];
            }
        }
        if (at->is_object()) {
            auto it = at->find(key);
            if (it == at->end()) return nullptr;
            at = &*it;
        } else if (at->is_array()) {
            // Array steps take plain decimal digits, so an empty segment, a sign or "-" resolves
            // to nothing.
            if (key.empty() || key.find_first_not_of("0123456789") != std::string::npos) return nullptr;
            const std::size_t i = std::stoull(key);
            if (i >= at->size()) return nullptr;
            at = &(*at)[i];
        } else {
            return nullptr;
        }
        if (slash == std::string::npos) return at;
        pos = slash + 1;
    }
}

std::string number_text(const json& n) { return n.dump(); }

// Characters (code points); a byte that starts no valid sequence counts as one.
std::size_t char_count(const std::string& text) {
    std::size_t n = 0;
    // The minimum of 1 guarantees progress: a length of 0 for an invalid byte would otherwise loop
    // forever.
    for (std::size_t i = 0; i < text.size(); ++n) i += std::max<std::size_t>(utf8_char_len(text, i), 1);
    return n;
}

// Checks one validation may make before it gives up: self-references under
// combinators can otherwise grow without bound.
constexpr std::size_t kStepBudget = 200'000;

// Walks schema and value in step, appending issues to `out` instead of stopping at the first. It
// holds references, so the root schema, the issue list and the step counter must outlive it.
struct Validator {
    // Kept whole because a $ref is resolved from the top, however deep the current subschema lies.
    const json& root;
    std::vector<SchemaIssue>& out;
    // Shared by reference with the inner validators that passes() creates, so trial matches draw
    // on the same budget as the main walk.
    std::size_t& steps;
    // Current nesting of validate() calls on object schemas. validate() raises it on entry and
    // must lower it again on each way out after that.
    int depth = 0;

    void fail(const std::string& path, std::string message) { out.push_back({path, std::move(message)}); }

    // True when `v` passes `s`; nothing is recorded.
    bool passes(const json& s, const json& v) {
        std::vector<SchemaIssue> scratch;
        // The depth is copied in, so a trial match continues from the current nesting instead of
        // starting afresh at 0. Without that, a schema that refers to itself under "not" would
        // never reach the depth limit.
        Validator inner{root, scratch, steps, depth};
        inner.validate(s, v, "");
        return scratch.empty();
    }

    // Single entry point for applying a schema to a value. Boolean schemas are settled first and
    // use neither a step nor a level: true accepts anything, false rejects anything. An object
    // schema is then charged a step and a level before its keywords are read.
    void validate(const json& s, const json& v, const std::string& path) {
        if (s.is_boolean()) {
            if (!s.get<bool>()) fail(path, "no value is allowed here");
            return;
        }
        if (!s.is_object()) return;
        if (++steps > kStepBudget) {
            fail(path, "schema is too complex to check");
            return;
        }
        // Also ends reference cycles: a root schema of {"$ref": "#"} resolves to itself, adds a
        // level on each hop and is reported at the 65th.
        if (++depth > 64) {
            fail(path, "schema references nest too deeply");
            --depth;
            return;
        }
        if (auto it = s.find("$ref"); it != s.end() && it->is_string()) {
            // A reference stands for the whole schema; its siblings are ignored.
            const json* target = resolve_ref(root, it->get<std::string>());
            if (!target) {
                fail(path, "unresolved reference '" + it->get<std::string>() + "'");
            } else {
                // The path stays the same because following a reference moves within the schema,
                // not within the value.
                validate(*target, v, path);
            }
            --depth;
            return;
        }
        keywords(s, v, path);
        --depth;
    }

    // Applies the keywords independently, so one value can collect several issues. A keyword for
    // another kind of value has no effect: minLength does not concern the number 5, and "type" is
    // what rejects a wrong kind.
    void keywords(const json& s, const json& v, const std::string& path) {
        if (auto it = s.find("type"); it != s.end()) {
            bool ok = false;
            std::string names;
            if (it->is_string()) {
                ok = has_type(v, it->get<std::string>());
                names = it->get<std::string>();
            } else {
                for (const auto& t : *it) {
                    ok = ok || has_type(v, t.get<std::string>());
                    names += (names.empty() ? "" : " or ") + t.get<std::string>();
                }
            }
            // Integers are described as "number" in the message, so 5 against "string" reads
            // "expected string, got number".
            if (!ok) fail(path, "expected " + names + ", got " + (type_of(v) == "integer" ? "number" : type_of(v)));
        }
        if (auto it = s.find("enum"); it != s.end()) {
            bool found = false;
            // The library's equality compares numbers across storage types, so 1 matches 1.0.
            // Arrays and objects are compared by content.
            for (const auto& e : *it) found = found || e == v;
            if (!found) fail(path, "value is not one of the allowed values");
        }
        if (auto it = s.find("const"); it != s.end() && !(*it == v)) fail(path, "value is not the constant " + it->dump());
        if (v.is_number()) numbers(s, v, path);
        if (v.is_string()) strings(s, v, path);
        if (v.is_array()) arrays(s, v, path);
        if (v.is_object()) objects(s, v, path);
        combinators(s, v, path);
    }

    void numbers(const json& s, const json& v, const std::string& path) {
        const double d = v.get<double>();
        if (auto it = s.find("minimum"); it != s.end() && d < it->get<double>())
            fail(path, number_text(v) + " is less than the minimum " + number_text(*it));
        if (auto it = s.find("maximum"); it != s.end() && d > it->get<double>())
            fail(path, number_text(v) + " is greater than the maximum " + number_text(*it));
        if (auto it = s.find("exclusiveMinimum"); it != s.end() && d <= it->get<double>())
            fail(path, number_text(v) + " is not greater than " + number_text(*it));
        if (auto it = s.find("exclusiveMaximum"); it != s.end() && d >= it->get<double>())
            fail(path, number_text(v) + " is not less than " + number_text(*it));
        if (auto it = s.find("multipleOf"); it != s.end()) {
            bool ok;
            // Integer operands use an exact remainder. Going through double could lose the low
            // digits of values above 2^53.
            if (v.is_number_integer() && it->is_number_integer() && it->get<std::int64_t>() > 0) {
                ok = v.get<std::int64_t>() % it->get<std::int64_t>() == 0;
            } else {
                const double q = d / it->get<double>();
                // Allows for binary rounding: 0.3 / 0.1 comes out just under 3, and the tiny gap
                // to 3 falls within the tolerance. The tolerance grows with the quotient, since
                // the rounding error does too. A quotient that overflows to infinity counts as not
                // a multiple.
                ok = std::isfinite(q) && std::fabs(q - std::round(q)) <= 1e-9 * std::max(1.0, std::fabs(q));
            }
            if (!ok) fail(path, number_text(v) + " is not a multiple of " + number_text(*it));
        }
    }

    void strings(const json& s, const json& v, const std::string& path) {
        const std::string& text = v.get_ref<const std::string&>();
        // Length limits count code points, not bytes, so "é" stored as two UTF-8 bytes has length
        // 1.
        const std::size_t chars = char_count(text);
        if (auto it = s.find("minLength"); it != s.end() && chars < count_of(*it))
            fail(path, "string has " + std::to_string(chars) + " characters, fewer than minLength " + it->dump());
        if (auto it = s.find("maxLength"); it != s.end() && chars > count_of(*it))
            fail(path, "string has " + std::to_string(chars) + " characters, more than maxLength " + it->dump());
        if (auto it = s.find("pattern"); it != s.end()) {
            std::regex re(it->get<std::string>(), std::regex::ECMAScript);
            // A search, not a full match: the pattern "b" accepts "abc". A schema that means the
            // whole string has to anchor with ^ and $.
            if (!std::regex_search(text, re)) fail(path, "string does not match the pattern " + it->dump());
        }
    }

    void arrays(const json& s, const json& v, const std::string& path) {
        const std::size_t n = v.size();
        if (auto it = s.find("minItems"); it != s.end() && n < count_of(*it))
            fail(path, "array has " + std::to_string(n) + " items, fewer than minItems " + it->dump());
        if (auto it = s.find("maxItems"); it != s.end() && n > count_of(*it))
            fail(path, "array has " + std::to_string(n) + " items, more than maxItems " + it->dump());
        // Compares each pair, so the cost grows with the square of the array length; both loops
        // stop at the first duplicate. These comparisons are not charged to the step budget.
        if (auto it = s.find("uniqueItems"); it != s.end() && it->is_boolean() && it->get<bool>()) {
            bool unique = true;
            for (std::size_t i = 0; i < n && unique; ++i)
                for (std::size_t j = i + 1; j < n && unique; ++j) unique = !(v[i] == v[j]);
            if (!unique) fail(path, "array items are not unique");
        }
        if (auto it = s.find("items"); it != s.end()) {
            if (it->is_array()) {
                // Stops at the shorter of the two lists: missing items are not an error here, and
                // minItems is what demands them.
                for (std::size_t i = 0; i < n && i < it->size(); ++i) validate((*it)[i], v[i], path + "/" + std::to_string(i));
                // Covers only the items past the positional list. With two positional schemas and
                // four items it applies to indexes 2 and 3. When "items" is a single schema,
                // additionalItems is not consulted.
                if (auto extra = s.find("additionalItems"); extra != s.end()) {
                    for (std::size_t i = it->size(); i < n; ++i) validate(*extra, v[i], path + "/" + std::to_string(i));
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) validate(*it, v[i], path + "/" + std::to_string(i));
            }
        }
        // An empty array fails, since nothing sets `any`. The search ends at the first match to
        // save steps.
        if (auto it = s.find("contains"); it != s.end()) {
            bool any = false;
            for (std::size_t i = 0; i < n && !any; ++i) any = passes(*it, v[i]);
            if (!any) fail(path, "no item matches the contains schema");
        }
    }

    void objects(const json& s, const json& v, const std::string& path) {
        const std::size_t n = v.size();
        if (auto it = s.find("minProperties"); it != s.end() && n < count_of(*it))
            fail(path, "object has " + std::to_string(n) + " properties, fewer than minProperties " + it->dump());
        if (auto it = s.find("maxProperties"); it != s.end() && n > count_of(*it))
            fail(path, "object has " + std::to_string(n) + " properties, more than maxProperties " + it->dump());
        if (auto it = s.find("required"); it != s.end()) {
            for (const auto& r : *it)
                if (!v.contains(r.get<std::string>()))
                    fail(path, "required property '" + r.get<std::string>() + "' is missing");
        }
        const json* props = nullptr;
        if (auto it = s.find("properties"); it != s.end()) props = &*it;
        const json* patterns = nullptr;
        if (auto it = s.find("patternProperties"); it != s.end()) patterns = &*it;
        const json* additional = nullptr;
        if (auto it = s.find("additionalProperties"); it != s.end()) additional = &*it;
        const json* names = nullptr;
        if (auto it = s.find("propertyNames"); it != s.end()) names = &*it;
        for (const auto& [key, value] : v.items()) {
            const std::string at = path + "/" + json_pointer_segment(key);
            // The key is wrapped as a JSON string so that the ordinary string keywords, such as
            // pattern or maxLength, apply to it.
            if (names && !passes(*names, json(key))) fail(at, "property name '" + key + "' is not allowed");
            bool matched = false;
            if (props) {
                if (auto p = props->find(key); p != props->end()) {
                    matched = true;
                    validate(*p, value, at);
                }
            }
            if (patterns) {
                // There is no early exit: a key that matches several patterns must satisfy each of
                // their schemas, on top of its own entry in "properties".
                for (const auto& [pattern, sub] : patterns->items()) {
                    std::regex re(pattern, std::regex::ECMAScript);
                    if (std::regex_search(key, re)) {
                        matched = true;
                        validate(sub, value, at);
                    }
                }
            }
            // Reached only by keys that neither "properties" nor a pattern claimed. A plain false
            // is reported at the enclosing object with the key named in the message; other schemas
            // are applied to the member at its own path.
            if (!matched && additional) {
                if (additional->is_boolean() && !additional->get<bool>()) {
                    fail(path, "additional property '" + key + "' is not allowed");
                } else {
                    validate(*additional, value, at);
                }
            }
        }
        if (auto it = s.find("dependencies"); it != s.end()) {
            for (const auto& [key, dep] : it->items()) {
                // A dependency matters only when its trigger property is present. A list then
                // names further required properties, while a schema is applied to the whole
                // object, not to the trigger's value.
                if (!v.contains(key)) continue;
                if (dep.is_array()) {
                    for (const auto& d : dep)
                        if (!v.contains(d.get<std::string>()))
                            fail(path, "property '" + d.get<std::string>() + "' is required by '" + key + "'");
                } else {
                    validate(dep, v, path);
                }
            }
        }
    }

    // allOf, then and else use validate(), so their detailed issues reach the caller. anyOf,
    // oneOf, not and if only need a yes or no, so they use passes() and report at most one summary
    // issue each.
    void combinators(const json& s, const json& v, const std::string& path) {
        if (auto it = s.find("allOf"); it != s.end())
            for (const auto& sub : *it) validate(sub, v, path);
        if (auto it = s.find("anyOf"); it != s.end()) {
            bool any = false;
            // The short circuit skips the remaining alternatives after the first match, which
            // saves steps.
            for (const auto& sub : *it) any = any || passes(sub, v);
            if (!any) fail(path, "value matches none of the anyOf schemas");
        }
        if (auto it = s.find("oneOf"); it != s.end()) {
            std::size_t matches = 0;
            // Each alternative is tried even after a second match, because the message reports the
            // full count.
            for (const auto& sub : *it) matches += passes(sub, v) ? 1 : 0;
            if (matches != 1)
                fail(path, "value matches " + std::to_string(matches) + " of the oneOf schemas, not exactly one");
        }
        if (auto it = s.find("not"); it != s.end() && passes(*it, v)) fail(path, "value matches the not schema");
        // Without "if", both "then" and "else" are ignored. The outcome of the condition itself is
        // not recorded as an issue.
        if (auto it = s.find("if"); it != s.end()) {
            if (passes(*it, v)) {
                if (auto then = s.find("then"); then != s.end()) validate(*then, v, path);
            } else if (auto otherwise = s.find("else"); otherwise != s.end()) {
                validate(*otherwise, v, path);
            }
        }
    }
};

}  // namespace

// Escapes a key for use as one JSON Pointer segment: "a/b~c" becomes "a~1b~0c". Working character
// by character keeps the "~" it emits from being escaped again. It is used for paths into the
// value as well as locations in the schema, and resolve_ref undoes the same two escapes.
std::string json_pointer_segment(const std::string& key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

// Starts at the root with an empty location. An empty result means that no problem was found.
std::string check_json_schema(const json& schema) { return check(schema, ""); }

// Returns an empty list when the value conforms. A malformed schema gives a single issue at "/"
// and the value is not examined. Paths of ordinary issues start from an empty string for the root
// value, so item 2 of member "a" is "/a/2".
std::vector<SchemaIssue> validate_json_schema(const json& schema, const json& value) {
    std::vector<SchemaIssue> issues;
    if (auto e = check_json_schema(schema); !e.empty()) {
        issues.push_back({"/", "Failed to compile JSON schema: " + e});
        return issues;
    }
    std::size_t steps = 0;
    Validator v{schema, issues, steps};
    v.validate(schema, value, "");
    // Once the budget runs out the other findings can't be relied on: the failure may have landed
    // in a passes() scratch list and been read as a plain mismatch. The shared counter still shows
    // it, so the whole list is replaced by this one issue.
    if (steps > kStepBudget) issues.assign(1, SchemaIssue{"", "schema is too complex to check"});
    return issues;
}

}  // namespace orvo::core
