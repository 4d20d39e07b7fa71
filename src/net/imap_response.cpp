/*
 * Turns the bytes of an IMAP server into lines of typed values by recursive descent.
 * read_imap_lines() runs read_line() repeatedly over one Reader, whose position the helpers move
 * forward; data lines go on to read_value(), which chooses a reader by the first character. A
 * helper that returns false has either recorded a fault, which fails the whole call, or marked the
 * data incomplete, which leaves the line for later. No state survives a call, so the caller must
 * keep the unconsumed bytes and pass them again with more behind them.
 */
#include "net/imap_response.h"

#include <charconv>
#include <optional>

namespace orvo::net {

namespace {

// Bounds the recursion between read_list() and read_value(), and so the stack a response can use:
// 32 nested lists are read, the 33rd is a fault.
constexpr int kDepthLimit = 32;

// Reading stops at the end of the data (`incomplete`) or at a fault.
struct Reader {
    std::string_view data;
    std::size_t pos = 0;
    bool incomplete = false;
    std::string fault;

    bool at_end() const { return pos >= data.size(); }
    // Keeps the first fault and returns false, so a helper can report and stop in one statement.
    bool fail(std::string what) {
        if (fault.empty()) fault = std::move(what);
        return false;
    }
    bool need_more() {
        incomplete = true;
        return false;
    }
};

// The backslash and * are allowed, so flags such as \Seen and \* read as atoms.
bool is_atom_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return false;
    return c != '(' && c != ')' && c != '{' && c != '"' && c != ']';
}

// Declared ahead because read_list() and read_value() call each other.
bool read_value(Reader& r, ImapValue& out, int depth);

bool read_quoted(Reader& r, ImapValue& out) {
    ++r.pos;  // the opening quote
    out.kind = ImapValue::Kind::string;
    while (true) {
        if (r.at_end()) return r.need_more();
        const char c = r.data[r.pos++];
        if (c == '"') return true;
        // A string with a line break has to come as a literal.
        if (c == '\r' || c == '\n' || c == '\0') return r.fail("line break inside a quoted string");
        if (c == '\\') {
            if (r.at_end()) return r.need_more();
            const char e = r.data[r.pos++];
            if (e != '\\' && e != '"') return r.fail("bad escape in a quoted string");
            out.text += e;
            continue;
        }
        out.text += c;
    }
}

// Reads by count, so the content may hold quotes, parentheses and CRLF. {5}, CRLF and hello give
// the text hello and move the position by 3 + 2 + 5 = 10.
bool read_literal(Reader& r, ImapValue& out) {
    ++r.pos;  // '{'
    const std::size_t start = r.pos;
    while (!r.at_end() && r.data[r.pos] >= '0' && r.data[r.pos] <= '9') ++r.pos;
    // More digits may still come: {12 can turn out to be {123}.
    if (r.at_end()) return r.need_more();
    if (r.pos == start || r.pos - start > 10) return r.fail("bad literal length");
    if (r.data[r.pos] != '}') return r.fail("bad literal length");
    std::size_t size = 0;
    auto [end, ec] = std::from_chars(r.data.data() + start, r.data.data() + r.pos, size);
    // Checked before the content is waited for, so an oversized literal fails at once instead of
    // filling the caller's buffer.
    if (ec != std::errc() || size > kImapLiteralLimit) return r.fail("literal too long");
    ++r.pos;
    if (r.data.size() - r.pos < 2) return r.need_more();
    if (r.data.substr(r.pos, 2) != "\r\n") return r.fail("literal length not followed by CRLF");
    r.pos += 2;
    if (r.data.size() - r.pos < size) return r.need_more();
    out.kind = ImapValue::Kind::string;
    out.text.assign(r.data.substr(r.pos, size));
    r.pos += size;
    return true;
}

bool read_list(Reader& r, ImapValue& out, int depth) {
    if (depth >= kDepthLimit) return r.fail("lists nested too deeply");
    ++r.pos;  // '('
    out.kind = ImapValue::Kind::list;
    bool first = true;
    while (true) {
        if (r.at_end()) return r.need_more();
        if (r.data[r.pos] == ')') {
            ++r.pos;
            return true;
        }
        // Exactly one space goes between members. () is an empty list, while (a ) is a fault,
        // because a value must follow the space.
        if (!first) {
            if (r.data[r.pos] != ' ') return r.fail("list members not separated by a space");
            ++r.pos;
            if (r.at_end()) return r.need_more();
        }
        first = false;
        ImapValue item;
        if (!read_value(r, item, depth + 1)) return false;
        out.items.push_back(std::move(item));
    }
}

// An atom; a '[' inside it opens a section that runs to its ']' (as in
// BODY[HEADER.FIELDS (FROM)]).
bool read_atom(Reader& r, ImapValue& out) {
    const std::size_t start = r.pos;
    while (!r.at_end()) {
        const char c = r.data[r.pos];
        if (c == '[') {
            // Spaces and parentheses inside the brackets belong to the atom, but a line break
            // before the ] is a fault.
            const std::size_t close = r.data.find_first_of("]\r\n", r.pos);
            if (close == std::string_view::npos) return r.need_more();
            if (r.data[close] != ']') return r.fail("unclosed section bracket");
            r.pos = close + 1;
            continue;
        }
        if (!is_atom_char(c)) break;
        ++r.pos;
    }
    if (r.pos == start) {
        if (r.at_end()) return r.need_more();
        return r.fail("unexpected character in a response");
    }
    out.text.assign(r.data.substr(start, r.pos - start));
    // Ten digits are enough for the largest 32-bit number, 4294967295; a longer run stays an atom.
    const bool digits = out.text.find_first_not_of("0123456789") == std::string::npos;
    if (digits && out.text.size() <= 10) out.kind = ImapValue::Kind::number;
    else if (out.text == "NIL") out.kind = ImapValue::Kind::nil;
    else out.kind = ImapValue::Kind::atom;
    // The data may have ended in the middle of this atom. The callers then find themselves at the
    // end and ask for more, so a half-read atom is never delivered.
    return true;
}

bool read_value(Reader& r, ImapValue& out, int depth) {
    if (r.at_end()) return r.need_more();
    switch (r.data[r.pos]) {
        case '"': return read_quoted(r, out);
        case '{': return read_literal(r, out);
        case '(': return read_list(r, out, depth);
        default: return read_atom(r, out);
    }
}

bool is_status(std::string_view word) {
    for (std::string_view s : {"OK", "NO", "BAD", "BYE", "PREAUTH", "CAPABILITY"})
        if (word == s) return true;
    return false;
}

// The text up to CRLF (a bare CR or LF is a fault).
std::optional<std::string_view> rest_of_line(Reader& r) {
    const std::size_t end = r.data.find_first_of("\r\n", r.pos);
    if (end == std::string_view::npos) {
        r.need_more();
        return std::nullopt;
    }
    // A CR as the last byte is no fault yet, since its LF may still be on the way.
    if (r.data[end] == '\n' || end + 1 >= r.data.size()) {
        if (r.data[end] == '\n') r.fail("bare LF in a response");
        else r.need_more();
        return std::nullopt;
    }
    if (r.data[end + 1] != '\n') {
        r.fail("bare CR in a response");
        return std::nullopt;
    }
    auto text = r.data.substr(r.pos, end - r.pos);
    if (text.find('\0') != std::string_view::npos) {
        r.fail("NUL in a response");
        return std::nullopt;
    }
    r.pos = end + 2;
    return text;
}

// Takes three shapes: a continuation with +, a status such as a1 OK done whose rest is kept as
// text, and a data line with * whose values are parsed.
bool read_line(Reader& r, ImapLine& line) {
    const std::size_t space = r.data.find_first_of(" \r\n", r.pos);
    if (space == std::string_view::npos) return r.need_more();
    line.tag.assign(r.data.substr(r.pos, space - r.pos));
    if (line.tag.empty()) return r.fail("response without a tag");
    for (char c : line.tag)
        if (!is_atom_char(c) && c != '+' && c != '*') return r.fail("bad response tag");
    // Just a + may stand alone on its line.
    if (r.data[space] != ' ') {
        if (line.tag != "+") return r.fail("response without data");
        r.pos = space;
        auto text = rest_of_line(r);
        return text.has_value();
    }
    r.pos = space + 1;
    // A continuation, or a status word: the rest is text.
    const std::size_t word_end = r.data.find_first_of(" \r\n", r.pos);
    if (word_end == std::string_view::npos) return r.need_more();
    const auto word = r.data.substr(r.pos, word_end - r.pos);
    if (line.tag == "+" || is_status(word)) {
        if (line.tag != "+") {
            line.status.assign(word);
            r.pos = word_end;
            // The space is optional, so a bare status word gives an empty text.
            if (r.data[r.pos] == ' ') ++r.pos;
        }
        auto text = rest_of_line(r);
        if (!text) return false;
        line.text.assign(*text);
        return true;
    }
    if (line.tag != "*") return r.fail("tagged response without a status");
    // * 3 EXISTS gives the number 3 and the atom EXISTS. One space separates values, and CRLF must
    // come right after the last.
    while (true) {
        ImapValue value;
        if (!read_value(r, value, 0)) return false;
        line.values.push_back(std::move(value));
        if (r.at_end()) return r.need_more();
        const char c = r.data[r.pos];
        if (c == ' ') {
            ++r.pos;
            continue;
        }
        if (c == '\r') {
            if (r.data.size() - r.pos < 2) return r.need_more();
            if (r.data[r.pos + 1] != '\n') return r.fail("bare CR in a response");
            r.pos += 2;
            return true;
        }
        return r.fail("unexpected character in a response");
    }
}

}  // namespace

std::expected<ImapLines, std::string> read_imap_lines(std::string_view data) {
    ImapLines out;
    Reader r{data};
    while (!r.at_end()) {
        const std::size_t start = r.pos;
        ImapLine line;
        if (!read_line(r, line)) {
            // A fault also discards the complete lines read earlier in this call.
            if (!r.fault.empty()) return std::unexpected(r.fault);
            r.pos = start;  // unfinished: read again when more has come
            break;
        }
        out.lines.push_back(std::move(line));
        // Moves past complete lines alone. For * 3 EXISTS with CRLF, followed by * 1 RE, one line
        // is returned and consumed is 12.
        out.consumed = r.pos;
    }
    return out;
}

}  // namespace orvo::net
