/*
 * Parses the shell text into commands, picks those whose first word after any leading assignments
 * is git, and collects the options to add, each with its offset in the original string. The
 * insertions are applied only once all commands have been looked at, because the parser's offsets
 * refer to the unchanged text.
 */
#include "tools/os/git_guard.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "tools/os/shell_words.h"

namespace orvo::tools::os {

namespace {

constexpr std::string_view kAlways = " -c core.fsmonitor=false";
constexpr std::string_view kReading = " -c core.hooksPath=/dev/null --no-pager";
constexpr std::string_view kNoDiffPrograms = " --no-ext-diff --no-textconv";

constexpr std::array<std::string_view, 6> kReadOnly = {"status", "log", "diff", "show", "branch", "blame"};
constexpr std::array<std::string_view, 4> kShowsDiffs = {"log", "diff", "show", "blame"};
// Options of git itself that take the next word as their value.
constexpr std::array<std::string_view, 7> kValueOptions = {"-C",          "-c",         "--git-dir",  "--work-tree",
                                                           "--namespace", "--config-env", "--exec-path"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Compares the last path component, so /usr/bin/git counts and legit does not. An opaque word, or
// one with variables, is refused whatever its text.
bool is_git(const ShellWord& w) {
    if (w.opaque || !w.vars.empty()) return false;
    const auto slash = w.text.rfind('/');
    return (slash == std::string::npos ? std::string_view(w.text) : std::string_view(w.text).substr(slash + 1)) ==
           "git";
}

}  // namespace

std::string guard_git_commands(std::string_view command) {
    if (command.find("git") == std::string_view::npos) return std::string(command);
    const ParsedShell parsed = parse_shell_commands(command);
    std::vector<std::pair<std::size_t, std::string>> inserts;  // at offset, text
    for (const auto& cmd : parsed.commands) {
        const auto& w = cmd.words;
        std::size_t k = 0;
        while (k < w.size() && is_shell_assignment(w[k].text)) ++k;
        if (k >= w.size() || !is_git(w[k])) continue;
        // Steps over git's own options: in "git -C /repo log", -C takes two words, so sub lands on
        // log. A joined --git-dir=/repo is not in the list and counts as one word.
        std::size_t sub = k + 1;
        while (sub < w.size() && w[sub].text.starts_with("-")) sub += one_of(kValueOptions, w[sub].text) ? 2 : 1;
        std::string after_git(kAlways);
        if (sub < w.size() && one_of(kReadOnly, w[sub].text)) {
            after_git += kReading;
            if (one_of(kShowsDiffs, w[sub].text)) inserts.emplace_back(w[sub].end, std::string(kNoDiffPrograms));
        }
        inserts.emplace_back(w[k].end, std::move(after_git));
    }
    std::string out(command);
    // Going from the highest offset down keeps the lower ones valid: for "git log", the text at 7
    // goes in before the text at 3.
    std::sort(inserts.begin(), inserts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [at, text] : inserts) out.insert(at, text);
    return out;
}

}  // namespace orvo::tools::os
