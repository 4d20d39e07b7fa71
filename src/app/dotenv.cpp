/*
 * Walks from the working directory up to the root for a .env file, then feeds it line by line to a
 * parser that puts each new variable into the process environment. The environment is the only
 * state carried between lines: references are looked up there, so a line can use variables set by
 * earlier lines. A name that is already set is left alone, so the first of two lines with the same
 * key wins. The first malformed line ends the load.
 */
#include "app/dotenv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace orvo::app {

namespace fs = std::filesystem;

namespace {

// Because stat follows symbolic links, owner and mode are those of the target. Mode 0644 passes,
// 0664 does not.
bool trustworthy(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The casts matter: the ctype functions are undefined for negative char values.
bool is_name_char(char c, bool first) {
    return c == '_' || std::isalpha(static_cast<unsigned char>(c)) || (!first && std::isdigit(static_cast<unsigned char>(c)));
}

std::string lookup(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

// Expands $VAR and ${VAR}; false on an unterminated ${.
bool expand(std::string_view in, std::string& out) {
    // Inserted values are not scanned again, so a dollar sign inside a variable's value stays
    // literal.
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '\\' && i + 1 < in.size() && in[i + 1] == '$') {
            out += '$';
            ++i;
        } else if (c == '$' && i + 1 < in.size() && in[i + 1] == '{') {
            auto end = in.find('}', i + 2);
            if (end == std::string_view::npos) return false;
            out += lookup(std::string(in.substr(i + 2, end - i - 2)));
            // Leaves i on the closing brace; the loop's own increment steps past it.
            i = end;
        } else if (c == '$' && i + 1 < in.size() && is_name_char(in[i + 1], true)) {
            std::size_t j = i + 1;
            while (j < in.size() && is_name_char(in[j], false)) ++j;
            out += lookup(std::string(in.substr(i + 1, j - i - 1)));
            // With $AB/c, j stops at the slash and i goes back to B, so the slash is handled next.
            i = j - 1;
        } else {
            out += c;
        }
    }
    return true;
}

// The carriage return is stripped at the end only, which lets CRLF files parse.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// One line; false when it is malformed.
bool apply_line(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() == '#') return true;
    if (line.starts_with("export ")) line = trim(line.substr(7));
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    auto key = trim(line.substr(0, eq));
    if (key.empty() || !is_name_char(key.front(), true)) return false;
    for (char c : key) {
        if (!is_name_char(c, false)) return false;
    }
    auto raw = trim(line.substr(eq + 1));
    std::string value;
    if (!raw.empty() && (raw.front() == '\'' || raw.front() == '"')) {
        char q = raw.front();
        // The first matching quote closes the value; a backslash does not escape it.
        auto close = raw.find(q, 1);
        if (close == std::string_view::npos) return false;
        auto rest = trim(raw.substr(close + 1));
        // Only a comment may follow the closing quote.
        if (!rest.empty() && rest.front() != '#') return false;
        auto inner = raw.substr(1, close - 1);
        if (q == '\'') {
            value = inner;
        } else {
            std::string unescaped;
            // Runs before expand, so a backslash-n brought in by a variable's value is not turned
            // into a newline.
            for (std::size_t i = 0; i < inner.size(); ++i) {
                if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == 'n') {
                    unescaped += '\n';
                    ++i;
                } else {
                    unescaped += inner[i];
                }
            }
            if (!expand(unescaped, value)) return false;
        }
    } else {
        // The space is required: a#b is kept whole, while a #b gives a.
        auto hash = raw.find(" #");
        if (hash != std::string_view::npos) raw = trim(raw.substr(0, hash));
        if (!expand(raw, value)) return false;
    }
    std::string name(key);
    if (std::getenv(name.c_str()) == nullptr) ::setenv(name.c_str(), value.c_str(), 0);
    return true;
}

}  // namespace

std::optional<fs::path> find_dotenv(const fs::path& start) {
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec);
    if (ec) return std::nullopt;
    while (true) {
        auto candidate = dir / ".env";
        if (trustworthy(candidate)) return candidate;
        // At the root the parent is the path itself, which ends the climb.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

void load_dotenv_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        if (!apply_line(line)) return;
    }
}

void load_dotenv() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (ec) return;
    if (auto file = find_dotenv(cwd)) load_dotenv_file(*file);
}

}  // namespace orvo::app
