/*
 * Turns YAML text into a tree of YamlNode values and reads typed values out of it. parse_yaml
 * feeds yaml-cpp's events to a TreeBuilder, which keeps the open sequences and mappings on a stack
 * and hands each finished node to its parent. The record readers walk that tree, match keys and
 * call a reader per value; the scalar readers turn a node into text, a boolean or an integer.
 * Failures travel back as text: type and range errors end with the node's position when it has
 * one, and each record level puts its key in front.
 */
#include "config/yaml_doc.h"

#include <charconv>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

namespace orvo::config {

YamlNode::YamlNode() = default;

namespace {

// Builds the tree from the parser's events.
class TreeBuilder final : public YAML::EventHandler {
public:
    // Keeps a view, not a copy: the source text must outlive the builder, as OnNull looks into it.
    explicit TreeBuilder(std::string_view src) : src_(src) {}

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        YamlNode n = at(mark);
        // yaml-cpp reports "key:" with nothing after it and "key: ~" alike;
        // the source text at the node's position tells them apart.
        std::string_view rest = mark.pos >= 0 && static_cast<std::size_t>(mark.pos) < src_.size()
                                    ? src_.substr(static_cast<std::size_t>(mark.pos))
                                    : std::string_view{};
        n.kind = YamlNode::Kind::Empty;
        for (std::string_view spelling : {"~", "null", "Null", "NULL"}) {
            if (rest.starts_with(spelling)) {
                std::string_view after = rest.substr(spelling.size());
                // The spelling has to end here: "null, 5" is a null, "nullable" is not, because a
                // letter follows.
                if (after.empty() || after[0] == ' ' || after[0] == '\t' || after[0] == '\n' || after[0] == '\r' ||
                    after[0] == ',' || after[0] == '}' || after[0] == ']' || after[0] == '#') {
                    n.kind = YamlNode::Kind::Null;
                    n.text = std::string(spelling);
                    break;
                }
            }
        }
        add(std::move(n), anchor);
    }

    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
        auto it = anchors_.find(anchor);
        // An anchor is stored when its node is finished, so an alias inside its own anchored node,
        // as in "&a [*a]", finds nothing and becomes an Empty node.
        if (it == anchors_.end()) return add(YamlNode{}, 0);
        // Spent before the copy is made, so an oversized expansion stops without building it. The
        // copy keeps the anchored node's line and column, so an error in it points there and not
        // at the alias.
        spend(it->second);
        add(it->second, 0);
    }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        YamlNode n = at(mark);
        n.kind = YamlNode::Kind::Scalar;
        // "?" marks an unquoted, untagged scalar. The integer and boolean readers insist on it, so
        // a quoted "8080" is text to them.
        n.plain = tag == "?";
        n.tag = tag;
        n.text = value;
        add(std::move(n), anchor);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(mark, YamlNode::Kind::Sequence, anchor);
        stack_.back().node.tag = tag;
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(mark, YamlNode::Kind::Mapping, anchor);
        stack_.back().node.tag = tag;
    }
    void OnMapEnd() override { close(); }

    std::optional<YamlNode> root;

private:
    // A sequence or mapping whose end has not come yet. For a mapping, pending_key holds a key
    // that still waits for its value, also while that value is itself an open container further up
    // the stack.
    struct Open {
        YamlNode node;
        YAML::anchor_t anchor;
        std::optional<YamlNode> pending_key;
    };

    static YamlNode at(const YAML::Mark& mark) {
        YamlNode n;
        n.line = mark.line + 1;
        n.column = mark.column + 1;
        return n;
    }

    void open(const YAML::Mark& mark, YamlNode::Kind kind, YAML::anchor_t anchor) {
        YamlNode n = at(mark);
        n.kind = kind;
        stack_.push_back(Open{std::move(n), anchor, std::nullopt});
    }

    void close() {
        Open top = std::move(stack_.back());
        // Popped before add(), so that the finished node goes to its parent and not into itself.
        stack_.pop_back();
        add(std::move(top.node), top.anchor);
    }

    // Puts a finished node where it belongs: the root when nothing is open, else the innermost
    // open container. In a mapping, nodes come in turn as key and value: for "a: 1" the node "a"
    // is parked in pending_key, then "1" completes the entry. An anchor of 0 means the node has
    // none.
    void add(YamlNode n, YAML::anchor_t anchor) {
        if (anchor != 0) {
            spend(n);
            anchors_[anchor] = n;
        }
        if (stack_.empty()) {
            root = std::move(n);
            return;
        }
        Open& top = stack_.back();
        if (top.node.kind == YamlNode::Kind::Sequence) {
            top.node.items.push_back(std::move(n));
        } else if (!top.pending_key) {
            top.pending_key = std::move(n);
        } else {
            top.node.entries.emplace_back(std::move(*top.pending_key), std::move(n));
            top.pending_key.reset();
        }
    }

    // Counts the node itself and everything below it, keys included: a sequence of nine scalars
    // counts 10.
    static std::size_t node_count(const YamlNode& n) {
        std::size_t count = 1;
        for (const auto& item : n.items) count += node_count(item);
        for (const auto& [key, value] : n.entries) count += node_count(key) + node_count(value);
        return count;
    }

    // Anchored nodes and the aliases to them are copies: a few lines of
    // aliases to aliases would otherwise make billions of nodes. The copies
    // of one document share a budget far beyond any configuration file.
    void spend(const YamlNode& copied) {
        // Storing an anchored node costs its count once, and so does each alias to it: an anchored
        // node of 10 with three aliases spends 40. The total may reach the limit but not pass it;
        // the throw ends the parse and parse_yaml turns it into an error text.
        copied_ += node_count(copied);
        if (copied_ > kMaxCopiedNodes) {
            throw std::length_error("YAML anchors and aliases expand to more than " + std::to_string(kMaxCopiedNodes) +
                                    " nodes");
        }
    }

    static constexpr std::size_t kMaxCopiedNodes = 100'000;

    std::string_view src_;
    std::vector<Open> stack_;
    std::map<YAML::anchor_t, YamlNode> anchors_;
    std::size_t copied_ = 0;
};


