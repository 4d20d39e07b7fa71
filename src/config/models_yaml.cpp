// Reading and writing the model catalog's YAML text.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include "config/models.h"
#include "config/yaml_doc.h"

namespace orvo::config {
namespace {

// ---------------------------------------------------------------- reading

// Counts the documents of a text without building anything.
class NullHandler final : public YAML::EventHandler {
public:
    // yaml-cpp declares these callbacks pure virtual, so each needs a body even though the events
    // are dropped; has_document needs just the parser's return value.
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

// HandleNextDocument returns false when the stream holds no document, as with blank text or text
// made of comments alone. parse_models_yaml needs this to tell such text apart from a document
// whose value is null.
bool has_document(std::string_view text) {
    try {
        std::string src(text);
        std::istringstream in(src);
        YAML::Parser parser(in);
        NullHandler h;
        return parser.HandleNextDocument(h);
    } catch (const std::exception&) {
        return true;  // a syntax error; the tree reader reports it
    }
}


// Both kinds count as absent for tri-state flags and optional records. The list readers below
// accept Empty alone, so a Null node there is a type error.
bool is_null_or_empty(const YamlNode& n) { return n.kind == YamlNode::Kind::Empty || n.kind == YamlNode::Kind::Null; }

// A plain scalar of the YAML 1.2 core schema's float forms, or an integer.
std::optional<double> parse_price(const YamlNode& n) {
    // A quoted scalar is refused, so "1.5" written in quotes is a string and not a price.
    if (n.kind != YamlNode::Kind::Scalar || !n.plain) return std::nullopt;
    std::string_view s = n.text;
    std::string_view unsigned_part = s;
    bool negative = false;
    // The sign is split off because std::from_chars takes no leading plus; a minus is applied
    // again at the end.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        unsigned_part = s.substr(1);
    }
    if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    // The whole text is compared here, so a signed form such as -.nan does not match. It then
    // fails the scan below, which finds no digits in it.
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    std::int64_t as_int = 0;
    // Integers are tried first, in whatever forms read_i64 takes. One too large for 64 bits falls
    // through to the decimal scan below. The conversion to double may round values beyond 2^53.
    if (read_i64(n, as_int)) return static_cast<double>(as_int);
    // digits, an optional fraction, an optional exponent; at least one digit
    // before the exponent.
    std::size_t i = 0, digits = 0;
    // The bound is checked inside the lambda, so the loops that call it stop at the end of the
    // text without a test of their own.
    auto is_digit = [&](std::size_t k) { return k < unsigned_part.size() && unsigned_part[k] >= '0' && unsigned_part[k] <= '9'; };
    while (is_digit(i)) ++i, ++digits;
    if (i < unsigned_part.size() && unsigned_part[i] == '.') {
        ++i;
        while (is_digit(i)) ++i, ++digits;
    }
    // The count covers both sides of the dot: ".5" and "5." pass with one digit each, while "."
    // and "e5" stop here. Words such as inf and nan stop here too, although std::from_chars would
    // accept them.
    if (digits == 0) return std::nullopt;
    if (i < unsigned_part.size() && (unsigned_part[i] == 'e' || unsigned_part[i] == 'E')) {
        ++i;
        if (i < unsigned_part.size() && (unsigned_part[i] == '+' || unsigned_part[i] == '-')) ++i;
        // An exponent mark needs a digit after it, so "1e" and "1e+" are refused.
        if (!is_digit(i)) return std::nullopt;
        while (is_digit(i)) ++i;
    }
    // Leftover text refuses the whole scalar: "1.2.3" stops at the second dot, with i at 3 of 5.
    if (i != unsigned_part.size()) return std::nullopt;
    double v = 0;
    std::string_view body = unsigned_part;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ptr != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) return std::nullopt;  // too large or too small to hold
    // For "-2.5e3" the scan and the conversion see "2.5e3" and yield 2500, which becomes -2500
    // here.
    return negative ? -v : v;
}

// On failure out keeps its old value and the error says that a float was expected.
YamlResult read_price(const YamlNode& n, double& out) {
    auto v = parse_price(n);
    if (!v) return invalid_type(n, "f64");
    out = *v;
    return {};
}

// A tri-state flag: null or empty is absent.
YamlResult read_tristate(const YamlNode& n, std::optional<bool>& out) {
    if (is_null_or_empty(n)) {
        out.reset();
        return {};
    }
    // Reading into a local first means that a bad flag leaves out as it was.
    bool b = false;
    if (auto r = read_bool(n, b); !r) return r;
    out = b;
    return {};
}

// The old content is dropped before anything is checked, so after an error out holds just the
// items read before the bad one. An Empty node gives an empty list.
YamlResult read_text_list(const YamlNode& n, std::vector<std::string>& out) {
    out.clear();
    if (n.kind == YamlNode::Kind::Empty) return {};
    if (n.kind != YamlNode::Kind::Sequence) return invalid_type(n, "a sequence");
    for (const auto& item : n.items) {
        std::string s;
        if (auto r = read_text(item, s); !r) return r;
        out.push_back(std::move(s));
    }
    return {};
}

// Works like read_text_list, with read_one filling each record. A record starts out
// default-constructed, so members that read_one does not set keep their defaults.
template <class T, class F>
YamlResult read_record_list(const YamlNode& n, std::vector<T>& out, F read_one) {
    out.clear();
    if (n.kind == YamlNode::Kind::Empty) return {};
    if (n.kind != YamlNode::Kind::Sequence) return invalid_type(n, "a sequence");
    for (const auto& item : n.items) {
        T rec;
        if (auto r = read_one(item, rec); !r) return r;
        out.push_back(std::move(rec));
    }
    return {};
}

// An optional record: null or empty is absent.
template <class T, class F>
YamlResult read_optional_record(const YamlNode& n, std::optional<T>& out, F read_one) {
    if (is_null_or_empty(n)) {
        out.reset();
        return {};
    }
    // The record is built aside and moved into out once read_one has succeeded, so an error leaves
    // the previous value in place.
    T rec;
    if (auto r = read_one(n, rec); !r) return r;
    out = std::move(rec);
    return {};
}

// Erases the lambda's type so that fields with different targets fit in one table for read_record.
template <class F>
YamlField field(std::string_view key, F f) {
    return YamlField{key, std::function<YamlResult(const YamlNode&)>(std::move(f))};
}

// The lambda holds a reference to out, so the field must not outlive the record it fills. The
// tables below are built inside the read_record call, while that record is still alive.
YamlField text_field(std::string_view key, std::string& out) {
    return field(key, [&out](const YamlNode& v) { return read_text(v, out); });
}
YamlField list_field(std::string_view key, std::vector<std::string>& out) {
    return field(key, [&out](const YamlNode& v) { return read_text_list(v, out); });
}

YamlResult read_defaults(const YamlNode& n, Defaults& d) {
    return read_record(n, "struct Defaults", {text_field("primary", d.primary), list_field("fallbacks", d.fallbacks)});
}

YamlResult read_task_routing(const YamlNode& n, TaskRouting& t) {
    return read_record(n, "struct TaskRouting",
                       {text_field("vision", t.vision), text_field("audio", t.audio),
                        text_field("reasoning", t.reasoning), text_field("code", t.code),
                        text_field("general", t.general), text_field("aux", t.aux),
                        field("fallbacks", [&t](const YamlNode& v) {
                            // Cleared first so that the result holds the entries of this node and
                            // nothing from an earlier read.
                            t.fallbacks.clear();
                            return read_record_map(v, [&t](const YamlNode& item, std::string& name) {
                                // Each list is read into a local and stored under its name after
                                // it has succeeded. Assigning through the name replaces a list
                                // already there instead of adding to it.
                                std::vector<std::string> list;
                                if (auto r = read_text_list(item, list); !r) return r;
                                t.fallbacks[name] = std::move(list);
                                return YamlResult{};
                            });
                        })});
}

YamlResult read_lane_routing(const YamlNode& n, LaneRouting& l) {
    return read_record(n, "struct LaneRouting",
                       {text_field("heartbeat", l.heartbeat), text_field("events", l.events),
                        text_field("comm", l.comm), text_field("subagent", l.subagent)});
}

YamlResult read_alias(const YamlNode& n, ModelAlias& a) {
    return read_record(n, "struct ModelAlias", {text_field("alias", a.alias), text_field("modelId", a.modelId)});
}

// Prices go through read_price, so whole numbers, .inf and .nan are accepted as well as decimals.
YamlResult read_pricing(const YamlNode& n, ModelPricing& p) {
    return read_record(n, "struct ModelPricing",
                       {field("input", [&p](const YamlNode& v) { return read_price(v, p.input); }),
                        field("output", [&p](const YamlNode& v) { return read_price(v, p.output); }),
                        field("cachedInput", [&p](const YamlNode& v) { return read_price(v, p.cachedInput); })});
}

// Shared by the two record kinds that require an id; yaml_at adds the node's position to the
// message.
YamlResult missing_id(const YamlNode& n) { return std::unexpected("missing field `id`" + yaml_at(n)); }

YamlResult read_model(const YamlNode& n, ModelDef& m) {
    // Set by the id reader below, so it records that the key was present, not that its text is
    // non-empty: an id of '' passes this check.
    bool has_id = false;
    auto r = read_record(
        n, "struct ModelDef",
        {field("id",
               [&](const YamlNode& v) {
                   has_id = true;
                   return read_text(v, m.id);
               }),
         text_field("displayName", m.displayName),
         field("contextWindow", [&m](const YamlNode& v) { return read_i64(v, m.contextWindow); }),
         field("pricing", [&m](const YamlNode& v) { return read_optional_record(v, m.pricing, read_pricing); }),
         list_field("capabilities", m.capabilities), list_field("kind", m.kind),
         field("preferred", [&m](const YamlNode& v) { return read_bool(v, m.preferred); }),
         field("active", [&m](const YamlNode& v) { return read_tristate(v, m.active); })});
    // A field that failed to read is reported ahead of a missing id. The order matters, since a
    // failure may have ended the reading before the id was reached.
    if (!r) return r;
    if (!has_id) return missing_id(n);
    return {};
}

// Follows read_model: the id reader sets a flag, and the flag is tested once the whole record has
// been read without error.
YamlResult read_cli_provider(const YamlNode& n, CliProviderDef& c) {
    bool has_id = false;
    auto r = read_record(n, "struct CliProviderDef",
                         {field("id",
                                [&](const YamlNode& v) {
                                    has_id = true;
                                    return read_text(v, c.id);
                                }),
                          text_field("displayName", c.displayName), text_field("command", c.command),
                          text_field("installHint", c.installHint), list_field("models", c.models),
                          text_field("defaultModel", c.defaultModel),
                          field("active", [&c](const YamlNode& v) { return read_tristate(v, c.active); })});
    if (!r) return r;
    if (!has_id) return missing_id(n);
    return {};
}

// Fills cat in place, so an error can leave it half filled; parse_models_yaml then drops it. The
// three routing and default sections may be null, while the lists and the provider map use their
// own readers.
YamlResult read_catalog(const YamlNode& n, ModelsConfig& cat) {
    return read_record(
        n, "struct ModelsConfig",
        {text_field("version", cat.version),
         field("defaults", [&cat](const YamlNode& v) { return read_optional_record(v, cat.defaults, read_defaults); }),
         field("task_routing",
               [&cat](const YamlNode& v) { return read_optional_record(v, cat.task_routing, read_task_routing); }),
         field("lane_routing",
               [&cat](const YamlNode& v) { return read_optional_record(v, cat.lane_routing, read_lane_routing); }),
         field("aliases", [&cat](const YamlNode& v) { return read_record_list(v, cat.aliases, read_alias); }),
         field("providers",
               [&cat](const YamlNode& v) {
                   // As with the task fallbacks, old entries go first, and a provider is stored
                   // once all its models have been read. One bad model fails the whole catalog.
                   cat.providers.clear();
                   return read_record_map(v, [&cat](const YamlNode& item, std::string& name) {
                       std::vector<ModelDef> models;
                       if (auto r = read_record_list(item, models, read_model); !r) return r;
                       cat.providers[name] = std::move(models);
                       return YamlResult{};
                   });
               }),
         field("cli_providers",
               [&cat](const YamlNode& v) { return read_record_list(v, cat.cli_providers, read_cli_provider); })});
}

// ---------------------------------------------------------------- writing

// Would a plain scalar with this text read back as something other than a
// string (null, flag, integer or float of the core schema)?
bool reads_as_non_string(std::string_view s) {
    // These spellings are matched exactly: "null" needs quotes, but "nULL" is an ordinary string.
    // scalar handles the empty text before it calls this.
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return true;
    if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") return true;
    // The text is wrapped in a node so that the reader's own number parsers decide. Writer and
    // reader then agree on what counts as a number, and a change to those parsers carries over to
    // the quoting.
    YamlNode n;
    n.kind = YamlNode::Kind::Scalar;
    n.text = std::string(s);
    std::int64_t i = 0;
    if (read_i64(n, i)) return true;
    // An integer too large for 64 bits still reads as a number.
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) return true;
    // Catches the float forms, for instance ".5", "1e3" and ".inf", which as plain text would read
    // back as numbers.
    if (parse_price(n)) return true;
    // Float forms beyond double's range are numbers too.
    return false;
}

