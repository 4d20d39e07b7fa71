#include "tools/os/shell_words.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace orvo::tools::os {

namespace {

// Deeper nesting of substitutions and subshells is not read (the text is
// then incomplete).
constexpr int kMaxDepth = 32;

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_operator(char c) {
    return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}

void append_var(ShellWord& w, std::string_view name) {
    w.text += kVarOpen;
    w.text += name;
    w.text += kVarClose;
    w.vars.emplace_back(name);
}

struct PendingHeredoc {
    std::string delimiter;
    bool strip_tabs = false;
    std::size_t command = SIZE_MAX;  // its command's index once listed
};

class Parser {
public:
    Parser(std::string_view text, bool operators) : s_(text), ops_(operators) {}

    ParsedShell parse() {
        parse_list('\0');
        return ParsedShell{std::move(out_), !failed_};
    }

    std::optional<std::vector<std::string>> words() {
        std::vector<std::string> out;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (is_blank(c) || c == '\n') {
                ++i_;
            } else if (c == '#') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else {
                ShellWord w;
                read_word(w, '\0');
                if (failed_) return std::nullopt;
                out.push_back(std::move(w.text));
            }
        }
        return out;
    }

private:
    bool at(std::string_view token) const { return s_.substr(i_).starts_with(token); }

    // One word from i_ on; false when nothing of a word was there.
    bool read_word(ShellWord& w, char stop) {
        bool any = false;
        w.begin = i_;
        while (i_ < s_.size() && !failed_) {
            const char c = s_[i_];
            if (is_blank(c) || c == '\n') break;
            if (ops_ && (is_operator(c) || (stop == '`' && c == '`'))) break;
            any = true;
            if (c == '\\') {
                if (i_ + 1 >= s_.size()) {
                    failed_ = true;
                    break;
                }
                if (s_[i_ + 1] != '\n') w.text += s_[i_ + 1];
                i_ += 2;
            } else if (c == '\'') {
                const auto close = s_.find('\'', i_ + 1);
                if (close == std::string_view::npos) {
                    failed_ = true;
                    break;
                }
                w.text.append(s_.substr(i_ + 1, close - i_ - 1));
                i_ = close + 1;
            } else if (c == '"') {
                read_double_quoted(w);
            } else {
                read_char(w, false);
            }
        }
        w.end = i_;
        // A marker byte that the text itself holds ($'\x01', a raw byte)
        // would be read back as a variable: such a word's value is not
        // known.
        if (!w.opaque && !w.vars.empty() &&
            static_cast<std::size_t>(std::count(w.text.begin(), w.text.end(), kVarOpen) +
                                     std::count(w.text.begin(), w.text.end(), kVarClose)) != 2 * w.vars.size())
            w.opaque = true;
        return any;
    }

    // `...`: its commands are listed; the word's value is not known.
    void read_backquoted(ShellWord& w) {
        ++i_;
        nested('`');
        w.opaque = true;
        w.text += "``";
    }

    void read_double_quoted(ShellWord& w) {
        ++i_;
        while (i_ < s_.size() && !failed_) {
            const char c = s_[i_];
            if (c == '"') {
                ++i_;
                return;
            }
            if (c == '\\' && i_ + 1 < s_.size() &&
                (s_[i_ + 1] == '"' || s_[i_ + 1] == '\\' || s_[i_ + 1] == '$' || s_[i_ + 1] == '`' ||
                 s_[i_ + 1] == '\n')) {
                if (s_[i_ + 1] != '\n') w.text += s_[i_ + 1];
                i_ += 2;
            } else {
                read_char(w, true);
            }
        }
        failed_ = true;
    }

    // A character outside single quotes: an expansion ($..., `...`; inside
    // double quotes $'...' and $"..." are not special) or itself.
    void read_char(ShellWord& w, bool in_double_quotes) {
        const char c = s_[i_];
        const bool quote_follows = i_ + 1 < s_.size() && (s_[i_ + 1] == '\'' || s_[i_ + 1] == '"');
        if (ops_ && c == '$' && !(in_double_quotes && quote_follows)) {
            read_dollar(w);
        } else if (ops_ && c == '`') {
            read_backquoted(w);
        } else {
            w.text += c;
            ++i_;
        }
    }

