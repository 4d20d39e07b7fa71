// The strict YAML tree and its field readers: any text parses to a tree or
// to an error text, never throws, and every reader gives a value or an error
// text on every node; the integer readers agree with each other.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "config/yaml_doc.h"
#include "fuzz_support.h"

namespace config = orvo::config;
namespace fuzz = orvo::fuzz;
using config::YamlNode;

namespace {

// A refusal is a fine result for a node of the wrong shape; what fails the run is a refusal with
// an empty error text.
void check_result(const config::YamlResult& r) {
    if (!r) ORVO_FUZZ_CHECK(!r.error().empty());
}

// Tries the readers on one node whatever its kind, then calls itself on the children, so the
// recursion goes as deep as the tree is nested.
void walk(const YamlNode& n) {
    ORVO_FUZZ_CHECK(n.line >= 0 && n.column >= 0);
    ORVO_FUZZ_CHECK(!config::yaml_kind_text(n).empty());
    (void)config::yaml_at(n);
    if (n.kind != YamlNode::Kind::Sequence) ORVO_FUZZ_CHECK(n.items.empty());
    if (n.kind != YamlNode::Kind::Mapping) ORVO_FUZZ_CHECK(n.entries.empty());

    std::string text;
    auto t = config::read_text(n, text);
    check_result(t);
    const bool scalar_like =
        n.kind == YamlNode::Kind::Empty || n.kind == YamlNode::Kind::Null || n.kind == YamlNode::Kind::Scalar;
    // Equality checks both directions: a sequence or mapping must be refused, and an empty, null
    // or scalar node must be read.
    ORVO_FUZZ_CHECK(t.has_value() == scalar_like);
    std::optional<std::string> opt;
    check_result(config::read_optional_text(n, opt));
    bool b = false;
    check_result(config::read_bool(n, b));
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    auto r16 = config::read_u16(n, u16);
    auto r32 = config::read_u32(n, u32);
    auto r64 = config::read_u64(n, u64);
    auto ri = config::read_i64(n, i64);
    check_result(r16);
    check_result(r32);
    check_result(r64);
    check_result(ri);
    // Widening must keep the value: 300 read as u16 has to be 300 in u32 and, by the next check,
    // in u64. 70000 does not fit u16, so only the later checks apply.
    if (r16) ORVO_FUZZ_CHECK(r32 && u32 == u16);
    if (r32) ORVO_FUZZ_CHECK(r64 && u64 == u32);
    // Above the int64 maximum the signed reader may refuse, so agreement is required only up to
    // it.
    if (r64 && u64 <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        ORVO_FUZZ_CHECK(ri && static_cast<std::uint64_t>(i64) == u64);
    }
    // The reverse direction; a negative value such as -1 has no unsigned counterpart and is
    // skipped.
    if (ri && i64 >= 0) ORVO_FUZZ_CHECK(r64 && u64 == static_cast<std::uint64_t>(i64));

    std::string name;
    bool flag = false;
    check_result(config::read_record(n, "struct Fuzz",
                                     {{"name", [&](const YamlNode& v) { return config::read_text(v, name); }},
                                      {"flag", [&](const YamlNode& v) { return config::read_bool(v, flag); }}}));
    check_result(config::read_record_map(n, [](const YamlNode& v, std::string&) {
        std::uint64_t x = 0;
        return config::read_u64(v, x);
    }));

    for (const auto& item : n.items) walk(item);
    // Keys are nodes too, so they get the same checks as values.
    for (const auto& [key, value] : n.entries) {
        walk(key);
        walk(value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto tree = config::parse_yaml(fuzz::as_text(data, size));
    if (!tree) {
        ORVO_FUZZ_CHECK(!tree.error().empty());
        return 0;
    }
    walk(*tree);
    return 0;
}
