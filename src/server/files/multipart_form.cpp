/*
 * Splits a multipart/form-data body into parts without copying their contents. The boundary is
 * first taken from the Content-Type value; the reader then walks the body from delimiter to
 * delimiter, one part per call. Between calls `pos_` stands right behind the last delimiter, where
 * either the closing "--" or the next part's line end must follow. Header values of the request
 * and of the parts go through the same parameter parser, and a malformed one ends the reading.
 */
#include "server/files/multipart_form.h"

#include <cctype>
#include <utility>

#include "core/text.h"
#include "net/http_types.h"

namespace orvo::server {

namespace {

// Bounds the header block of one part; a block of exactly this size is still accepted.
constexpr std::size_t kMaxPartHeaderBytes = 16 * 1024;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One parameter value at the start of `s`: a quoted string (backslash
// escapes) or a token up to ';'. Advances `s` past it; none when a quote is
// left open.
std::optional<std::string> param_value(std::string_view& s) {
    // Inside quotes a backslash takes the next character literally, so "a\"b" gives a"b, and a
    // semicolon is ordinary text.
    if (s.starts_with('"')) {
        std::string out;
        for (std::size_t i = 1; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 1 < s.size()) {
                out += s[++i];
            } else if (s[i] == '"') {
                s.remove_prefix(i + 1);
                return out;
            } else {
                out += s[i];
            }
        }
        return std::nullopt;
    }
    // The semicolon stays in `s`, because each_param checks for it before it goes on to the next
    // parameter.
    auto end = s.find(';');
    std::string out(trim(s.substr(0, end)));
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    return out;
}

// The parameters after the first ';' of a header value, by lower-case name.
// False for a malformed list.
template <class Fn>
bool each_param(std::string_view value, Fn&& fn) {
    // A value without parameters is well formed: the result is true and `fn` is not called.
    // Repeated names are passed on each time, so the callback decides which one wins. Parameters
    // before a malformed one have already been delivered when false is returned.
    auto semi = value.find(';');
    if (semi == std::string_view::npos) return true;
    std::string_view rest = value.substr(semi + 1);
    while (true) {
        rest = trim(rest);
        if (rest.empty()) return true;
        auto eq = rest.find('=');
        if (eq == std::string_view::npos) return false;
        std::string name(trim(rest.substr(0, eq)));
        name = core::ascii_lowercase(name);
        rest.remove_prefix(eq + 1);
        rest = trim(rest);
        auto v = param_value(rest);
        if (!v) return false;
        fn(name, std::move(*v));
        rest = trim(rest);
        if (rest.empty()) return true;
        // Anything but a semicolon after a value is an error, as in name="a"b. A semicolon at the
        // very end is accepted, since the next turn finds nothing left.
        if (rest.front() != ';') return false;
        rest.remove_prefix(1);
    }
}

// The block ends before the blank line, so its last line has no line end and is taken up to the
// end of the block. Headers other than the two handled are skipped, but each line still needs a
// colon with a name before it.
bool parse_part_headers(std::string_view block, FormPart& part) {
    while (!block.empty()) {
        auto eol = block.find("\r\n");
        std::string_view line = block.substr(0, eol);
        block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        std::string_view name = line.substr(0, colon);
        std::string_view value = trim(line.substr(colon + 1));
        if (net::iequals(name, "content-disposition")) {
            auto kind = trim(value.substr(0, value.find(';')));
            if (!net::iequals(kind, "form-data")) return false;
            bool ok = each_param(value, [&](const std::string& key, std::string v) {
                if (key == "name") part.name = std::move(v);
                if (key == "filename") part.filename = std::move(v);
            });
            if (!ok) return false;
        } else if (net::iequals(name, "content-type")) {
            // The whole value is kept, parameters such as a charset included.
            part.content_type = std::string(value);
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    auto essence = trim(content_type.substr(0, content_type.find(';')));
    if (!net::iequals(essence, "multipart/form-data")) return std::nullopt;
    std::optional<std::string> boundary;
    bool ok = each_param(content_type, [&](const std::string& key, std::string v) {
        // The first boundary wins, whereas a repeated name or filename in a part's disposition
        // takes the last value.
        if (key == "boundary" && !boundary) boundary = std::move(v);
    });
    if (!ok || !boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
    // Only printable ASCII is accepted, space included, so control characters can't become part of
    // the delimiter.
    for (unsigned char c : *boundary) {
        if (c < 0x20 || c > 0x7e) return std::nullopt;
    }
    return boundary;
}

// The body is kept as a view, and so is the content of each part: the caller's buffer has to
// outlive the reader and the parts it gave.
MultipartReader::MultipartReader(std::string_view body, std::string_view boundary)
    : body_(body), delimiter_("--" + std::string(boundary)) {}

std::expected<std::optional<FormPart>, FormFailure> MultipartReader::next() {
    if (done_) return std::nullopt;
    // Setting `done_` makes the failure visible once: a further call reports a normal end, so
    // callers must stop at the first failure.
    auto fail = [this](FormFailure f) {
        done_ = true;
        return std::unexpected(f);
    };
    if (!started_) {
        // Anything before the first delimiter is a preamble.
        std::size_t at = body_.starts_with(delimiter_) ? 0 : body_.find("\r\n" + delimiter_);
        if (at == std::string_view::npos) return fail(FormFailure::Between);
        pos_ = at == 0 ? delimiter_.size() : at + 2 + delimiter_.size();
        started_ = true;
    }
    // Right after a delimiter: "--" closes the form, else the line ends.
    std::string_view rest = body_.substr(pos_);
    // Whatever follows the closing "--" is left unread.
    if (rest.starts_with("--")) {
        done_ = true;
        return std::nullopt;
    }
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with("\r\n")) return fail(FormFailure::Between);
    rest.remove_prefix(2);

    FormPart part;
    // A part without headers starts with the blank line itself. Its header length is then 0 and
    // only 2 bytes are skipped below, against 4 for the line end and blank line after real
    // headers.
    std::size_t header_end = rest.starts_with("\r\n") ? 0 : rest.find("\r\n\r\n");
    if (header_end == std::string_view::npos || header_end > kMaxPartHeaderBytes) return fail(FormFailure::Between);
    if (!parse_part_headers(rest.substr(0, header_end), part)) return fail(FormFailure::Between);
    rest.remove_prefix(header_end == 0 ? 2 : header_end + 4);

    const std::string closing = "\r\n" + delimiter_;
    // The line break before the delimiter belongs to the delimiter, not to the content. The
    // boundary text in the middle of a line is therefore plain content.
    auto end = rest.find(closing);
    if (end == std::string_view::npos) return fail(FormFailure::InPart);
    part.content = rest.substr(0, end);
    // `rest` still points into the body, so the distance between the two pointers is the offset of
    // the content; adding its length and the delimiter's puts `pos_` at the next part.
    pos_ = static_cast<std::size_t>(rest.data() - body_.data()) + end + closing.size();
    return part;
}

}  // namespace orvo::server
