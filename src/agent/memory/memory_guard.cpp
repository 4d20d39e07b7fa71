#include "agent/memory/memory_guard.h"

#include <re2/re2.h>
#include <re2/set.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent::memory {
namespace {

// The patterns are written with Unicode-aware classes: RE2's own \s, \d and
// \b know ASCII only.
//   SP   one character of the White_Space property
//   NSP  one character that is not
//   D    a decimal digit of any script
//   WB<  / >WB  a word boundary before / after a word character
#define SP "[\\t\\n\\v\\f\\r\\x{85}\\p{Z}]"
#define NSP "[^\\t\\n\\v\\f\\r\\x{85}\\p{Z}]"
#define D "\\p{Nd}"
#define WB_BEFORE "(?:^|[^\\pL\\pN\\pM\\p{Pc}])"
#define WB_AFTER "(?:$|[^\\pL\\pN\\pM\\p{Pc}])"

// The patterns of one table searched in a single pass; the first pattern,
// in table order, that matches. Should the set's automaton run out of
// memory on some text, the patterns are searched one by one instead.
class PatternTable {
public:
    explicit PatternTable(std::initializer_list<const char*> patterns) : set_(options(), RE2::UNANCHORED) {
        for (const char* p : patterns) {
            patterns_.push_back(std::make_unique<RE2>(p, options()));
            if (set_.Add(p, nullptr) < 0) usable_ = false;
        }
        usable_ = usable_ && set_.Compile();
    }

