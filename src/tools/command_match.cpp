#include "tools/command_match.h"

#include <algorithm>

#include "core/text.h"
#include "tools/operations.h"
#include "tools/os/path_checks.h"
#include "tools/os/shell_words.h"

namespace orvo::tools {

namespace {

// True when `outer` (absolute) is `inner` or one of its ancestors.
bool holds(std::string_view outer, std::string_view inner) {
    if (outer == "/") return true;
    return inner == outer || (inner.starts_with(outer) && inner[outer.size()] == '/');
}

// Whether a command reads, or searches through, a credential or shell
// start-up file (the file tools' sensitive paths): a grant never covers
// that, whatever program it names. A word that does not split counts as such.
bool reaches_sensitive_path(std::string_view command, std::string_view cwd) {
    const auto words = os::split_shell_words(command);
    if (!words || words->empty()) return true;
    auto path_of = [&](std::string_view word) {
        std::string path(word);
        if (!cwd.empty() && !word.starts_with("/") && !word.starts_with("~")) path = std::string(cwd) + "/" + path;
        return path;
    };
    const std::string& program = words->front();
    const std::string base = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
    bool recursive = false;
    std::vector<std::string> operands;
    for (std::size_t i = 1; i < words->size(); ++i) {
        std::string_view word = (*words)[i];
        if (word.starts_with("-")) {
            if (word == "--recursive" || word == "--dereference-recursive" ||
                (!word.starts_with("--") && word.find_first_of("rR") != std::string_view::npos))
                recursive = true;
            const auto eq = word.find('=');
            if (eq == std::string_view::npos) continue;
            word.remove_prefix(eq + 1);
        }
        if (word.empty()) continue;
        if (os::check_sensitive_path(path_of(word), "read")) return true;
        operands.emplace_back(word);
    }
    // A recursive search of the home folder, an ancestor of it, or of /etc
    // goes through the credentials in them.
    if (!recursive || (base != "grep" && base != "egrep" && base != "fgrep" && base != "rgrep" && base != "diff"))
        return false;
    if (operands.size() <= 1) operands.emplace_back(cwd.empty() ? "." : std::string(cwd));
    const auto home = os::home_directory();
    const auto home_abs = home ? os::lexical_absolute(*home) : std::nullopt;
    for (const auto& operand : operands) {
        const auto abs = os::lexical_absolute(os::expand_path_text(path_of(operand)));
        if (!abs) return true;
        if (holds(*abs, "/etc") || (home_abs && holds(*abs, *home_abs))) return true;
    }
    return false;
}

}  // namespace

bool command_reaches_sensitive_path(std::string_view command, std::string_view cwd) {
    return reaches_sensitive_path(core::trim_unicode(command), cwd);
}

bool is_command_approved(std::span<const std::string> approved, std::string_view command, std::string_view cwd) {
    const std::string_view trimmed = core::trim_unicode(command);
    if (!is_simple_command(trimmed)) return false;
    if (reaches_sensitive_path(trimmed, cwd)) return false;
    auto listed = [&](std::string_view text) { return std::ranges::find(approved, text) != approved.end(); };
    if (listed(trimmed)) return true;
    const auto words = core::split_unicode_whitespace(trimmed);
    if (words.empty()) return false;
    std::string joined;
    for (auto w : words) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(w);
    }
    if (listed(joined)) return true;
    // A prefix covers the command only when it is a program pattern: an
    // entry remembered for one exact command ("rm build") must not cover
    // that command with more arguments ("rm build /").
    auto prefix_pattern = [&](const std::string& prefix) {
        if (!listed(prefix)) return false;
        auto p = command_approval_prefix(prefix);
        return p && !p->exact && p->pattern == prefix;
    };
    if (prefix_pattern(std::string(words[0]))) return true;
    return words.size() >= 2 && prefix_pattern(std::string(words[0]) + " " + std::string(words[1]));
}

}  // namespace orvo::tools
