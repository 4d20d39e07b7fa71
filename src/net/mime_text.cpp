/*
 * Turns the headers and bodies of mail messages into UTF-8 text. A body goes through body_text(),
 * which opens multipart bodies with split_parts(), undoes the transfer encoding of a text part and
 * hands the bytes to convert(), where iconv does the charset work. Header values are cut out by
 * mime_header_value(), which split_parts() also uses on each part, and their encoded words then go
 * through the same decoders and convert(). A charset iconv cannot open comes back from convert()
 * as nullopt, and each caller has its own fallback. No state is kept between calls.
 */
#include "net/mime_text.h"

#include <iconv.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/encoding.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::net {
namespace {

// Limits the recursion of body_text(), whose depth the message itself decides. The outermost body
// has depth 0, so multipart bodies at depths 0 to 7 are opened and one at depth 8 gives no text.
constexpr int kMaxDepth = 8;

std::string lowered(std::string_view s) { return core::ascii_lowercase(s); }

bool iequals(std::string_view a, std::string_view b) { return core::equals_ignore_ascii_case(a, b); }

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool is_base64_symbol(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Characters outside the alphabet (line breaks) are skipped, as mail
// readers do; the text ends at the first "=", and a last lone symbol is
// dropped.
std::string decode_base64(std::string_view s) {
    std::string symbols;
    symbols.reserve(s.size());
    for (char c : s) {
        if (c == '=') break;
        if (is_base64_symbol(c)) symbols.push_back(c);
    }
    // Four symbols hold three bytes, and a lone symbol has six bits, too few for one byte. So five
    // symbols are cut to four and give three bytes, while six are padded with "==" and give four.
    if (symbols.size() % 4 == 1) symbols.pop_back();
    while (symbols.size() % 4 != 0) symbols.push_back('=');
    auto bytes = core::decode_base64(symbols);
    return bytes ? std::move(*bytes) : std::string();
}

// Quoted-printable; `header` for the Q form of an encoded word ("_" is a
// space). A "=" not followed by two hex digits stays as it is.
std::string decode_quoted_printable(std::string_view s, bool header) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_' && header) {
            out.push_back(' ');
        } else if (c == '=' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            // "=C3" gives 12 * 16 + 3 = 195, one byte and not yet a character: convert() reads the
            // bytes in their charset later.
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else if (c == '=' && !header && i + 1 < s.size() && (s[i + 1] == '\n' || s[i + 1] == '\r')) {
            // A soft line break.
            ++i;
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else if (c == '=' && !header && i + 1 == s.size()) {
            // A soft break at the very end.
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// An empty name counts as UTF-8, which is how a body without a charset parameter is read.
bool is_utf8_name(std::string_view charset) {
    const std::string c = lowered(trim(charset));
    return c.empty() || c == "utf-8" || c == "utf8" || c == "us-ascii" || c == "ascii";
}

std::optional<std::string> convert(std::string_view text, std::string_view charset) {
    if (is_utf8_name(charset)) return core::to_utf8_lossy(std::string(text));
    const std::string from(trim(charset));
    iconv_t cd = ::iconv_open("UTF-8", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::string in(text);
    char* inp = in.data();
    std::size_t inleft = in.size();
    char buf[4096];
    while (inleft > 0) {
        char* outp = buf;
        std::size_t outleft = sizeof buf;
        const std::size_t r = ::iconv(cd, &inp, &inleft, &outp, &outleft);
        out.append(buf, static_cast<std::size_t>(outp - buf));
        if (r != static_cast<std::size_t>(-1)) continue;
        // The buffer is full, but its content is already appended and iconv has moved `inp` and
        // `inleft` forward, so the next turn goes on from there with an empty buffer.
        if (errno == E2BIG) continue;
        // A byte that does not convert (or a cut sequence at the end).
        out += "\xEF\xBF\xBD";
        // iconv stops in front of the input it cannot convert and would stop there again, so one
        // byte is skipped to keep the loop moving. The reset then puts a stateful charset back to
        // its initial state before the next byte is tried.
        ++inp;
        --inleft;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // With the input used up, iconv may still hold back a character; a call without input makes it
    // write this out.
    char* outp = buf;
    std::size_t outleft = sizeof buf;
    ::iconv(cd, nullptr, nullptr, &outp, &outleft);
    out.append(buf, static_cast<std::size_t>(outp - buf));
    ::iconv_close(cd);
    return core::to_utf8_lossy(out);
}

// One encoded word at the start of `s`: its decoded text and length.
std::optional<std::pair<std::string, std::size_t>> encoded_word(std::string_view s) {
    if (!s.starts_with("=?")) return std::nullopt;
    const auto q1 = s.find('?', 2);
    if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
    // For "=?utf-8?Q?Caf=C3=A9?=" `q1` is 7, the payload starts at 10, `end` is 19 and the length
    // returned is 21. Searching from the payload on keeps the "?=" in "?Q?=C3" from being taken
    // for the end.
    const auto end = s.find("?=", q1 + 3);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view charset = s.substr(2, q1 - 2);
    // RFC 2231 adds a language after "*".
    charset = charset.substr(0, charset.find('*'));
    const std::string encoding = lowered(s.substr(q1 + 1, 1));
    const std::string_view payload = s.substr(q1 + 3, end - q1 - 3);
    if (charset.empty() || payload.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
    std::string raw;
    if (encoding == "b") raw = decode_base64(payload);
    else if (encoding == "q") raw = decode_quoted_printable(payload, true);
    else return std::nullopt;
    auto text = convert(raw, charset);
    if (!text) return std::nullopt;
    return std::pair{std::move(*text), end + 2};
}

// The parameter `name` of a Content-Type value ("text/plain; charset=x"),
// a quoted value unquoted.
std::string parameter(std::string_view value, std::string_view name) {
    std::size_t pos = value.find(';');
    while (pos != std::string_view::npos && pos < value.size()) {
        ++pos;
        const auto eq = value.find('=', pos);
        if (eq == std::string_view::npos) return {};
        const std::string_view key = trim(value.substr(pos, eq - pos));
        std::size_t i = eq + 1;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        std::string v;
        if (i < value.size() && value[i] == '"') {
            // A ";" inside the quotes belongs to the value, so the next parameter is looked for
            // from the closing quote on.
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                v.push_back(value[i]);
            }
            pos = value.find(';', i);
        } else {
            const auto next = value.find(';', i);
            v = std::string(trim(value.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i)));
            pos = next;
        }
        if (iequals(key, name)) return v;
    }
    return {};
}

std::string media_type(std::string_view content_type) {
    std::string t = lowered(trim(content_type.substr(0, content_type.find(';'))));
    return t.empty() ? "text/plain" : t;
}

std::string decode_transfer(std::string_view body, std::string_view encoding) {
    const std::string e = lowered(trim(encoding));
    if (e == "base64") return decode_base64(body);
    if (e == "quoted-printable") return decode_quoted_printable(body, false);
    return std::string(body);
}

// `body` is a view into the message, so a Part must not outlive the text given to split_parts().
struct Part {
    std::string content_type;
    std::string encoding;
    std::string_view body;
};

// The parts between the boundary lines ("--b", closing "--b--").
std::vector<Part> split_parts(std::string_view body, const std::string& boundary) {
    std::vector<Part> parts;
    const std::string dash = "--" + boundary;
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // (start, end after its line break)
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t end = body.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? body.size() : end + 1;
        std::string_view line = body.substr(pos, next - pos);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with(dash)) {
            lines.emplace_back(pos, next);
            if (line.substr(dash.size()).starts_with("--")) break;
        }
        pos = next;
    }
    // Each part lies between two neighbouring boundary lines, so three lines give two parts, and
    // the text before the first and after the last is left out. Writing `i + 1 < lines.size()`
    // also keeps an empty list from wrapping below zero.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::size_t from = lines[i].second;
        std::size_t to = lines[i + 1].first;
        // The line break before a boundary belongs to it.
        if (to > from && body[to - 1] == '\n') --to;
        if (to > from && body[to - 1] == '\r') --to;
        std::string_view whole = body.substr(from, to - from);
        std::size_t split = whole.find("\r\n\r\n");
        std::size_t skip = 4;
        const std::size_t lf = whole.find("\n\n");
        // The blank line that comes first ends the headers, whichever line break it uses;
        // "\r\n\r\n" holds no "\n\n", so the two searches cannot find the same place.
        if (lf != std::string_view::npos && (split == std::string_view::npos || lf < split)) {
            split = lf;
            skip = 2;
        }
        std::string_view head = split == std::string_view::npos ? whole : whole.substr(0, split);
        std::string_view content = split == std::string_view::npos ? std::string_view{} : whole.substr(split + skip);
        if (whole.starts_with("\r\n") || whole.starts_with("\n")) {
            // No headers at all.
            head = {};
            content = whole.substr(whole.starts_with("\r\n") ? 2 : 1);
        }
        parts.push_back(
            {mime_header_value(head, "Content-Type"), mime_header_value(head, "Content-Transfer-Encoding"), content});
    }
    return parts;
}

// Searches depth first and returns the first text found. nullopt means no fitting text here and
// lets the loop go on to the next part, whereas an empty text part is a result and ends the
// search.
std::optional<std::string> body_text(std::string_view content_type, std::string_view encoding, std::string_view body,
                                     bool plain_only, int depth) {
    const std::string type = media_type(content_type);
    if (type.starts_with("multipart/")) {
        if (depth >= kMaxDepth) return std::nullopt;
        const std::string boundary = parameter(content_type, "boundary");
        if (boundary.empty()) return std::nullopt;
        for (const auto& p : split_parts(body, boundary))
            if (auto t = body_text(p.content_type, p.encoding, p.body, plain_only, depth + 1)) return t;
        return std::nullopt;
    }
    if (!type.starts_with("text/") || (plain_only && type != "text/plain")) return std::nullopt;
    const std::string raw = decode_transfer(body, encoding);
    const std::string charset = parameter(content_type, "charset");
    if (auto t = convert(raw, charset)) return t;
    return core::to_utf8_lossy(raw);
}

}  // namespace

std::string mime_header_value(std::string_view block, std::string_view name) {
    std::string out;
    // `in` is set while the lines belong to the wanted header, so folded lines of other headers
    // are skipped; `found` makes the first one win.
    bool in = false, found = false;
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find('\n', pos);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            const auto first = line.find_first_not_of(" \t");
            if (in && first != std::string_view::npos) out += " " + std::string(line.substr(first));
            continue;
        }
        in = false;
        const auto colon = line.find(':');
        // `colon` is npos for a line without one, which does not equal the name's length, and the
        // length test also turns away longer names: "Subject-X" does not match "Subject".
        if (found || colon != name.size() || !iequals(line.substr(0, colon), name)) continue;
        in = found = true;
        out = std::string(trim(line.substr(colon + 1)));
    }
    return out;
}