// Digits with a leading zero, optionally signed: octal in older YAML.
bool leading_zero_digits(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    // "007" and "-012" match; a lone "0" does not, because the size must exceed one, and neither
    // does "0a".
    return s.size() > 1 && s[0] == '0' && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Decodes one UTF-8 character at `i` (the text is valid UTF-8 or treated
// byte-wise).
char32_t next_char(std::string_view s, std::size_t& i) {
    // Moves i forward by at least one byte, which is what lets the loops that call this end. The
    // caller must pass an i inside the text.
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length. For the bytes C3 A9, C3 >> 5 is 6, so the
    // length is 2, and (3 << 6) | 0x29 gives U+00E9. A byte that fits no pattern counts as one
    // character of its own.
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut short by the end of the text falls back to a single byte, so the loop below
    // cannot read past the end.
    if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    return cp;
}

// Tab, carriage return and the byte order mark are left out, so a text holding one of them cannot
// be written plain, single quoted or as a block, and ends up double quoted with escapes.
bool printable(char32_t c) {
    return c == 0x0A || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The three permissions start out true and analyze clears them as it finds reasons. More than one
// may remain; scalar decides which style wins.
struct Analysis {
    bool plain_ok = true;
    bool single_ok = true;
    bool block_ok = true;  // a literal block scalar may hold it
    bool line_breaks = false;
};

// What YAML allows for this text in block context.
Analysis analyze(std::string_view s) {
    Analysis a;
    // At the start of a line these three characters mark the start or end of a document.
    if (s.starts_with("---") || s.starts_with("...")) a.plain_ok = false;
    bool leading_space = false, trailing_space = false, special = false;
    bool space_break = false, break_space = false;
    bool prev_space = false, prev_break = false;
    std::size_t i = 0;
    bool first = true;
    while (i < s.size()) {
        std::size_t at = i;
        char32_t c = next_char(s, i);
        bool last = i >= s.size();
        // Just the next byte is looked at, not the next decoded character. That is enough because
        // it is compared with ASCII characters, which do not occur inside a longer UTF-8 sequence.
        char32_t next = last ? 0 : static_cast<unsigned char>(s[i]);
        bool followed_by_blank = last || next == ' ' || next == '\t' || next == '\n' || next == '\r';
        if (first) {
            // These characters have a meaning of their own at the start of a node. Further in they
            // are harmless in block context, so "a[0]" stays plain while "[a]" does not.
            if (c == '#' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}' || c == '&' || c == '*' ||
                c == '!' || c == '|' || c == '>' || c == '\'' || c == '"' || c == '%' || c == '@' || c == '`') {
                a.plain_ok = false;
            }
            // These three are indicators when a blank or the end follows: "-x" may stay plain, "-
            // x" and "-" may not.
            if ((c == '?' || c == ':' || c == '-') && followed_by_blank) a.plain_ok = false;
        } else {
            // A colon before a blank would turn the text into a key: "a: b" needs quotes, while
            // "a:b" does not.
            if (c == ':' && followed_by_blank) a.plain_ok = false;
            // A hash after a blank would start a comment and cut the text short. The index is
            // valid because this branch runs from the second character on, so at is at least 1.
            if (c == '#' && (s[at - 1] == ' ' || s[at - 1] == '\t')) a.plain_ok = false;
        }
        if (!printable(c)) special = true;
        if (c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029) a.line_breaks = true;
        bool is_space = c == ' ';
        bool is_break = c == '\n' || c == '\r';
        // Spaces next to line breaks are tracked because folding in a quoted scalar drops them,
        // and spaces at either end because a plain scalar loses them.
        if (is_space) {
            if (first) leading_space = true;
            if (last) trailing_space = true;
            if (prev_break) break_space = true;
        } else if (is_break) {
            if (prev_space) space_break = true;
        }
        prev_space = is_space;
        prev_break = is_break;
        first = false;
    }
    if (leading_space || trailing_space || special || a.line_breaks) a.plain_ok = false;
    // A space after a break rules out single quotes but not a block, since a literal block keeps
    // the extra indentation: "a\n b" can still be written as one.
    if (special || space_break || break_space) a.single_ok = false;
    if (special || space_break || trailing_space) a.block_ok = false;
    return a;
}

// Doubling the quote is the one escape this style has, so "'a" becomes '''a'. Callers pass texts
// without line breaks, because a break would be folded on reading.
std::string single_quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string double_quoted(std::string_view s) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        // Remembers where the character began, so that printable ones can be copied below as their
        // original bytes.
        std::size_t at = i;
        char32_t c = next_char(s, i);
        // The continue in each case goes to the outer loop, past the generic code below. The
        // no-break space and the three Unicode breaks count as printable, so they have to be
        // caught here to be escaped.
        switch (c) {
        case 0: out += "\\0"; continue;
        case 0x07: out += "\\a"; continue;
        case 0x08: out += "\\b"; continue;
        case 0x09: out += "\\t"; continue;
        case 0x0A: out += "\\n"; continue;
        case 0x0B: out += "\\v"; continue;
        case 0x0C: out += "\\f"; continue;
        case 0x0D: out += "\\r"; continue;
        case 0x1B: out += "\\e"; continue;
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case 0x85: out += "\\N"; continue;
        case 0xA0: out += "\\_"; continue;
        case 0x2028: out += "\\L"; continue;
        case 0x2029: out += "\\P"; continue;
        default: break;
        }
        if (printable(c)) {
            out.append(s.substr(at, i - at));
            continue;
        }
        char buf[16];
        if (c <= 0xFF) std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c));
        else if (c <= 0xFFFF) std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
        else std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(c));
        out += buf;
    }
    out += '"';
    return out;
}