    // $name, ${...}, $(...), $((...)), $'...', $"..." and the special
    // parameters; a lone "$" is itself.
    void read_dollar(ShellWord& w) {
        const std::size_t start = i_;
        if (at("$((")) {
            int open = 0;
            for (i_ += 1; i_ < s_.size(); ++i_) {
                if (s_[i_] == '(') ++open;
                if (s_[i_] == ')' && --open == 0) break;
            }
            if (i_ >= s_.size()) {
                failed_ = true;
                return;
            }
            ++i_;
            w.opaque = true;
            w.text.append(s_.substr(start, i_ - start));
            return;
        }
        if (at("$(")) {
            i_ += 2;
            nested(')');
            w.opaque = true;
            w.text += "$()";
            return;
        }
        if (at("${")) {
            const auto close = s_.find('}', i_ + 2);
            if (close == std::string_view::npos) {
                failed_ = true;
                return;
            }
            const std::string_view inner = s_.substr(i_ + 2, close - i_ - 2);
            bool plain = !inner.empty() && is_name_start(inner.front());
            for (char ch : inner) plain = plain && is_name_char(ch);
            if (plain) {
                append_var(w, inner);
            } else {
                w.opaque = true;
                w.text.append(s_.substr(i_, close + 1 - i_));
            }
            i_ = close + 1;
            return;
        }
        if (at("$'")) {
            i_ += 2;
            read_ansi_c(w);
            return;
        }
        if (at("$\"")) {
            ++i_;
            read_double_quoted(w);
            return;
        }
        if (i_ + 1 < s_.size() && is_name_start(s_[i_ + 1])) {
            std::size_t end = i_ + 1;
            while (end < s_.size() && is_name_char(s_[end])) ++end;
            append_var(w, s_.substr(i_ + 1, end - i_ - 1));
            i_ = end;
            return;
        }
        if (i_ + 1 < s_.size() && std::string_view("0123456789@*#?$!-").find(s_[i_ + 1]) != std::string_view::npos) {
            w.opaque = true;
            w.text.append(s_.substr(i_, 2));
            i_ += 2;
            return;
        }
        w.text += '$';
        ++i_;
    }