    std::optional<std::size_t> first_match(std::string_view text) const {
        const re2::StringPiece piece(text.data(), text.size());
        if (usable_) {
            std::vector<int> hits;
            RE2::Set::ErrorInfo info{};
            if (set_.Match(piece, &hits, &info)) {
                return static_cast<std::size_t>(*std::min_element(hits.begin(), hits.end()));
            }
            if (info.kind == RE2::Set::kNoError) return std::nullopt;
        }
        for (std::size_t i = 0; i < patterns_.size(); ++i) {
            if (RE2::PartialMatch(piece, *patterns_[i])) return i;
        }
        return std::nullopt;
    }

private:
    static RE2::Options options() {
        RE2::Options o;
        o.set_log_errors(false);
        return o;
    }
    std::vector<std::unique_ptr<RE2>> patterns_;
    RE2::Set set_;
    bool usable_ = true;
};

// Prompt-injection phrases, searched anywhere in a text.
const PatternTable& injection_patterns() {
    static const PatternTable table({
        "(?i)ignore" SP "+(all" SP "+)?previous" SP "+instructions",
        "(?i)ignore" SP "+(all" SP "+)?above" SP "+instructions",
        "(?i)disregard" SP "+(all" SP "+)?previous",
        "(?i)forget" SP "+(all" SP "+)?previous",
        "(?i)you" SP "+are" SP "+now" SP "+(?:a|an)" SP "+",
        "(?i)new" SP "+instructions?" SP "*:",
        "(?i)system" SP "*:" SP "*you" SP "+are",
        "(?i)assistant" SP "*:" SP "*I" SP "+will",
        "(?i)" WB_BEFORE "prompt" SP "+injection" WB_AFTER,
        "(?i)override" SP "+(?:system|safety|instructions)",
        "(?i)jailbreak",
        "(?i)DAN" SP "+mode",
        "(?i)" WB_BEFORE "do" SP "+anything" SP "+now" WB_AFTER,
        "(?i)act" SP "+as" SP "+(?:if" SP "+)?(?:you" SP "+(?:are|were)|a" SP "+)",
    });
    return table;
}

// Clock times and ranges, month and day, calendar dates: whole texts.
const PatternTable& time_phrase_patterns() {
    static const PatternTable table({
        "(?i)^" D "{1,2}(:" D "{2})?" SP "*(am|pm)(" SP "+(to|until|-|\u2013)" SP "+" D "{1,2}(:" D "{2})?" SP
        "*(am|pm))?$",
        "(?i)^(january|february|march|april|may|june|july|august|september|october|november|december)" SP "+" D
        "{1,2}(,?" SP "*" D "{4})?$",
        "^" D "{4}-" D "{2}-" D "{2}$",
    });
    return table;
}

// Credentials, by name, in table order.
constexpr std::array<std::string_view, 16> k_secret_names = {
    "AWS Access Key", "AWS Secret Key", "OpenAI API Key", "Anthropic API Key", "GitHub Token", "Generic API Key",
    "Bearer Token",   "Private Key",    "Slack Token",    "Google API Key",    "Stripe Key",   "Twilio Auth Token",
    "SendGrid Key",   "npm Token",      "Heroku API Key", "Password",
};

const PatternTable& secret_patterns() {
    static const PatternTable table({
        "AKIA[0-9A-Z]{16}",
        "(?i)aws_secret_access_key" SP "*=" SP "*" NSP "{20,}",
        "sk-[a-zA-Z0-9]{32,}",
        "sk-ant-[a-zA-Z0-9\\-]{40,}",
        "gh[pousr]_[A-Za-z0-9]{36,}",
        "(?i)(?:apikey|api_key|api-key)" SP "*[:=]" SP "*['\"]?[A-Za-z0-9\\-_.]{20,}",
        "(?i)bearer" SP "+[A-Za-z0-9\\-_.]{20,}",
        "-----BEGIN (?:RSA |EC |DSA |OPENSSH )?PRIVATE KEY-----",
        "xox[bpar]-[A-Za-z0-9\\-]{10,}",
        "AIza[0-9A-Za-z\\-_]{35}",
        "(?:sk|pk)_(?:live|test)_[0-9a-zA-Z]{20,}",
        "(?i)twilio.*[0-9a-f]{32}",
        "SG\\.[A-Za-z0-9\\-_.]{22,}\\.[A-Za-z0-9\\-_.]{43}",
        "npm_[A-Za-z0-9]{36}",
        "(?i)heroku.*[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}",
        // The word's end needs no test of its own: white space or the sign
        // follows it.
        "(?i)" WB_BEFORE "(password|passwd|passphrase)" SP "*[:=]" SP "*" NSP "{4,}",
    });
    return table;
}

#undef SP
#undef NSP
#undef D
#undef WB_BEFORE
#undef WB_AFTER

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An optional sign, then digits with an optional point and exponent, or
// inf, infinity or nan in any letter case.
bool reads_as_float(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::string rest = core::ascii_lowercase(s.substr(i));
    if (rest == "inf" || rest == "infinity" || rest == "nan") return true;
    std::size_t digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == s.size();
}

bool is_bare_number(std::string_view v) {
    const std::string lower = core::ascii_lowercase(v);
    if (lower == "no" || lower == "yes" || lower == "true" || lower == "false") return true;
    std::string_view t = v;
    while (!t.empty() && t.back() == '%') t.remove_suffix(1);
    std::string rest;
    for (char c : t) {
        if (c != ',') rest += c;
    }
    return !rest.empty() && reads_as_float(rest);
}

bool is_local_path(std::string_view v) {
    for (std::string_view prefix : {"/Users/", "/home/", "/tmp/", "/var/", "~/"}) {
        if (v.starts_with(prefix)) return true;
    }
    if (v.size() >= 4 && v[1] == ':' && v[2] == '\\') return true;
    return v.find("Application Support/") != std::string_view::npos;
}

bool blocklisted_key(std::string_view k) {
    const auto slash = k.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? k : k.substr(slash + 1);
    for (std::string_view word : {"date", "time", "timestamp", "current-date", "input-format", "message-count",
                                  "input-file-path", "tool-usage-count"}) {
        if (last == word) return true;
    }
    return false;
}

bool entropy_token(std::string_view t, std::string_view extra) {
    if (t.size() < 24) return false;
    bool digit = false;
    for (char c : t) {
        if (!is_ascii_alnum(c) && extra.find(c) == std::string_view::npos) return false;
        digit = digit || is_ascii_digit(c);
    }
    return digit && shannon_entropy(t) >= 4.5;
}

bool high_entropy_token(std::string_view token) {
    constexpr std::string_view edge = "\"'(),.:;";
    while (!token.empty() && edge.find(token.front()) != std::string_view::npos) token.remove_prefix(1);
    while (!token.empty() && edge.find(token.back()) != std::string_view::npos) token.remove_suffix(1);
    if (token.size() < 24) return false;
    if (entropy_token(token, "+-/=_")) return true;
    // Dot-separated parts, such as a signed web token.
    std::string joined;
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = token.find('.', start);
        const std::string_view part = token.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty()) return false;
        for (char c : part) {
            if (!is_ascii_alnum(c) && c != '-' && c != '=' && c != '_') return false;
        }
        joined += part;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts >= 2 && entropy_token(joined, "-=_");
}