// A literal block scalar; `indent` is the indentation of its lines.
std::string literal_block(std::string_view s, int indent) {
    std::string header = "|";
    // A reader infers the indentation from the first non-empty line, which misleads when the text
    // itself begins with a space or a line break. The digit states it instead; it is 2 because
    // callers pass an indent two columns deeper than the parent.
    if (!s.empty() && (s[0] == ' ' || s[0] == '\n')) header += "2";
    std::size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    // The mark tells the reader what to do with final line breaks: "a\nb" gets "-" for none, "a\n"
    // gets no mark for exactly one, and "a\n\n" gets "+" to keep them all. A text made up of
    // breaks alone needs "+" too, since without it they would be dropped.
    if (trailing == 0) header += "-";
    else if (trailing > 1 || trailing == s.size()) header += "+";
    std::string out = header + "\n";
    // One final break is taken off because the loop ends every line with its own. "a\n\n" becomes
    // "a\n", which the loop writes as the line "a" and an empty line.
    std::string_view body = trailing >= 1 ? s.substr(0, s.size() - 1) : s;
    std::string pad(static_cast<std::size_t>(indent), ' ');
    std::size_t start = 0;
    // The test includes equality so that an empty last line, which starts exactly at the end of
    // the body, is still written.
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(start, end - start);
        // Empty lines get no padding, so the output has no lines of blanks alone.
        if (!line.empty()) out += pad;
        out.append(line);
        out += '\n';
        if (end == body.size()) break;
        start = end + 1;
    }
    return out;
}

