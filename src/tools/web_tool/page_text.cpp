/*
 * Reduces HTML to plain text, cuts and counts text by UTF-8 characters, and reads a few facts from
 * addresses and pages by plain string search, without parsing a URL or building a document tree.
 * html_to_text runs strip_html and tidies its result; spill_long_output draws on the boundary,
 * counting and hashing helpers to shorten a long text and to name the file that keeps it whole. A
 * failed disk write becomes wording in the returned text, so callers get a usable answer either
 * way.
 */
#include "tools/web_tool/page_text.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "config/data_dir.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::tools::web {
namespace {

// The character at `i` and its length (an invalid byte: itself, length 1).
inline std::size_t char_at(std::string_view s, std::size_t i, char32_t& cp) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n = core::decode_utf8_char(s, i, cp);
    if (n == 0) {
        cp = 0xFFFD;
        return 1;
    }
    return n;
}

// Builds the result in one left-to-right pass, so inserted text is not searched again within the
// same call. `from` must not be empty: find would then match at the same position for ever.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::size_t pos = s.find(from);
    if (pos == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    std::size_t last = 0;
    while (pos != std::string::npos) {
        out.append(s, last, pos - last);
        out.append(to);
        last = pos + from.size();
        pos = s.find(from, last);
    }
    out.append(s, last, std::string::npos);
    s = std::move(out);
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

std::string strip_html(std::string_view in) {
    std::string out;
    out.reserve(in.size() / 2);
    // in_tag is tested first, then "<", then the script and style flags, so a closing tag is still
    // seen inside a script. last_blank carries over tags, which makes "a <b> c" come out as "a c"
    // with one blank.
    bool in_tag = false, in_script = false, in_style = false, last_blank = false;
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = in[i];
        if (in_tag) {
            // Skip to the closing ">" in one go; nothing inside counts.
            const void* gt = std::memchr(in.data() + i, '>', n - i);
            if (!gt) break;
            i = static_cast<std::size_t>(static_cast<const char*>(gt) - in.data()) + 1;
            in_tag = false;
            continue;
        }
        if (c == '<') {
            // The next (at most) ten characters, ASCII lower-cased.
            char p[48];
            // Ten characters of up to four bytes fill at most 40 of the 48 bytes in p. Eight are
            // needed to recognise "</script", the longest marker compared.
            std::size_t plen = 0, j = i;
            for (int k = 0; k < 10 && j < n; ++k) {
                char32_t cp;
                std::size_t len = char_at(in, j, cp);
                for (std::size_t b = 0; b < len; ++b) {
                    char ch = in[j + b];
                    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
                    p[plen++] = ch;
                }
                j += len;
            }
            std::string_view pv(p, plen);
            if (plen >= 7) {
                if (pv.starts_with("<script")) {
                    in_script = true;
                } else if (pv.starts_with("<style")) {
                    in_style = true;
                } else if (plen > 7 && pv.starts_with("</script")) {
                    in_script = false;
                } else if (pv.starts_with("</style")) {
                    in_style = false;
                }
            } else if (plen == 6 && pv == "<style") {
                in_style = true;
            }
            in_tag = true;
            ++i;
            continue;
        }
        if (in_script || in_style) {
            // Only a "<" changes anything here.
            const void* lt = std::memchr(in.data() + i, '<', n - i);
            if (!lt) break;
            i = static_cast<std::size_t>(static_cast<const char*>(lt) - in.data());
            continue;
        }
        const unsigned char uc = static_cast<unsigned char>(c);
        if (uc < 0x80) {
            if (c == ' ' || (c >= '\t' && c <= '\r')) {
                if (!last_blank) out.push_back(' ');
                last_blank = true;
            } else {
                out.push_back(c);
                last_blank = false;
            }
            ++i;
            continue;
        }
        char32_t cp;
        std::size_t len = char_at(in, i, cp);
        if (core::is_unicode_space(cp)) {
            if (!last_blank) out.push_back(' ');
            last_blank = true;
        } else {
            out.append(in.substr(i, len));
            last_blank = false;
        }
        i += len;
    }
    // Decoding waits until the tags are gone, so "&lt;b&gt;" ends as the visible text "<b>" and is
    // not taken for markup. Text without "&" skips the six passes.
    if (out.find('&') != std::string::npos) {
        replace_all(out, "&amp;", "&");
        replace_all(out, "&lt;", "<");
        replace_all(out, "&gt;", ">");
        replace_all(out, "&quot;", "\"");
        replace_all(out, "&#39;", "'");
        replace_all(out, "&nbsp;", " ");
    }
    return out;
}