    // The body of $'...' with its backslash escapes decoded.
    void read_ansi_c(ShellWord& w) {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\'') {
                ++i_;
                return;
            }
            if (c != '\\' || i_ + 1 >= s_.size()) {
                w.text += c;
                ++i_;
                continue;
            }
            const char e = s_[i_ + 1];
            i_ += 2;
            auto digits = [&](int base, int most) {
                int value = 0;
                int n = 0;
                while (n < most && i_ < s_.size()) {
                    const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[i_])));
                    int v = -1;
                    if (d >= '0' && d <= '9') v = d - '0';
                    if (base == 16 && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                    if (v < 0 || v >= base) break;
                    value = value * base + v;
                    ++i_;
                    ++n;
                }
                return value;
            };
            switch (e) {
                case 'n': w.text += '\n'; break;
                case 't': w.text += '\t'; break;
                case 'r': w.text += '\r'; break;
                case 'a': w.text += '\a'; break;
                case 'b': w.text += '\b'; break;
                case 'e':
                case 'E': w.text += '\x1b'; break;
                case 'f': w.text += '\f'; break;
                case 'v': w.text += '\v'; break;
                case 'x': w.text += static_cast<char>(digits(16, 2)); break;
                case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
                    --i_;
                    w.text += static_cast<char>(digits(8, 3));
                    break;
                default: w.text += e; break;
            }
        }
        failed_ = true;
    }

    // A list inside $(...), `...`, (...) or <(...): its commands are listed.
    void nested(char stop) {
        if (++depth_ > kMaxDepth) {
            failed_ = true;
            return;
        }
        parse_list(stop);
        --depth_;
    }

    // A redirection at i_ (any leading descriptor digits already passed).
    bool read_redirect(SimpleCommand& cur, std::vector<PendingHeredoc>& heredocs, char stop) {
        static constexpr std::string_view kOps[] = {"&>>", "<<<", "<<-", "&>", ">>", ">|", ">&", "<<", "<>", "<&",
                                                    ">",   "<"};
        for (std::string_view op : kOps) {
            if (!at(op)) continue;
            i_ += op.size();
            while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
            ShellRedirect r{std::string(op), {}};
            if (!read_word(r.target, stop)) return false;
            if (op == "<<" || op == "<<-") {
                std::string delimiter = r.target.text;
                for (auto& ch : delimiter)
                    if (ch == kVarOpen || ch == kVarClose) ch = '$';
                heredocs.push_back({std::move(delimiter), op == "<<-"});
            }
            cur.redirects.push_back(std::move(r));
            return true;
        }
        return false;
    }

    void read_heredoc_bodies(std::vector<PendingHeredoc>& heredocs) {
        for (auto& h : heredocs) {
            std::string body;
            while (i_ < s_.size()) {
                auto nl = s_.find('\n', i_);
                std::string_view line = s_.substr(i_, nl == std::string_view::npos ? std::string_view::npos : nl - i_);
                i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
                std::string_view bare = line;
                if (h.strip_tabs)
                    while (!bare.empty() && bare.front() == '\t') bare.remove_prefix(1);
                if (bare == h.delimiter) break;
                body.append(bare);
                body += '\n';
            }
            if (h.command < out_.size()) out_[h.command].heredoc = std::move(body);
        }
        heredocs.clear();
    }

    void parse_list(char stop) {
        SimpleCommand cur;
        bool piped = false;
        std::vector<PendingHeredoc> heredocs;
        auto flush = [&] {
            if (cur.words.empty() && cur.redirects.empty()) return;
            cur.reads_pipe = piped;
            for (auto& h : heredocs)
                if (h.command == SIZE_MAX) h.command = out_.size();
            out_.push_back(std::move(cur));
            cur = SimpleCommand{};
            piped = false;
        };
        while (i_ < s_.size() && !failed_) {
            const char c = s_[i_];
            if (is_blank(c)) {
                ++i_;
            } else if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
                i_ += 2;
            } else if (c == '\n') {
                flush();
                piped = false;
                ++i_;
                read_heredoc_bodies(heredocs);
            } else if (c == '#' ) {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else if (c == stop && (stop == ')' || stop == '`')) {
                flush();
                ++i_;
                return;
            } else if (c == ';' || (c == '&' && !at("&>")) || c == ')') {
                flush();
                piped = false;
                i_ += (at("&&") || at(";;")) ? 2 : 1;
            } else if (c == '|') {
                const bool either = at("||");
                flush();
                piped = !either;
                i_ += (either || at("|&")) ? 2 : 1;
            } else if (c == '(') {
                flush();
                ++i_;
                nested(')');
            } else if ((c == '<' || c == '>') && i_ + 1 < s_.size() && s_[i_ + 1] == '(') {
                i_ += 2;
                nested(')');
                cur.words.push_back(ShellWord{"/dev/fd/", {}, true, i_, i_});
            } else if (c == '<' || c == '>' || c == '&') {
                if (!read_redirect(cur, heredocs, stop)) failed_ = true;
            } else {
                // Descriptor digits right before a redirection belong to it.
                std::size_t end = i_;
                while (end < s_.size() && std::isdigit(static_cast<unsigned char>(s_[end]))) ++end;
                if (end > i_ && end < s_.size() && (s_[end] == '<' || s_[end] == '>')) {
                    i_ = end;
                    if (!read_redirect(cur, heredocs, stop)) failed_ = true;
                    continue;
                }
                ShellWord w;
                if (read_word(w, stop)) cur.words.push_back(std::move(w));
            }
        }
        flush();
        if (stop != '\0') failed_ = true;
    }

    std::string_view s_;
    bool ops_;
    std::size_t i_ = 0;
    bool failed_ = false;
    int depth_ = 0;
    std::vector<SimpleCommand> out_;
};

}  // namespace

bool is_shell_assignment(std::string_view word) {
    const auto eq = word.find('=');
    if (eq == 0 || eq == std::string_view::npos || !is_name_start(word.front())) return false;
    return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq), is_name_char);
}

ParsedShell parse_shell_commands(std::string_view text) { return Parser(text, true).parse(); }

std::optional<std::vector<std::string>> split_shell_words(std::string_view command) {
    return Parser(command, false).words();
}

}  // namespace orvo::tools::os