// A text value as it stands after "key: " or "- ". Block scalars end with
// their own line feed; everything else gets one from the caller.
std::string scalar(std::string_view s, int block_indent, bool* ends_line) {
    *ends_line = false;
    // An empty plain scalar would read back as null.
    if (s.empty()) return "''";
    // Tested ahead of the general analysis, which looks at syntax and not at types: "true" and
    // "12" would pass it as plain and come back as a flag and a number.
    if (reads_as_non_string(s) || leading_zero_digits(s)) return single_quoted(s);
    Analysis a = analyze(s);
    // Blocks come first for text with line breaks, provided the caller allows them; a negative
    // block_indent forbids them. The rest falls from plain through single to double quotes, which
    // can hold anything: "a: b" becomes 'a: b', and a text with a tab is double quoted.
    if (a.line_breaks && a.block_ok && block_indent >= 0) {
        *ends_line = true;
        return literal_block(s, block_indent);
    }
    if (a.plain_ok) return std::string(s);
    if (a.single_ok && !a.line_breaks) return single_quoted(s);
    return double_quoted(s);
}

// A key text: never a block scalar.
std::string key_text(std::string_view s) {
    bool ends = false;
    // With -1 a text with line breaks goes to double quotes and stays on one line, so ends remains
    // false and can be ignored.
    return scalar(s, -1, &ends);
}

