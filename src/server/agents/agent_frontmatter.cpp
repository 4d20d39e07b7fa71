/*
 * Reads the YAML block at the head of an AGENT.md into a typed record and writes it back, either
 * whole or by editing single lines. Reading splits the text into front matter and body, parses the
 * front matter into YAML nodes and hands each known key to its own reader; the first error ends
 * the read. A line edit works on the original bytes, then puts its result through the same reader,
 * and falls back to the whole rendering when the result does not match. The functions share no
 * mutable state.
 */
#include "server/agents/agent_frontmatter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>

#include "agent/definitions/agent_document.h"
#include "config/yaml_doc.h"
#include "core/text.h"

namespace orvo::server {

namespace {

using config::YamlNode;
using config::YamlResult;
using types::CoreError;

constexpr std::string_view k_null_tag = "tag:yaml.org,2002:null";

// Covers three spellings of nothing: a node without content, a null node, and a scalar that
// carries the null tag explicitly.
bool is_null(const YamlNode& n) {
    return n.kind == YamlNode::Kind::Empty || n.kind == YamlNode::Kind::Null ||
           (n.kind == YamlNode::Kind::Scalar && n.tag == k_null_tag);
}

// Quoted and plain scalars are treated alike, so a number or boolean is taken as its text: `name:
// 42` gives "42". Only sequences and mappings are refused; `key` just prefixes the error.
YamlResult read_scalar_text(const YamlNode& n, std::string_view key, std::string& out) {
    if (n.kind == YamlNode::Kind::Sequence || n.kind == YamlNode::Kind::Mapping) {
        return std::unexpected(std::string(key) + ": " + config::invalid_type(n, "a string").error());
    }
    // A scalar's text as written: "~" stays "~", an empty value is "".
    out = n.text;
    return {};
}

// An empty value means no skills, but a null node is refused here, unlike in read_pricing. An item
// that is itself a list or mapping fails the whole read.
YamlResult read_skills(const YamlNode& n, std::vector<std::string>& out) {
    out.clear();
    if (n.kind == YamlNode::Kind::Empty) return {};
    if (n.kind != YamlNode::Kind::Sequence) {
        return std::unexpected("skills: " + config::invalid_type(n, "a sequence").error());
    }
    for (const auto& item : n.items) {
        std::string text;
        if (auto r = read_scalar_text(item, "skills", text); !r) return r;
        out.push_back(std::move(text));
    }
    return {};
}

// A YAML integer or float of the core schema.
YamlResult read_cost(const YamlNode& n, double& out) {
    static const std::regex dec_re("[-+]?[0-9]+");
    static const std::regex float_re("[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?");
    static const std::regex inf_re("([-+]?)\\.(inf|Inf|INF)");
    static const std::regex nan_re("\\.(nan|NaN|NAN)");
    static const std::regex hex_re("0x([0-9a-fA-F]+)");
    static const std::regex oct_re("0o([0-7]+)");
    // Each refusal reports the same type error on the node, whichever check failed.
    auto refuse = [&] { return std::unexpected("pricing: cost: " + config::invalid_type(n, "f64").error()); };
    // A quoted "2" is a string in YAML, so only plain scalars can be numbers.
    if (n.kind != YamlNode::Kind::Scalar || !n.plain) return refuse();
    const std::string& t = n.text;
    std::smatch m;
    if (std::regex_match(t, dec_re) || std::regex_match(t, float_re)) {
        // std::from_chars takes a leading minus but no plus, so "+1.5" is passed on as "1.5".
        std::string s = t.front() == '+' ? t.substr(1) : t;
        double v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec == std::errc::result_out_of_range) {
            // Past what a double holds in magnitude: the infinity of its sign;
            // below the smallest: zero.
            const bool tiny = s.find_first_of("eE") != std::string::npos &&
                              s.find('-', s.find_first_of("eE")) != std::string::npos;
            // "1e400" becomes infinity and "1e-400" becomes zero; the sign is put back afterwards,
            // so "-1e400" gives negative infinity.
            v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
            if (s.front() == '-') v = -v;
        } else if (ec != std::errc() || p != s.data() + s.size()) {
            return refuse();
        }
        out = v;
        return {};
    }
    if (std::regex_match(t, m, inf_re)) {
        out = m[1] == "-" ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return {};
    }
    if (std::regex_match(t, nan_re)) {
        out = std::numeric_limits<double>::quiet_NaN();
        return {};
    }
    // Neither form takes a sign. The digits are summed in a double, so a long literal loses
    // precision instead of wrapping as an integer would.
    for (const auto* re : {&hex_re, &oct_re}) {
        if (!std::regex_match(t, m, *re)) continue;
        double v = 0;
        const double base = re == &hex_re ? 16 : 8;
        for (char c : m[1].str()) {
            // Setting bit 0x20 lowers the letter's case, so 'F' and 'f' both give 15. "0x1F" is
            // thus 1 * 16 + 15 = 31, and "0o17" is 1 * 8 + 7 = 15.
            const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            v = v * base + d;
        }
        out = v;
        return {};
    }
    return refuse();
}

// A null value means no pricing. In a mapping either field may be missing and keeps its default
// (empty model, cost 0), unknown keys are skipped, and `out` is filled only after every entry has
// been read, so an error leaves it empty.
YamlResult read_pricing(const YamlNode& n, std::optional<AgentMdPricing>& out) {
    out.reset();
    if (is_null(n)) return {};
    if (n.kind != YamlNode::Kind::Mapping) {
        return std::unexpected("pricing: " + config::invalid_type(n, "struct AgentPricing").error());
    }
    AgentMdPricing p;
    bool seen_model = false, seen_cost = false;
    for (const auto& [k, v] : n.entries) {
        if (k.kind != YamlNode::Kind::Scalar) continue;
        if (k.text == "model") {
            if (seen_model) return std::unexpected("pricing: duplicate field `model`" + config::yaml_at(k));
            seen_model = true;
            if (auto r = read_scalar_text(v, "pricing: model", p.model); !r) return r;
        } else if (k.text == "cost") {
            if (seen_cost) return std::unexpected("pricing: duplicate field `cost`" + config::yaml_at(k));
            seen_cost = true;
            if (auto r = read_cost(v, p.cost); !r) return r;
        }
    }
    out = std::move(p);
    return {};
}

// Only comments and blank lines: no YAML document at all.
bool comments_only(std::string_view text) {
    std::size_t at = 0;
    // The bound is <= so that the step past the final line, to size + 1, is what ends the loop; an
    // empty text counts as one blank line and answers true.
    while (at <= text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        auto line = core::trim_unicode(text.substr(at, end - at));
        if (!line.empty() && line.front() != '#') return false;
        at = end + 1;
    }
    return true;
}

// Fills `out` key by key, so after an error it may be partly filled; parse_agent_frontmatter drops
// it in that case.
YamlResult read_front(std::string_view front, AgentFrontmatter& out) {
    auto root = config::parse_yaml(front);
    if (!root) return std::unexpected(root.error());
    // An empty root has two meanings: a block of nothing but comments is an error, while any other
    // empty document leaves the defaults.
    if (root->kind == YamlNode::Kind::Empty) {
        if (comments_only(front)) return std::unexpected(std::string("EOF while parsing a value"));
        return {};
    }
    if (root->kind != YamlNode::Kind::Mapping) return config::invalid_type(*root, "struct AgentFrontmatter");
    bool seen[4] = {false, false, false, false};
    // The positions here are the case numbers of the switch below and the indexes of `seen`;
    // change them together.
    static constexpr std::string_view keys[4] = {"name", "description", "skills", "pricing"};
    for (const auto& [k, v] : root->entries) {
        if (k.kind != YamlNode::Kind::Scalar) continue;
        int which = -1;
        for (int i = 0; i < 4; ++i) {
            if (k.text == keys[i]) which = i;
        }
        if (which < 0) continue;
        if (seen[which]) return std::unexpected("duplicate field `" + k.text + "`" + config::yaml_at(k));
        seen[which] = true;
        YamlResult r;
        switch (which) {
            case 0: r = read_scalar_text(v, "name", out.name); break;
            case 1: r = read_scalar_text(v, "description", out.description); break;
            case 2: r = read_skills(v, out.skills); break;
            default: r = read_pricing(v, out.pricing); break;
        }
        if (!r) return r;
    }
    return {};
}

// Where the front matter of `text` lies: from just after the opening "---"
// to the line feed that ends it, as split_agent_frontmatter cuts it.
struct FrontSpan {
    // Both are byte offsets into the untrimmed text, with `end` exclusive, so the bytes around the
    // span can be copied unchanged.
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::optional<FrontSpan> front_span(std::string_view text) {
    const auto trimmed = core::trim_unicode(text);
    if (trimmed.size() < 3 || !trimmed.starts_with("---")) return std::nullopt;
    // The subtraction turns the trimmed view back into an offset in `text`. For "\n---\nname:
    // A\n---\nHi" one byte is trimmed, so open is 1 + 3 = 4; the closing "\n---" lies 8 bytes
    // further, which gives the span 4 to 12.
    const std::size_t open = static_cast<std::size_t>(trimmed.data() - text.data()) + 3;
    const std::size_t limit = static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size();
    const std::string_view rest = text.substr(open, limit - open);
    auto close = rest.find("\n---");
    // Without a closing "---" the first blank line ends the front matter.
    if (close == std::string_view::npos) close = rest.find("\n\n");
    if (close == std::string_view::npos) return std::nullopt;
    return FrontSpan{open, open + close};
}

// Matches only at column 0 with the colon directly after the key: "name: A" passes, while "  name:
// A", "names: A" and "name : A" do not.
bool top_level_key(std::string_view line, std::string_view key) {
    return line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':';
}

}  // namespace

std::string yaml_double_quoted(std::string_view value) {
    std::string out = "\"";
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Unsigned, because a UTF-8 byte above 0x7F could be negative as a plain char and would
        // then pass the < 0x20 test below.
        const auto c = static_cast<unsigned char>(value[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
            continue;
        }
        // U+0085, U+2028, U+2029 and U+FEFF: escaped, so that no reader takes
        // them for a line break or a byte-order mark.
        const std::string_view rest = value.substr(i);
        // The sequence is two bytes long, so one extra step is added to the loop's own; the
        // three-byte sequences below add two.
        if (rest.starts_with("\xC2\x85")) { out += "\\u0085"; ++i; continue; }
        if (rest.starts_with("\xE2\x80\xA8")) { out += "\\u2028"; i += 2; continue; }
        if (rest.starts_with("\xE2\x80\xA9")) { out += "\\u2029"; i += 2; continue; }
        if (rest.starts_with("\xEF\xBB\xBF")) { out += "\\uFEFF"; i += 2; continue; }
        out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string yaml_cost_text(double cost) {
    if (std::isnan(cost)) return ".nan";
    if (std::isinf(cost)) return cost < 0 ? "-.inf" : ".inf";
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest need over 320 places after it. Both fit in 400 with a sign.
    char buf[400];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, cost, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, p);
}

types::Result<AgentMd> parse_agent_frontmatter(std::string_view agent_md) {
    auto [front, body] = agent::split_agent_frontmatter(agent_md);
    AgentMd out;
    out.body = std::move(body);
    // No front matter is not an error: the record keeps its defaults and the body is already set.
    if (front.empty()) return out;
    if (auto r = read_front(front, out.front); !r) {
        return std::unexpected(CoreError::validation("invalid YAML frontmatter: " + r.error()));
    }
    return out;
}

// Strings are always quoted, so a name such as "yes" or "a: b" cannot change type or break the
// block. The cost stays unquoted because read_cost refuses quoted numbers.
std::string render_agent_md(std::string_view name, std::string_view description,
                            const std::vector<std::string>& skills, const std::optional<AgentMdPricing>& pricing,
                            std::string_view body) {
    std::string out = "---\n";
    out += "name: " + yaml_double_quoted(name) + "\n";
    out += "description: " + yaml_double_quoted(description) + "\n";
    if (!skills.empty()) {
        out += "skills:\n";
        for (const auto& s : skills) out += "  - " + yaml_double_quoted(s) + "\n";
    }
    if (pricing) {
        out += "pricing:\n";
        out += "  model: " + yaml_double_quoted(pricing->model) + "\n";
        out += "  cost: " + yaml_cost_text(pricing->cost) + "\n";
    }
    out += "---\n";
    if (!body.empty()) {
        out += "\n";
        out += body;
        // The closing line feed is not part of the body; the parser trims it off again.
        out += "\n";
    }
    return out;
}

std::string set_frontmatter_lines(std::string_view agent_md, const std::optional<std::string>& name,
                                  const std::optional<std::string>& description) {
    auto parsed = parse_agent_frontmatter(agent_md);
    // When the front matter cannot be read only the body is kept, so a name or description not
    // passed in is rendered empty, and skills and pricing are left out.
    AgentMd md = parsed ? std::move(*parsed) : AgentMd{};
    if (!parsed) md.body = agent::split_agent_frontmatter(agent_md).second;
    const std::string want_name = name.value_or(md.front.name);
    const std::string want_description = description.value_or(md.front.description);
    auto render = [&] {
        return render_agent_md(want_name, want_description, md.front.skills, md.front.pricing, md.body);
    };
    const auto span = front_span(agent_md);
    if (!parsed || !span) return render();

    // The front matter's lines; the first is what follows the opening "---".
    std::vector<std::string> lines;
    const std::string_view region = agent_md.substr(span->begin, span->end - span->begin);
    for (std::size_t at = 0;;) {
        auto nl = region.find('\n', at);
        lines.emplace_back(region.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    struct Wanted {
        std::string_view key;
        const std::optional<std::string>& value;
        bool done = false;
    };
    Wanted wanted[2] = {{"name", name}, {"description", description}};
    // The first entry is the rest of the opening "---" line. It is carried over untouched, and the
    // scan starts at index 1.
    std::vector<std::string> out{lines.front()};
    bool in_replaced = false;  // dropping the continuation lines of a replaced value
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // A value may run over indented lines, as in "description: |" followed by "  text". They
        // belong to the old value and would corrupt the new one if kept. The first line that is
        // not indented, even an empty one, ends the skipping.
        if (in_replaced && (line.starts_with(' ') || line.starts_with('\t'))) continue;
        in_replaced = false;
        bool replaced = false;
        for (auto& w : wanted) {
            if (!w.value || w.done || !top_level_key(line, w.key)) continue;
            // The split is on line feeds, so a CRLF line still ends in a carriage return, which
            // the new line must repeat.
            const bool cr = line.ends_with('\r');
            out.push_back(std::string(w.key) + ": " + yaml_double_quoted(*w.value) + (cr ? "\r" : ""));
            w.done = replaced = in_replaced = true;
        }
        if (!replaced) out.push_back(line);
    }
    // Missing keys go right after the opening line, name before description. A key written as
    // "name : A" is not recognised above, so a second name line is added here; the repeated key
    // then fails the check below and the text is rendered whole.
    std::size_t insert_at = 1;
    for (auto& w : wanted) {
        if (!w.value || w.done) continue;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(insert_at++),
                   std::string(w.key) + ": " + yaml_double_quoted(*w.value));
    }
    std::string text(agent_md.substr(0, span->begin));
    for (std::size_t i = 0; i < out.size(); ++i) text += (i ? "\n" : "") + out[i];
    text += agent_md.substr(span->end);

    // The line edit must read back as asked; anything else is rendered whole.
    auto check = parse_agent_frontmatter(text);
    if (!check || check->front.name != want_name || check->front.description != want_description ||
        check->front.skills != md.front.skills || check->body != md.body) {
        return render();
    }
    return text;
}

}  // namespace orvo::server