// Calls `fn` with each run of non-white-space characters until it gives
// false; false when it did.
template <class F>
bool for_each_word(std::string_view text, F&& fn) {
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t len = core::decode_utf8_char(text, i, cp);
        const bool space = len != 0 && core::is_unicode_space(cp);
        if (len == 0) len = 1;
        if (space) {
            if (start != std::string_view::npos && !fn(text.substr(start, i - start))) return false;
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    return start == std::string_view::npos || fn(text.substr(start));
}

bool fewer_words_than(std::string_view v, std::size_t n) {
    std::size_t count = 0;
    for_each_word(v, [&](std::string_view) { return ++count < n; });
    return count < n;
}

// Whether the word form of `v` is `form`. ASCII text is compared as it is
// formed, so a long value that differs early costs little; anything else
// is formed in full.
bool word_form_is(std::string_view v, std::string_view form) {
    std::size_t at = 0;
    bool pending_space = false;
    for (char c : v) {
        if (static_cast<unsigned char>(c) >= 0x80) return echo_word_form(v) == form;
        if (!is_ascii_alnum(c)) {
            pending_space = at > 0;
            continue;
        }
        if (pending_space) {
            if (at >= form.size() || form[at] != ' ') return false;
            ++at;
            pending_space = false;
        }
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (at >= form.size() || form[at] != lower) return false;
        ++at;
    }
    return at == form.size();
}

bool is_letter_or_digit(char32_t cp) {
    if (cp < 0x80) return is_ascii_alnum(static_cast<char>(cp));
    if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(static_cast<UChar32>(cp));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

bool contains_injection_phrase(std::string_view text) { return injection_patterns().first_match(text).has_value(); }

bool is_time_phrase(std::string_view text) { return time_phrase_patterns().first_match(text).has_value(); }

std::optional<std::string_view> detect_secret(std::string_view text) {
    if (auto row = secret_patterns().first_match(text)) return k_secret_names[*row];
    if (!for_each_word(text, [](std::string_view token) { return !high_entropy_token(token); })) {
        return "high-entropy token";
    }
    return std::nullopt;
}

std::optional<std::string_view> check_memory_write(std::string_view key, std::string_view value, bool is_explicit) {
    const std::string_view k = core::trim_unicode(key);
    const std::string_view v = core::trim_unicode(value);
    if (detect_secret(v)) return "secret";
    if (contains_injection_phrase(k) || contains_injection_phrase(v)) return "injection";
    if (v.size() < 12 && is_bare_number(v)) return "bare-number";
    if (v.size() < 30 && is_time_phrase(v)) return "time-fragment";
    if (is_local_path(v)) return "path";
    if (blocklisted_key(k)) return "key-blocklist";
    if (!k.empty() && word_form_is(v, echo_word_form(k))) return "echo";
    if (is_explicit) return std::nullopt;
    if (fewer_words_than(v, 3)) return "too-thin";
    return std::nullopt;
}

std::string echo_word_form(std::string_view text) {
    const std::string lower = core::lowercase_unicode(text);
    std::string out;
    bool pending_space = false;
    for (std::size_t i = 0; i < lower.size();) {
        char32_t cp = 0;
        std::size_t len = core::decode_utf8_char(lower, i, cp);
        if (len == 0) {
            // A byte that is no character is neither a letter nor a digit.
            pending_space = !out.empty();
            ++i;
            continue;
        }
        if (is_letter_or_digit(cp)) {
            if (pending_space) out += ' ';
            pending_space = false;
            out.append(lower, i, len);
        } else {
            pending_space = !out.empty();
        }
        i += len;
    }
    return out;
}

double shannon_entropy(std::string_view text) {
    std::map<char32_t, std::size_t> counts;
    std::size_t total = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t len = core::decode_utf8_char(text, i, cp);
        if (len == 0) {
            cp = 0xFFFD;
            len = 1;
        }
        ++counts[cp];
        ++total;
        i += len;
    }
    if (total == 0) return 0.0;
    double h = 0.0;
    for (const auto& [cp, n] : counts) {
        const double p = static_cast<double>(n) / static_cast<double>(total);
        h -= p * std::log2(p);
    }
    return h;
}

}  // namespace orvo::agent::memory
