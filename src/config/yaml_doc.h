#pragma once
// A strict reading of YAML configuration text into a small tree, and the
// field readers the configuration records are built with.
//
// yaml-cpp parses; this layer keeps what the records' rules need and
// yaml-cpp's own tree does not: duplicate keys in order, an empty value
// told from an explicit null, and whether a scalar was quoted.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::config {

struct YamlNode {
    enum class Kind { Empty, Null, Scalar, Sequence, Mapping };
    // Defined out of line: clang instantiates an inline default constructor
    // of the member vectors while std::pair<YamlNode, YamlNode> is still
    // incomplete, and refuses the type (g++ does not).
    YamlNode();
    Kind kind = Kind::Empty;
    bool plain = true;  // a plain (unquoted, untagged) scalar
    std::string tag;    // the node's tag as yaml-cpp gives it ("?" or "!" when none was written)
    std::string text;   // scalar text; for Null the spelling ("~", "null")
    int line = 0;       // 1-based position where the node starts
    int column = 0;
    std::vector<YamlNode> items;                            // Sequence
    std::vector<std::pair<YamlNode, YamlNode>> entries;    // Mapping, in order, duplicates kept
};

using YamlResult = std::expected<void, std::string>;

// Parses one YAML document; an empty text gives an Empty node. Anchors and
// aliases are resolved into copies; a document whose copies would exceed
// 100000 nodes fails ("YAML anchors and aliases expand to more than 100000
// nodes"). Never throws.
std::expected<YamlNode, std::string> parse_yaml(std::string_view text);

// " at line L column C"
std::string yaml_at(const YamlNode& n);

// What a node is, as type errors name it ("map", "sequence", "unit value",
// "string \"…\"").
std::string yaml_kind_text(const YamlNode& n);
// "invalid type: {found}, expected {expected}" at the node.
YamlResult invalid_type(const YamlNode& n, std::string_view expected);

// Field readers. Each fails with a message naming the expected type.
YamlResult read_text(const YamlNode& n, std::string& out);
YamlResult read_optional_text(const YamlNode& n, std::optional<std::string>& out);
YamlResult read_bool(const YamlNode& n, bool& out);
YamlResult read_u16(const YamlNode& n, std::uint16_t& out);
YamlResult read_u32(const YamlNode& n, std::uint32_t& out);
YamlResult read_u64(const YamlNode& n, std::uint64_t& out);
YamlResult read_i64(const YamlNode& n, std::int64_t& out);

// One field of a record: its key and how its value is read.
struct YamlField {
    std::string_view key;
    std::function<YamlResult(const YamlNode&)> read;
};

// Reads a record named `record` ("struct SecurityConfig"). An empty value or
// an empty mapping leaves every field as it is (the caller starts from the
// defaults). Unknown keys are skipped; a known key given twice fails with
// "duplicate field `{}`".
YamlResult read_record(const YamlNode& n, std::string_view record, const std::vector<YamlField>& fields);

// Reads a mapping from names to records; a name given twice keeps its later
// entry. An empty value gives an empty map.
YamlResult read_record_map(const YamlNode& n, const std::function<YamlResult(const YamlNode&, std::string&)>& read_one);

}  // namespace orvo::config
