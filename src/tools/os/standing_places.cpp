#include "tools/os/standing_places.h"

#include <array>
#include <vector>

#include "config/data_dir.h"
#include "core/hash.h"
#include "core/text.h"
#include "core/utf8.h"
#include "tools/os/path_checks.h"
#include "types/environment.h"

namespace orvo::tools::os {
namespace {

struct Place {
    std::string_view path;
    std::string_view reason;
};

constexpr std::string_view kShellStart = "a shell's start file, run by every new shell";

// Below the home folder: the folder or file and everything under it.
constexpr std::array<Place, 38> kHomePlaces = {{
    {".config/autostart", "login autostart entries"},
    {".config/systemd", "systemd user units"},
    {".local/share/systemd", "systemd user units"},
    {".config/environment.d", "the login session's environment"},
    {".pam_environment", "the login session's environment"},
    {".local/share/applications", "desktop entries"},
    {".local/share/dbus-1", "D-Bus services started on demand"},
    {".local/bin", "programs on the PATH"},
    {"bin", "programs on the PATH"},
    {".gitconfig", "git configuration, which names programs git runs"},
    {".config/git", "git configuration, which names programs git runs"},
    {".bashrc", kShellStart},
    {".bash_profile", kShellStart},
    {".bash_login", kShellStart},
    {".bash_logout", kShellStart},
    {".bash_aliases", kShellStart},
    {".profile", kShellStart},
    {".zshrc", kShellStart},
    {".zshenv", kShellStart},
    {".zprofile", kShellStart},
    {".zlogin", kShellStart},
    {".zlogout", kShellStart},
    {".config/zsh", kShellStart},
    {".config/fish", kShellStart},
    {".config/nushell", kShellStart},
    {".config/powershell", kShellStart},
    {".config/elvish", kShellStart},
    {".cshrc", kShellStart},
    {".tcshrc", kShellStart},
    {".login", kShellStart},
    {".logout", kShellStart},
    {".kshrc", kShellStart},
    {".mkshrc", kShellStart},
    {".xprofile", "the graphical session's start files"},
    {".xinitrc", "the graphical session's start files"},
    {".xsession", "the graphical session's start files"},
    {".xsessionrc", "the graphical session's start files"},
    {".config/plasma-workspace", "the graphical session's start files"},
}};

// Absolute places of the system.
constexpr std::array<Place, 2> kSystemPlaces = {{
    {"/var/spool/cron", "cron tables"},
    {"/etc", "system configuration, cron tables and services"},
}};

// File names that are instructions wherever they lie: an installed copy of
// the folder would be followed.
constexpr std::array<Place, 5> kInstructionNames = {{
    {"heartbeat.md", "the program's own instructions (a heartbeat file), which scheduled runs follow"},
    {"agent.md", "the program's own instructions (an agent's definition with its soul and rules)"},
    {"skill.md", "the program's own instructions (a skill)"},
    {".orvo.md", "the program's own instructions (a workspace context file), which the runs in its folder follow"},
    {"orvo.md", "the program's own instructions (a workspace context file), which the runs in its folder follow"},
}};

constexpr std::string_view kDataDirReason =
    "the program's own instructions and settings (HEARTBEAT.md, agents, skills, plugins, settings)";

bool at_or_under(std::string_view path, std::string_view base) {
    if (base.empty() || base == "/") return false;
    if (path.size() < base.size() || path.substr(0, base.size()) != base) return false;
    return path.size() == base.size() || path[base.size()] == '/';
}

std::string_view parent_of(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

// The absolute form of a base folder and, when it differs, its linked form.
std::vector<std::string> base_forms(const std::string& base) {
    std::vector<std::string> out;
    auto abs = lexical_absolute(base);
    if (!abs) return out;
    out.push_back(*abs);
    if (auto linked = linked_form(*abs); linked && *linked != *abs) out.push_back(core::to_utf8_lossy(*linked));
    return out;
}

// The forms a path is judged by: as written (made absolute) and linked.
std::vector<std::string> path_forms(std::string_view path) {
    return base_forms(expand_path_text(path));
}

std::optional<std::string> reason_of(const std::string& p) {
    std::size_t start = 0;
    while (start < p.size()) {
        std::size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        const std::string_view part(p.data() + start, end - start);
        if (part == ".git") return std::string("a git repository's hooks and configuration, which git runs");
        if (part == ".envrc") return std::string("a folder's start file, run on entering it");
        start = end + 1;
    }
    const std::string name = core::ascii_lowercase(p.substr(p.rfind('/') + 1));
    for (const auto& n : kInstructionNames) {
        if (name == n.path) return std::string(n.reason);
    }
    for (const auto& s : kSystemPlaces) {
        if (at_or_under(p, s.path)) return std::string(s.reason);
    }
    if (auto home = home_directory()) {
        for (const auto& base : base_forms(*home)) {
            const std::string prefix = base == "/" ? std::string() : base;
            for (const auto& h : kHomePlaces) {
                if (at_or_under(p, prefix + "/" + std::string(h.path))) return std::string(h.reason);
            }
        }
    }
    if (auto data = config::resolve_data_dir()) {
        for (const auto& base : base_forms(core::to_utf8_lossy(data->string()))) {
            if (at_or_under(p, base) && !at_or_under(p, base + "/files")) return std::string(kDataDirReason);
        }
    }
    // A program put straight into a folder of the PATH (or the folder itself).
    if (auto path_var = types::env_raw("PATH")) {
        const std::string_view list(*path_var);
        std::size_t from = 0;
        while (from <= list.size()) {
            std::size_t to = list.find(':', from);
            if (to == std::string_view::npos) to = list.size();
            const std::string entry(list.substr(from, to - from));
            from = to + 1;
            if (entry.empty() || entry.front() != '/') continue;
            for (const auto& dir : base_forms(entry)) {
                if (p == dir || parent_of(p) == dir) return std::string("a folder on the PATH, whose programs run by name");
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> standing_place_reason(std::string_view path) {
    for (const auto& form : path_forms(path)) {
        if (auto reason = reason_of(form)) return reason;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> conversation_work_folder(std::string_view session_key) {
    if (session_key.empty()) return std::nullopt;
    auto data = config::resolve_data_dir();
    if (!data) return std::nullopt;
    std::string name;
    for (char c : session_key) {
        if (name.size() >= 64) break;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        name.push_back(plain ? c : '_');
    }
    while (!name.empty() && name.front() == '.') name.front() = '_';
    name += "-" + core::sha256_hex(session_key).substr(0, 16);
    return *data / "files" / "conversations" / name;
}

bool path_inside_folder(std::string_view path, const std::filesystem::path& folder) {
    const auto inside = path_forms(path);
    const auto bases = base_forms(core::to_utf8_lossy(folder.string()));
    if (inside.empty() || bases.empty()) return false;
    // Every form of the path must lie in one of the folder's forms.
    for (const auto& form : inside) {
        bool found = false;
        for (const auto& base : bases) found = found || at_or_under(form, base);
        if (!found) return false;
    }
    return true;
}

}  // namespace orvo::tools::os