std::string decode_header_words(std::string_view value) {
    std::string out;
    std::size_t pos = 0;
    bool last_was_word = false;
    // White space is held back until it is known what follows: "=?utf-8?Q?a?= =?utf-8?Q?b?=" gives
    // "ab", but with a plain b after the first word the result is "a b".
    std::string pending_space;
    while (pos < value.size()) {
        if (value[pos] == '=' && value.substr(pos).starts_with("=?")) {
            if (auto word = encoded_word(value.substr(pos))) {
                // White space between two encoded words is not part of the text.
                if (!last_was_word) out += pending_space;
                pending_space.clear();
                out += word->first;
                pos += word->second;
                last_was_word = true;
                continue;
            }
        }
        const char c = value[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            pending_space.push_back(c == '\t' ? '\t' : ' ');
            ++pos;
            continue;
        }
        out += pending_space;
        pending_space.clear();
        out.push_back(c);
        last_was_word = false;
        ++pos;
    }
    out += pending_space;
    return core::to_utf8_lossy(out);
}

std::string to_utf8(std::string_view text, std::string_view charset) {
    if (auto t = convert(text, charset)) return std::move(*t);
    return core::to_utf8_lossy(std::string(text));
}

std::string decode_mime_body(std::string_view content_type, std::string_view transfer_encoding,
                             std::string_view body) {
    // The first pass goes through the whole tree for text/plain, so it wins even when a text/html
    // part comes before it. The second takes other text types too and returns HTML with its tags.
    if (auto plain = body_text(content_type, transfer_encoding, body, true, 0)) return std::move(*plain);
    if (auto any = body_text(content_type, transfer_encoding, body, false, 0)) return std::move(*any);
    return {};
}

}  // namespace orvo::net