std::string html_to_text(std::string_view html) {
    const std::string stripped = strip_html(html);
    std::string out;
    std::string_view rest = stripped;
    while (true) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = core::trim_unicode(line);
        if (!line.empty()) {
            if (!out.empty()) out.push_back('\n');
            out.append(line);
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return out;
}

std::vector<std::string> chunk_lines(std::string_view text, std::size_t max_bytes) {
    if (max_bytes == 0) max_bytes = 4000;
    std::vector<std::string> chunks;
    std::string current;
    auto add_piece = [&](std::string_view piece) {
        // The 1 is the line feed that would join the piece. With max_bytes 10 and 4 bytes
        // collected, a piece of 5 still fits (4 + 1 + 5 = 10), while a piece of 6 makes 11 and
        // starts a new chunk.
        if (!current.empty() && current.size() + 1 + piece.size() > max_bytes) {
            chunks.push_back(std::move(current));
            current.clear();
        } else if (!current.empty()) {
            // An empty `current` gets no line feed, so a blank line at the start of a chunk leaves
            // no trace, while one further in is kept.
            current.push_back('\n');
        }
        current.append(piece);
    };
    std::string_view rest = text;
    while (true) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line wider than a chunk is cut at character boundaries.
        while (line.size() > max_bytes) {
            std::size_t cut = core::floor_char_boundary(line, max_bytes);
            // A cut of 0 means the first character alone is wider than max_bytes, such as a
            // three-byte "€" with a limit of 2. Taking it whole, and at least one byte, keeps the
            // loop moving.
            if (cut == 0) cut = std::max<std::size_t>(1, core::utf8_char_len(line, 0));
            add_piece(line.substr(0, cut));
            line.remove_prefix(cut);
        }
        add_piece(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    if (!current.empty()) chunks.push_back(std::move(current));
    return chunks;
}

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // Reading as unsigned char keeps bytes from 0x80 up from being sign-extended into the upper
    // bits of `h`. The multiplication wraps modulo 2^64, as the hash requires.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Steps over continuation bytes, those of the form 10xxxxxx. In "é" (C3 A9) position 1 moves to 2,
// while position 0 stays. A position past the end gives the text's size.
std::size_t ceil_char_boundary(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::filesystem::path default_spill_folder() {
    auto dir = config::resolve_data_dir();
    std::filesystem::path base;
    if (dir) {
        base = *dir;
    } else {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
    }
    return base / "cache" / "web";
}

std::string spill_long_output(std::string_view text, std::optional<std::string_view> label,
                              const std::optional<std::filesystem::path>& folder) {
    if (text.size() < 15001) return std::string(text);
    const std::size_t head_end = core::floor_char_boundary(text, 9000);
    // The head end is rounded down and the tail start up, so the two cannot overlap: at 15001
    // bytes head_end is at most 9000 and tail_start at least 9001, and the subtraction below stays
    // positive.
    const std::size_t tail_start = ceil_char_boundary(text, text.size() - 6000);
    const std::string_view head = text.substr(0, head_end);
    const std::string_view tail = text.substr(tail_start);
    const std::size_t omitted = char_count(text.substr(head_end, tail_start - head_end));
    const std::size_t total_chars = char_count(text);

    const std::filesystem::path dir = folder.value_or(default_spill_folder());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    char name[32];
    // Sixteen hex digits, ".txt" and the terminator take 21 of the 32 bytes. Equal labels, or
    // equal texts when there is no label, map to the same file, which the truncating open
    // overwrites.
    std::snprintf(name, sizeof name, "%016llx.txt",
                  static_cast<unsigned long long>(fnv1a64(label ? *label : text)));
    const std::filesystem::path file = dir / name;
    std::string error;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out) {
            // An empty `error` means success further down, so a failure that leaves errno at 0
            // borrows EIO to get a message.
            error = std::error_code(errno ? errno : EIO, std::generic_category()).message();
        } else {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            // Flushing before the test brings out write errors that would otherwise stay hidden in
            // the buffer. The enclosing block then closes the file before its path is handed out.
            out.flush();
            if (!out) error = std::error_code(errno ? errno : EIO, std::generic_category()).message();
        }
    }
    std::string out(head);
    if (error.empty()) {
        const std::string path = file.string();
        out += "\n\n[... " + std::to_string(omitted) + " chars omitted — full text saved to " + path + " (" +
               std::to_string(text.size()) + " bytes, " + std::to_string(total_chars) +
               " chars); read it with os(resource:\"file\", action:\"read\", path:\"" + path +
               "\", offset/limit) ...]\n\n";
    } else {
        out += "\n\n[... " + std::to_string(omitted) + " chars omitted (" + std::to_string(text.size()) + " bytes, " +
               std::to_string(total_chars) + " chars total; spill to file failed: " + error + ") ...]\n\n";
    }
    out.append(tail);
    return out;
}

const std::string_view kLoginWallNote =
    "⚠️ AUTHENTICATION REQUIRED — This page is a login/sign-in form. You do not have credentials for this service "
    "and cannot authenticate. Do NOT attempt to fill login forms, click sign-in buttons, or interact with OAuth "
    "prompts — these actions will fail. Instead, report to the user that this task requires authentication and "
    "suggest they: (1) log in manually, (2) install a skill/plugin for this service, or (3) provide the content "
    "directly.";

std::optional<std::string> login_wall_note(std::string_view url, std::string_view page_text) {
    const std::string u = core::lowercase_unicode(url);
    const std::string t = core::lowercase_unicode(page_text);
    static constexpr std::array<std::string_view, 10> kUrl = {
        "/login", "/signin", "/sign-in", "/sign_in", "/auth/", "/sso/", "/oauth/", "/flow/login", "/accounts/login",
        "/session/new"};
    auto any = [](std::string_view hay, auto const& markers) {
        for (std::string_view m : markers) {
            if (contains(hay, m)) return true;
        }
        return false;
    };
    // Each group adds at most one point, however many of its markers occur. An address with
    // "/login" and a page with "forgot password" reach 2 and return the note; either alone stays
    // at 1. The markers are written in lower case because both inputs are lower-cased first.
    int score = 0;
    if (!u.empty() && any(u, kUrl)) ++score;
    if (any(t, std::array<std::string_view, 2>{"type=\"password\"", "type='password'"})) ++score;
    if (any(t, std::array<std::string_view, 4>{"sign in to", "log in to", "heading \"sign in", "heading \"log in"}))
        ++score;
    if (any(t, std::array<std::string_view, 2>{"sign in with", "continue with google"})) ++score;
    if (contains(t, "forgot password")) ++score;
    if (score >= 2) return std::string(kLoginWallNote);
    return std::nullopt;
}

std::string site_origin(std::string_view url) {
    auto p = url.find("://");
    if (p == std::string_view::npos) return "";
    auto slash = url.find('/', p + 3);
    return std::string(url.substr(0, slash));
}

std::optional<std::string> document_link_extension(std::string_view url) {
    auto end = url.find_first_of("?#");
    std::string_view part = url.substr(0, end);
    if (part.empty()) return std::nullopt;
    const std::string lower = core::ascii_lowercase(part);
    static constexpr std::array<std::string_view, 20> kExt = {"pdf", "doc", "docx", "ppt",  "pptx", "xls", "xlsx",
                                                              "zip", "rar", "7z",   "tar",  "gz",   "dmg", "exe",
                                                              "csv", "epub", "mp4", "mp3",  "wav",  "mov"};
    for (std::string_view e : kExt) {
        // The size test keeps the index of the preceding character valid, and the dot test rejects
        // names such as "mypdf". As the dot must stand right before the extension, at most one
        // entry can match and the order of the table does not matter.
        if (lower.size() > e.size() && lower.ends_with(e) && lower[lower.size() - e.size() - 1] == '.') {
            return std::string(e);
        }
    }
    return std::nullopt;
}

std::string encode_query_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            // A multi-byte character is encoded byte by byte, so "é" becomes "%C3%A9". A blank
            // becomes "%20", not "+".
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string cut_to_bytes(std::string_view text, std::size_t n) {
    if (text.size() <= n) return std::string(text);
    // The ellipsis comes on top of `n`: it takes three bytes in UTF-8, so with `n` at 200 a cut
    // text can reach 203 bytes.
    std::string out(text.substr(0, core::floor_char_boundary(text, n)));
    out += "…";
    return out;
}

}  // namespace orvo::tools::web
