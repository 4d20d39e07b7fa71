#include "tools/os/command_safeguard.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "tools/os/command_refusals.h"
#include "tools/os/command_word_rules.h"

namespace orvo::tools::os {

namespace {

using nlohmann::json;

constexpr std::string_view kHardTail =
    ". This is a hard safety limit that cannot be overridden. If you need to perform this operation, do it manually "
    "in a terminal";

constexpr std::array<std::string_view, 10> kSudoForms = {" | sudo ", "| sudo ",   " && sudo ", "&& sudo ", " ; sudo ",
                                                         "; sudo ",  " || sudo ", "|| sudo ",  "$(sudo ",  "`sudo "};
constexpr std::array<std::string_view, 4> kSuForms = {" | su ", " && su ", " ; su ", " || su "};
constexpr std::array<std::string_view, 6> kRootDeletion = {
    "rm -rf /", "rm -fr /", "rm -rf /*", "rm -fr /*", "rm -rf --no-preserve-root /", "rm -rf --no-preserve-root /*"};

constexpr std::array<std::string_view, 7> kInterpreters = {"sh", "bash", "dash", "zsh", "ksh", "source", "."};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool fires_sudo(std::string_view t) {
    if (t.size() >= 5 && (t.starts_with("sudo ") || t.starts_with("sudo\t"))) return true;
    for (auto form : kSudoForms)
        if (contains(t, form)) return true;
    return false;
}

bool fires_su(std::string_view t) {
    if (t == "su") return true;
    if (t.size() > 2 && (t.starts_with("su ") || t.starts_with("su\t"))) return true;
    for (auto form : kSuForms)
        if (contains(t, form)) return true;
    return false;
}

bool fires_root_deletion(std::string_view t) {
    for (auto pattern : kRootDeletion) {
        for (auto at = t.find(pattern); at != std::string_view::npos; at = t.find(pattern, at + 1)) {
            if (pattern.back() == '*') return true;
            const std::size_t after = at + pattern.size();
            if (after == t.size()) return true;
            const char next = t[after];
            if (next == ' ' || next == '&' || next == ';' || next == '\n') return true;
        }
    }
    return false;
}

bool fires_dd(std::string_view t) {
    return contains(t, "dd ") && (contains(t, "of=/dev/") || contains(t, "of= /dev/"));
}

bool fires_device_redirection(std::string_view t) {
    for (std::string_view arrow : {std::string_view("> /dev/"), std::string_view(">/dev/")}) {
        for (auto at = t.find(arrow); at != std::string_view::npos; at = t.find(arrow, at + 1)) {
            if (!is_harmless_device(t.substr(at + arrow.size() - 5))) return true;  // from "/dev/" on
        }
    }
    return false;
}

// The script path a command runs, as written; "" when none.
std::string_view script_word(std::string_view command) {
    const auto words = core::split_unicode_whitespace(command);
    if (words.empty()) return {};
    const std::string_view first = words.front();
    if (first.starts_with("./") || first.starts_with("../") || first.starts_with("/")) return first;
    if (std::find(kInterpreters.begin(), kInterpreters.end(), first) == kInterpreters.end()) return {};
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!words[i].starts_with("-")) return words[i];
    }
    return {};
}

// The folder relative script paths are read from: the call's `cwd` when it
// is a non-empty string, else ours.
std::string script_dir_of(const json& input) {
    if (auto it = input.find("cwd"); it != input.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

std::optional<std::string> judge(std::string_view t) {
    if (fires_sudo(t)) return std::string(kSudoRefusal);
    if (fires_su(t)) return std::string(kSuRefusal);
    if (fires_root_deletion(t)) return hard_refusal(kRootDeletionReason);
    if (fires_dd(t)) return hard_refusal(kDdReason);
    for (const auto& tool : kDiskTools) {
        if (t.starts_with(tool.word)) return hard_refusal(tool.reason);
        std::string spaced = " ";
        spaced += tool.word;
        if (contains(t, spaced)) return hard_refusal(tool.reason);
    }
    if (contains(t, ":(){ :|:& };:")) return hard_refusal(kForkBombReason);
    if (fires_device_redirection(t)) return hard_refusal(kDeviceReason);
    return std::nullopt;
}

// The text rules, each line by itself, then the rules over parsed words
// (run from the working folder `start`, "" when not known).
std::optional<std::string> rule_set(std::string_view text, int depth, const std::string& start) {
    const std::string lowered = core::lowercase_unicode(text);
    if (auto refusal = judge(lowered)) return refusal;
    // A line break separates commands as ";" does: each line is judged on
    // its own as well, so "sudo" opening the third line of a script counts.
    std::string_view rest = lowered;
    while (lowered.find('\n') != std::string::npos && !rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = core::trim_unicode(rest.substr(0, nl));
        if (!line.empty()) {
            if (auto refusal = judge(line)) return refusal;
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return judge_command_words(lowered, WordRules{rule_set, true, std::nullopt, depth, start});
}

}  // namespace

std::string hard_refusal(std::string_view reason) {
    std::string out = "BLOCKED: ";
    out += reason;
    out += kHardTail;
    return out;
}

bool is_harmless_device(std::string_view path) {
    return path.starts_with("/dev/null") || path.starts_with("/dev/stdout") || path.starts_with("/dev/stderr");
}

std::optional<std::string> check_destructive_command(std::string_view text) { return rule_set(text, 0, ""); }

namespace {

// One text that the shell runs: a command, or what is written to a session.
std::optional<std::string> judge_shell_text(const std::string& raw, const json& input) {
    if (raw.empty()) return std::nullopt;
    const std::string_view command = core::trim_unicode(raw);
    // Deletions are judged from the folder the call names to run in.
    std::string start;
    if (auto it = input.find("cwd"); it != input.end() && it->is_string()) {
        const auto& cwd = it->get_ref<const std::string&>();
        if (cwd.starts_with("/")) start = cwd;
    }
    if (auto refusal = rule_set(command, 0, start)) return refusal;
    const std::string dir = script_dir_of(input);
    const std::string_view word = script_word(command);
    if (!word.empty()) {
        if (auto script = read_script_text(script_path_from(word, dir))) {
            if (auto refusal = check_destructive_command(*script)) {
                *refusal += " (found inside the script ";
                *refusal += word;
                *refusal += ")";
                return refusal;
            }
        }
    }
    // Scripts run anywhere else in the text: after a "cd", in a chain, fed
    // to a shell by "<".
    return judge_command_words(command, WordRules{rule_set, false, dir, 0, start});
}

}  // namespace

std::optional<std::string> check_command_safeguard(const json& input) {
    if (!input.is_object()) return std::nullopt;
    // The command, and the data a session write hands to a running shell:
    // each is judged as a command.
    for (const char* member : {"command", "data"}) {
        auto it = input.find(member);
        if (it == input.end() || !it->is_string()) continue;
        if (auto refusal = judge_shell_text(it->get_ref<const std::string&>(), input)) return refusal;
    }
    return std::nullopt;
}

}  // namespace orvo::tools::os