// YAML reads an implicit key ("key: value") of at most 1024 characters, and
// yaml-cpp counts them in bytes. A longer key (a provider id or a task kind
// can be any text) is written as an explicit key: "? key" on a line of its
// own, then ":" at the same indentation, followed by the value.
constexpr std::size_t kMaxImplicitKeyBytes = 1024;

std::string key_prefix(int indent, std::string_view key) {
    // The length is measured on the written form, since quotes and escapes count towards the limit
    // as well.
    std::string k = key_text(key);
    if (k.size() <= kMaxImplicitKeyBytes) return k + ":";
    // indent must be the column in which the key itself stands, so that the colon lines up under
    // the question mark. The caller adds the value or the line break after it.
    return "? " + k + "\n" + std::string(static_cast<std::size_t>(indent), ' ') + ":";
}

// The shortest text that reads back to the same double, with ".0" kept on
// whole numbers and an exponent for very large or small magnitudes.
std::string price_text(double v) {
    // These spellings match the ones parse_price accepts, so such values survive a round trip.
    if (std::isnan(v)) return ".nan";
    if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that still identify the double. The
    // code below keeps those digits and just places the point anew.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // [-]d[.ddd]e[+-]XX
    bool negative = !sci.empty() && sci[0] == '-';
    if (negative) sci.remove_prefix(1);
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exp10 = 0;
    std::string_view ex = sci.substr(e + 1);
    // std::from_chars accepts a minus but no plus, so "+03" has to lose its sign first.
    if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
    std::from_chars(ex.data(), ex.data() + ex.size(), exp10);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int length = static_cast<int>(digits.size());
    // The value is 0.DIGITS * 10^kk.
    const int kk = exp10 + 1;
    // The number of zeros to append when positive. For 1500 the text is 1.5e+03, so the digits are
    // "15", kk is 4 and k is 2.
    const int k = kk - length;
    std::string out = negative ? "-" : "";
    if (digits == "0") return out + "0.0";
    // Whole numbers up to 16 digits: 1500 becomes "15" plus "00" plus ".0". From 1e16 on, kk is 17
    // and the exponent form is used.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 12.5 has digits "125" and kk 2, giving "12", the
        // point and "5".
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Small fractions get -kk zeros after the point: 0.00025 has digits "25" and kk -3, giving
        // "0.", "000" and "25". At 1e-6 kk is -5, which goes to the exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // One digit stands before the point, so the exponent is kk - 1: 2.5e-7 has digits "25" and
        // kk -6 and is written as "2.5e-7".
        out += digits.substr(0, 1);
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

// Appends whole lines to out, in the order of the calls. Indents are absolute column counts, and
// the one piece of state between calls is a dash that waits for the next line.
class Writer {
public:
    std::string out;

    void key_line(int indent, std::string_view key) { line_start(indent) += key_prefix(indent, key) + "\n"; }

    void text(int indent, std::string_view key, std::string_view value) {
        bool ends = false;
        // The value may be a block scalar, whose lines must sit deeper than the key. In that case
        // it brings its own line feed and none is added below.
        std::string v = scalar(value, indent + 2, &ends);
        line_start(indent) += key_prefix(indent, key) + " " + v;
        if (!ends) out += '\n';
    }
    // The value is written without quoting or checks, so callers pass finished YAML such as null,
    // [] or a formatted number.
    void raw(int indent, std::string_view key, std::string_view value) {
        line_start(indent) += key_prefix(indent, key) + " " + std::string(value) + "\n";
    }
    void flag(int indent, std::string_view key, bool v) { raw(indent, key, v ? "true" : "false"); }
    void tristate(int indent, std::string_view key, const std::optional<bool>& v) {
        raw(indent, key, v ? (*v ? "true" : "false") : "null");
    }
    void text_list(int indent, std::string_view key, const std::vector<std::string>& items) {
        // A bare key with no items under it would not read back as a sequence, so the empty list
        // is written out.
        if (items.empty()) {
            raw(indent, key, "[]");
            return;
        }
        key_line(indent, key);
        for (const auto& item : items) {
            bool ends = false;
            std::string v = scalar(item, indent + 2, &ends);
            // The dashes stand in the same column as the key, which YAML allows for a sequence
            // inside a mapping.
            line_start(indent) += "- " + v;
            if (!ends) out += '\n';
        }
    }

    // Starts a mapping that is a list item: its first key goes on the dash
    // line. Returns the indentation of its keys.
    int item_start(int indent) {
        // Nothing is written yet: the next line of any kind consumes the dash. Each item must
        // therefore write at least one key before the next item_start, or its dash is lost.
        pending_dash_ = indent;
        return indent + 2;
    }

private:
    std::string& line_start(int indent) {
        // The dash and its space fill the two columns that item_start added, so the first key
        // lines up with the keys after it. The indent argument is not used for this line.
        if (pending_dash_ >= 0) {
            out.append(static_cast<std::size_t>(pending_dash_), ' ');
            out += "- ";
            pending_dash_ = -1;
        } else {
            out.append(static_cast<std::size_t>(indent), ' ');
        }
        return out;
    }
    // -1 means that no dash is waiting. Zero is a real column, used by the top-level lists, hence
    // the test for >= 0.
    int pending_dash_ = -1;
};

// Writes every field, including those at their defaults. k is the column of the model's keys, two
// to the right of its dash.
void write_model(Writer& w, int indent, const ModelDef& m) {
    int k = w.item_start(indent);
    w.text(k, "id", m.id);
    w.text(k, "displayName", m.displayName);
    w.raw(k, "contextWindow", std::to_string(m.contextWindow));
    if (m.pricing) {
        w.key_line(k, "pricing");
        w.raw(k + 2, "input", price_text(m.pricing->input));
        w.raw(k + 2, "output", price_text(m.pricing->output));
        w.raw(k + 2, "cachedInput", price_text(m.pricing->cachedInput));
    } else {
        // read_optional_record takes null as absent, so a model without pricing comes back without
        // it rather than with zero prices.
        w.raw(k, "pricing", "null");
    }
    w.text_list(k, "capabilities", m.capabilities);
    w.text_list(k, "kind", m.kind);
    w.flag(k, "preferred", m.preferred);
    w.tristate(k, "active", m.active);
}

// Laid out like write_model, with the id on the dash line.
void write_cli(Writer& w, int indent, const CliProviderDef& c) {
    int k = w.item_start(indent);
    w.text(k, "id", c.id);
    w.text(k, "displayName", c.displayName);
    w.text(k, "command", c.command);
    w.text(k, "installHint", c.installHint);
    w.text_list(k, "models", c.models);
    w.text(k, "defaultModel", c.defaultModel);
    w.tristate(k, "active", c.active);
}

}  // namespace

