#include "tools/os/command_safeguard.h"

#include <array>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/env.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::tools::os {

namespace {

using nlohmann::json;

constexpr std::string_view kHardTail =
    ". This is a hard safety limit that cannot be overridden. If you need to perform this operation, do it manually "
    "in a terminal";

constexpr std::string_view kSudoText =
    "BLOCKED: sudo is not permitted. Orvo must never run commands with elevated privileges. This is a hard safety "
    "limit that cannot be overridden. If you need root access, run the command manually in a terminal";

constexpr std::string_view kSuText =
    "BLOCKED: su is not permitted. Orvo must never run commands as another user. This is a hard safety limit that "
    "cannot be overridden";

constexpr std::array<std::string_view, 10> kSudoForms = {" | sudo ", "| sudo ",   " && sudo ", "&& sudo ", " ; sudo ",
                                                         "; sudo ",  " || sudo ", "|| sudo ",  "$(sudo ",  "`sudo "};
constexpr std::array<std::string_view, 4> kSuForms = {" | su ", " && su ", " ; su ", " || su "};
constexpr std::array<std::string_view, 6> kRootDeletion = {
    "rm -rf /", "rm -fr /", "rm -rf /*", "rm -fr /*", "rm -rf --no-preserve-root /", "rm -rf --no-preserve-root /*"};

struct DiskTool {
    std::string_view word;
    std::string_view reason;
};
constexpr std::array<DiskTool, 5> kDiskTools = {{
    {"mkfs", "cannot format filesystems"},
    {"fdisk", "cannot modify disk partition tables"},
    {"gdisk", "cannot modify GPT partition tables"},
    {"parted", "cannot modify disk partitions"},
    {"wipefs", "cannot wipe filesystem signatures"},
}};

constexpr std::array<std::string_view, 7> kInterpreters = {"sh", "bash", "dash", "zsh", "ksh", "source", "."};

constexpr std::size_t kMaxScriptBytes = 1'000'000;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string hard_refusal(std::string_view reason) {
    std::string out = "BLOCKED: ";
    out += reason;
    out += kHardTail;
    return out;
}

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
            const std::string_view target = t.substr(at + arrow.size() - 5);  // from "/dev/" on
            if (!target.starts_with("/dev/null") && !target.starts_with("/dev/stdout") &&
                !target.starts_with("/dev/stderr"))
                return true;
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

// The script's text when it is a regular file of at most the limit in UTF-8.
std::optional<std::string> read_script(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string text;
        char buf[65536];
        bool ok = true;
        while (text.size() <= kMaxScriptBytes) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        if (ok && text.size() <= kMaxScriptBytes && core::is_valid_utf8(text)) out = std::move(text);
    }
    ::close(fd);
    return out;
}

// "~" alone or a leading "~/" becomes HOME, as the shell expands it.
std::string expand_tilde(std::string_view word) {
    if (word != "~" && !word.starts_with("~/")) return std::string(word);
    auto home = core::env::get("HOME");
    if (!home) return std::string(word);
    return *home + std::string(word.substr(1));
}

std::string resolve_script_path(std::string_view word, const json& input) {
    std::string path = expand_tilde(word);
    if (!path.empty() && path.front() == '/') return path;
    std::string base;
    if (auto it = input.find("cwd"); it != input.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        base = it->get<std::string>();
    else {
        std::error_code ec;
        base = std::filesystem::current_path(ec).string();
    }
    if (base.empty()) return path;
    if (base.back() != '/') base += '/';
    return base + path;
}

std::optional<std::string> judge(std::string_view t) {
    if (fires_sudo(t)) return std::string(kSudoText);
    if (fires_su(t)) return std::string(kSuText);
    if (fires_root_deletion(t))
        return hard_refusal("cannot delete root filesystem — this would destroy the operating system");
    if (fires_dd(t)) return hard_refusal("cannot write to block devices with dd — this could destroy disk data");
    for (const auto& tool : kDiskTools) {
        if (t.starts_with(tool.word)) return hard_refusal(tool.reason);
        std::string spaced = " ";
        spaced += tool.word;
        if (contains(t, spaced)) return hard_refusal(tool.reason);
    }
    if (contains(t, ":(){ :|:& };:")) return hard_refusal("fork bomb detected — this would crash the system");
    if (fires_device_redirection(t))
        return hard_refusal("cannot write to device files — this could damage hardware or corrupt data");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> check_destructive_command(std::string_view text) {
    const std::string lowered = core::lowercase_unicode(text);
    if (auto refusal = judge(lowered)) return refusal;
    // A line break separates commands as ";" does: each line is judged on
    // its own as well, so "sudo" opening the third line of a script counts.
    std::string_view rest = lowered;
    if (rest.find('\n') == std::string_view::npos) return std::nullopt;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = core::trim_unicode(rest.substr(0, nl));
        if (!line.empty()) {
            if (auto refusal = judge(line)) return refusal;
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return std::nullopt;
}

std::optional<std::string> check_command_safeguard(const json& input) {
    if (!input.is_object()) return std::nullopt;
    auto it = input.find("command");
    if (it == input.end() || !it->is_string()) return std::nullopt;
    const std::string& raw = it->get_ref<const std::string&>();
    if (raw.empty()) return std::nullopt;
    const std::string_view command = core::trim_unicode(raw);
    if (auto refusal = check_destructive_command(command)) return refusal;
    const std::string_view word = script_word(command);
    if (word.empty()) return std::nullopt;
    auto script = read_script(resolve_script_path(word, input));
    if (!script) return std::nullopt;
    if (auto refusal = check_destructive_command(*script)) {
        *refusal += " (found inside the script ";
        *refusal += word;
        *refusal += ")";
        return refusal;
    }
    return std::nullopt;
}

}  // namespace orvo::tools::os