// A plain integer scalar: optional sign, then decimal digits or a 0x/0o/0b
// number. Gives the magnitude and the sign; none when it is no integer.
struct ParsedInt {
    bool negative = false;
    // Digits that do not fit 64 bits. The magnitude then stays 0, so callers must look at this
    // flag as well.
    bool overflow = false;
    std::uint64_t magnitude = 0;
};

// "-0x10" gives a negative 16 and "0b101" gives 5, while "010" is decimal 10. Overflow is told
// from "no integer" so that callers can report a range error instead of a type error.
std::optional<ParsedInt> parse_int(const YamlNode& n) {
    if (n.kind != YamlNode::Kind::Scalar || !n.plain) return std::nullopt;
    std::string_view s = n.text;
    ParsedInt r;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        r.negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // More than two characters are needed, so a bare "0x" stays decimal, stops at the "x" and is
    // no integer.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
        base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
        s.remove_prefix(2);
    }
    // Reached by empty text and by a sign on its own.
    if (s.empty()) return std::nullopt;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), r.magnitude, base);
    if (ptr != s.data() + s.size()) {
        // from_chars stops at the first character that is no digit.
        if (ec != std::errc::result_out_of_range) return std::nullopt;
    }
    if (ec == std::errc::result_out_of_range) {
        // All digits, too large: check that the rest is digits too.
        for (char c : s) {
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
            // "99999999999999999999x" also overflows, but its "x" makes it no integer rather than
            // one too large.
            if (d >= base) return std::nullopt;
        }
        r.overflow = true;
    } else if (ec != std::errc{}) {
        return std::nullopt;
    }
    return r;
}

YamlResult out_of_range(const YamlNode& n, std::string_view type) {
    return std::unexpected("invalid value: integer `" + n.text + "`, expected " + std::string(type) + yaml_at(n));
}

template <typename T>
YamlResult read_unsigned(const YamlNode& n, T& out, std::string_view type) {
    auto v = parse_int(n);
    if (!v) return invalid_type(n, type);
    // "-0" passes as 0, any other negative is out of range. For u16, 65535 is the last value taken
    // and 65536 fails. On failure out keeps its value.
    if (v->overflow || (v->negative && v->magnitude != 0) || v->magnitude > std::numeric_limits<T>::max()) {
        return out_of_range(n, type);
    }
    out = static_cast<T>(v->magnitude);
    return {};
}

}  // namespace

std::string yaml_kind_text(const YamlNode& n) {
    switch (n.kind) {
    case YamlNode::Kind::Empty:
    case YamlNode::Kind::Null: return "unit value";
    case YamlNode::Kind::Sequence: return "sequence";
    case YamlNode::Kind::Mapping: return "map";
    case YamlNode::Kind::Scalar: break;
    }
    // Scalars are named as strings even when unquoted: a plain 12 reads as string "12" in the
    // message.
    return "string \"" + n.text + "\"";
}

YamlResult invalid_type(const YamlNode& n, std::string_view expected) {
    return std::unexpected("invalid type: " + yaml_kind_text(n) + ", expected " + std::string(expected) + yaml_at(n));
}

std::string yaml_at(const YamlNode& n) {
    if (n.line == 0) return {};
    return " at line " + std::to_string(n.line) + " column " + std::to_string(n.column);
}