bool ModelPricing::operator==(const ModelPricing& o) const {
    // NaN differs from itself under ==, yet .nan is a price the reader accepts. Without this rule
    // a catalog holding one would not equal its own copy.
    auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    return same(input, o.input) && same(output, o.output) && same(cachedInput, o.cachedInput);
}

// The tree is parsed first so that a syntax error gets its own message. A text without any
// document is then refused, and a catalog is returned once every part has been read.
std::expected<ModelsConfig, std::string> parse_models_yaml(std::string_view text) {
    auto tree = parse_yaml(text);
    if (!tree) return std::unexpected(tree.error());
    if (!has_document(text)) return std::unexpected(std::string("EOF while parsing a value"));
    ModelsConfig cat;
    if (auto r = read_catalog(*tree, cat); !r) return std::unexpected(r.error());
    return cat;
}

// Mirrors read_catalog: each section is written even when unset, as null for an absent record and
// as [] or {} for an empty list or map, so the readers above restore the same state.
std::string models_yaml_text(const ModelsConfig& cat) {
    Writer w;
    w.text(0, "version", cat.version);
    if (cat.defaults) {
        w.key_line(0, "defaults");
        w.text(2, "primary", cat.defaults->primary);
        w.text_list(2, "fallbacks", cat.defaults->fallbacks);
    } else {
        w.raw(0, "defaults", "null");
    }
    if (cat.task_routing) {
        const TaskRouting& t = *cat.task_routing;
        w.key_line(0, "task_routing");
        w.text(2, "vision", t.vision);
        w.text(2, "audio", t.audio);
        w.text(2, "reasoning", t.reasoning);
        w.text(2, "code", t.code);
        w.text(2, "general", t.general);
        w.text(2, "aux", t.aux);
        if (t.fallbacks.empty()) {
            w.raw(2, "fallbacks", "{}");
        } else {
            w.key_line(2, "fallbacks");
            // The kinds are free text from the catalog, so they go through the same key quoting as
            // other keys.
            for (const auto& [kind, list] : t.fallbacks) w.text_list(4, kind, list);
        }
    } else {
        w.raw(0, "task_routing", "null");
    }
    if (cat.lane_routing) {
        const LaneRouting& l = *cat.lane_routing;
        w.key_line(0, "lane_routing");
        w.text(2, "heartbeat", l.heartbeat);
        w.text(2, "events", l.events);
        w.text(2, "comm", l.comm);
        w.text(2, "subagent", l.subagent);
    } else {
        w.raw(0, "lane_routing", "null");
    }
    if (cat.aliases.empty()) {
        w.raw(0, "aliases", "[]");
    } else {
        w.key_line(0, "aliases");
        for (const auto& a : cat.aliases) {
            // The dash stands in column 0 and the keys of the alias in column 2.
            int k = w.item_start(0);
            w.text(k, "alias", a.alias);
            w.text(k, "modelId", a.modelId);
        }
    }
    if (cat.providers.empty()) {
        w.raw(0, "providers", "{}");
    } else {
        w.key_line(0, "providers");
        for (const auto& [provider, models] : cat.providers) {
            // Writing [] keeps the provider's entry, which reads back as a provider with an empty
            // model list.
            if (models.empty()) {
                w.raw(2, provider, "[]");
                continue;
            }
            w.key_line(2, provider);
            // The models' dashes stand in the same column as the provider's name.
            for (const auto& m : models) write_model(w, 2, m);
        }
    }
    if (cat.cli_providers.empty()) {
        w.raw(0, "cli_providers", "[]");
    } else {
        w.key_line(0, "cli_providers");
        for (const auto& c : cat.cli_providers) write_cli(w, 0, c);
    }
    return w.out;
}

}  // namespace orvo::config