std::expected<YamlNode, std::string> parse_yaml(std::string_view text) {
    std::string src(text);
    std::istringstream in(src);
    try {
        YAML::Parser parser(in);
        TreeBuilder builder(src);
        if (!parser.HandleNextDocument(builder)) return YamlNode{};
        // The second pass exists to detect another document; its tree is dropped. A syntax error
        // found there still fails the whole parse.
        TreeBuilder second(src);
        if (parser.HandleNextDocument(second)) {
            return std::unexpected(std::string("deserializing from YAML containing more than one document is not supported"));
        }
        return builder.root.value_or(YamlNode{});
    } catch (const YAML::Exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (const std::exception& e) {
        // The node budget's length_error ends up here.
        return std::unexpected(std::string(e.what()));
    }
}

// Takes scalars as written, quoted or not, so a plain 12 becomes "12". An explicit null gives its
// spelling, so "key: ~" reads as "~", while a value left out gives an empty string.
YamlResult read_text(const YamlNode& n, std::string& out) {
    switch (n.kind) {
    case YamlNode::Kind::Empty: out.clear(); return {};
    case YamlNode::Kind::Null:
    case YamlNode::Kind::Scalar: out = n.text; return {};
    default: return invalid_type(n, "a string");
    }
}

// Unlike read_text, both a missing value and an explicit null mean none. A quoted "null" is a
// scalar and is kept as text, and a quoted empty string gives an empty string, not none.
YamlResult read_optional_text(const YamlNode& n, std::optional<std::string>& out) {
    switch (n.kind) {
    case YamlNode::Kind::Empty:
    case YamlNode::Kind::Null: out.reset(); return {};
    case YamlNode::Kind::Scalar: out = n.text; return {};
    default: return invalid_type(n, "a string");
    }
}

// Takes just these spellings, unquoted; "yes", "on" or a quoted "true" is a type error.
YamlResult read_bool(const YamlNode& n, bool& out) {
    if (n.kind == YamlNode::Kind::Scalar && n.plain) {
        if (n.text == "true" || n.text == "True" || n.text == "TRUE") {
            out = true;
            return {};
        }
        if (n.text == "false" || n.text == "False" || n.text == "FALSE") {
            out = false;
            return {};
        }
    }
    return invalid_type(n, "a boolean");
}

YamlResult read_u16(const YamlNode& n, std::uint16_t& out) { return read_unsigned(n, out, "u16"); }
YamlResult read_u32(const YamlNode& n, std::uint32_t& out) { return read_unsigned(n, out, "u32"); }
YamlResult read_u64(const YamlNode& n, std::uint64_t& out) { return read_unsigned(n, out, "u64"); }

YamlResult read_i64(const YamlNode& n, std::int64_t& out) {
    auto v = parse_int(n);
    if (!v) return invalid_type(n, "i64");
    constexpr std::uint64_t max_pos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further: magnitude 9223372036854775808 is accepted with a
    // minus sign and refused without.
    if (v->overflow || v->magnitude > max_pos + (v->negative ? 1 : 0)) return out_of_range(n, "i64");
    if (v->negative) {
        // The smallest value is given directly, since its magnitude does not fit the signed type
        // that is negated in the other case.
        out = v->magnitude == max_pos + 1 ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(v->magnitude);
    } else {
        out = static_cast<std::int64_t>(v->magnitude);
    }
    return {};
}

// Fields are read in the order of the text, so after a failure those before it have already been
// written. An explicit null is a type error here, unlike an empty value.
YamlResult read_record(const YamlNode& n, std::string_view record, const std::vector<YamlField>& fields) {
    if (n.kind == YamlNode::Kind::Empty) return {};
    if (n.kind != YamlNode::Kind::Mapping) return invalid_type(n, record);
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : n.entries) {
        if (key.kind != YamlNode::Kind::Scalar) continue;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key.text) continue;
            // Checked before the second value is read, so the duplicate is reported even if that
            // value is bad too. Unknown keys may repeat.
            if (seen[i]) return std::unexpected("duplicate field `" + key.text + "`" + yaml_at(key));
            seen[i] = true;
            // The key goes in front at every level, so nested records build a path such as "outer:
            // inner: invalid type: ...".
            if (auto r = fields[i].read(value); !r) return std::unexpected(key.text + ": " + r.error());
            break;
        }
    }
    return {};
}

// Calls read_one for each entry in the order of the text, repeated names included, and stops at
// the first failure. A sequence or mapping used as a key fails without a name in front.
YamlResult read_record_map(const YamlNode& n, const std::function<YamlResult(const YamlNode&, std::string&)>& read_one) {
    if (n.kind == YamlNode::Kind::Empty) return {};
    if (n.kind != YamlNode::Kind::Mapping) return invalid_type(n, "a map");
    for (const auto& [key, value] : n.entries) {
        std::string name;
        if (auto r = read_text(key, name); !r) return r;
        if (auto r = read_one(value, name); !r) return std::unexpected(name + ": " + r.error());
    }
    return {};
}

}  // namespace orvo::config
