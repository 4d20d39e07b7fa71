#include "tools/os/path_checks.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <nlohmann/json.hpp>

#include "config/data_dir.h"
#include "config/mcp_api_key.h"
#include "core/utf8.h"
#include "sandbox/secret_paths.h"
#include "secrets/credential_cipher.h"
#include "tools/permissions.h"
#include "types/environment.h"
#include "types/pathres.h"

namespace orvo::tools::os {

using nlohmann::json;

namespace {

std::vector<std::string_view> split_components(std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        if (j > i) out.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string join_absolute(const std::vector<std::string_view>& parts) {
    if (parts.empty()) return "/";
    std::string out;
    for (auto part : parts) {
        out.push_back('/');
        out.append(part);
    }
    return out;
}

std::optional<std::string> current_dir() {
    std::string buf(PATH_MAX, '\0');
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

std::optional<std::string> real_path(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string out(r);
    std::free(r);
    return out;
}

// At or under `base`, component by component (both absolute, normalised).
bool at_or_under(std::string_view path, std::string_view base) {
    if (base == "/") return !path.empty() && path.front() == '/';
    if (path.size() < base.size() || path.substr(0, base.size()) != base) return false;
    return path.size() == base.size() || path[base.size()] == '/';
}

// The forms of a path a check compares: its absolute form and, when it
// differs, its linked form.
std::vector<std::string> checked_forms(const std::string& absolute) {
    std::vector<std::string> forms{absolute};
    if (auto linked = linked_form(absolute); linked && *linked != absolute)
        forms.push_back(core::to_utf8_lossy(*linked));
    return forms;
}

// The shell start-up files, refused beside the home folder's secret stores
// (sandbox/secret_paths.h holds the one list of those).
constexpr std::array<std::string_view, 5> kStartupFiles = {".bashrc", ".bash_profile", ".zshrc", ".zprofile",
                                                           ".profile"};
constexpr std::array<std::string_view, 3> kSensitiveSystemEntries = {"/etc/shadow", "/etc/passwd", "/etc/sudoers"};

// The files of the data directory that hold the program's keys, and the
// settings with the provider keys in them: neither shown nor changed by a
// tool.
struct DataDirSecret {
    std::string_view name;
    std::string_view reason;
};
constexpr std::array<DataDirSecret, 4> kDataDirSecrets = {{
    {secrets::kCredentialKeyFile, "Orvo credential key — replacing it would make every stored credential unreadable"},
    {config::kMcpApiKeyFile, "Orvo MCP API key — the key every MCP client of this program presents"},
    {config::kExtensionSecretFile, "Orvo browser-extension secret — the key of the extension relay"},
    {config::kSettingsFile, "Orvo settings — they hold the provider API keys"},
}};

struct ProtectedPrefix {
    std::string_view path;
    std::string_view reason;
};
constexpr std::array<ProtectedPrefix, 7> kProtectedSystem = {{
    {"/System", "macOS system files (SIP-protected)"},
    {"/usr/bin", "system binaries"},
    {"/usr/sbin", "system admin binaries"},
    {"/usr/lib", "system libraries"},
    {"/bin", "core system binaries"},
    {"/sbin", "core system admin binaries"},
    {"/etc", "system configuration"},
}};
constexpr std::array<ProtectedPrefix, 6> kProtectedHome = {{
    {".ssh", "SSH keys and configuration"},
    {".gnupg", "GPG keys and configuration"},
    {".aws/credentials", "AWS credentials"},
    {".aws/config", "AWS configuration"},
    {".kube/config", "Kubernetes credentials"},
    {".docker/config.json", "Docker registry credentials"},
}};

const std::string* string_member(const json& input, const char* key) {
    if (!input.is_object()) return nullptr;
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// Normalised form of a location built from a base directory (so "a//b/"
// compares like "a/b").
std::string normalised(const std::string& p) {
    auto abs = lexical_absolute(p);
    return abs ? *abs : p;
}

// The data directory as configured and, when it differs (the setting names
// a link), as its real path; empty when it cannot be determined.
std::vector<std::string> data_dir_forms() {
    auto data_dir = config::resolve_data_dir();
    if (!data_dir) return {};
    return checked_forms(normalised(core::to_utf8_lossy(data_dir->string())));
}

}  // namespace

std::string expand_path_text(std::string_view path) { return core::to_utf8_lossy(types::expand_home(path).string()); }

std::optional<std::string> home_directory() {
    if (auto home = types::env_raw("HOME"); home && !home->empty()) return home;
    passwd pw{};
    passwd* result = nullptr;
    std::string buf(16384, '\0');
    while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == ERANGE) buf.resize(buf.size() * 2);
    if (result && result->pw_dir && *result->pw_dir) return std::string(result->pw_dir);
    return std::nullopt;
}

std::optional<std::string> lexical_absolute(std::string_view path, bool keep_dotdot) {
    if (path.empty()) return std::nullopt;
    std::string full;
    if (path.front() != '/') {
        auto cwd = current_dir();
        if (!cwd) return std::nullopt;
        full = *cwd + "/" + std::string(path);
    } else {
        full = std::string(path);
    }
    std::vector<std::string_view> parts;
    for (auto part : split_components(full)) {
        if (part == ".") continue;
        if (part == ".." && !keep_dotdot) {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    return join_absolute(parts);
}

std::optional<std::string> linked_form(std::string_view absolute_path) {
    std::string current(absolute_path);
    std::vector<std::string> rest;
    while (true) {
        if (auto real = real_path(current.empty() ? std::string("/") : current)) {
            std::string out = *real;
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
                if (out.empty() || out.back() != '/') out.push_back('/');
                out.append(*it);
            }
            return out;
        }
        auto slash = current.rfind('/');
        if (slash == std::string::npos || current == "/") return std::nullopt;
        rest.push_back(current.substr(slash + 1));
        current.resize(slash);
        if (current.empty()) current = "/";
    }
}

namespace {

// The sensitive locations, each by its name and, where that leads through
// a link, by its real path.
std::vector<std::string> sensitive_locations() {
    std::vector<std::string> locations;
    // The home and data directories by their names and, when those lead
    // through a link, by their real paths (what an opened descriptor shows).
    if (auto home = home_directory()) {
        for (const auto& base : checked_forms(normalised(*home))) {
            for (auto entry : sandbox::home_secret_entries()) locations.push_back(normalised(base + "/" + std::string(entry)));
            for (auto entry : kStartupFiles) locations.push_back(normalised(base + "/" + std::string(entry)));
        }
    }
    for (auto entry : kSensitiveSystemEntries) locations.emplace_back(entry);
    for (const auto& base : data_dir_forms()) {
        for (const auto& secret : kDataDirSecrets)
            locations.push_back(normalised(base + "/" + std::string(secret.name)));
    }
    return locations;
}

// Files a walk of the secret folders looks at, at most, and how long its
// findings are kept.
constexpr std::size_t kMaxIdentityWalk = 20000;
constexpr int kMaxIdentityDepth = 6;
constexpr auto kIdentityTtl = std::chrono::seconds(60);

using FileIdentity = std::pair<dev_t, ino_t>;

// The identities of the files with more than one name in the sensitive
// locations.
std::set<FileIdentity> linked_secret_files(const std::vector<std::string>& locations) {
    std::set<FileIdentity> out;
    std::size_t budget = kMaxIdentityWalk;
    const auto note = [&](const struct stat& st) {
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) out.emplace(st.st_dev, st.st_ino);
    };
    for (const auto& location : locations) {
        struct stat st {};
        if (::lstat(location.c_str(), &st) != 0) continue;
        note(st);
        if (!S_ISDIR(st.st_mode)) continue;
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(location, std::filesystem::directory_options::skip_permission_denied, ec),
            end;
        for (; !ec && it != end && budget > 0; it.increment(ec), --budget) {
            if (it.depth() >= kMaxIdentityDepth) it.disable_recursion_pending();
            struct stat entry {};
            if (::lstat(it->path().c_str(), &entry) == 0) note(entry);
        }
    }
    return out;
}

// Whether the file at `path` is a secret file under another name: a
// regular file with more than one name (a hard link) that is one of the
// files of the sensitive locations. The walk's findings are kept a while;
// a file whose inode changed since (a link made or renamed changes it) has
// them made again.
bool second_name_of_secret(const std::string& path, const std::vector<std::string>& locations) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode) || target.st_nlink < 2) return false;
    static std::mutex mu;
    static std::vector<std::string> cached_for;
    static std::chrono::system_clock::time_point built;
    static std::set<FileIdentity> cached;
    std::lock_guard lock(mu);
    const auto now = std::chrono::system_clock::now();
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(target.st_ctim.tv_sec) +
                                                                        std::chrono::nanoseconds(target.st_ctim.tv_nsec)));
    if (cached_for != locations || now - built > kIdentityTtl || changed + std::chrono::seconds(1) >= built) {
        cached = linked_secret_files(locations);
        cached_for = locations;
        built = now;
    }
    return cached.contains({target.st_dev, target.st_ino});
}

// Whether any of the forms of a path lies at or under a sensitive location,
// or names one of its files by another name.
bool sensitive_location(const std::vector<std::string>& forms) {
    const std::vector<std::string> locations = sensitive_locations();
    if (!forms.empty() && second_name_of_secret(forms.back(), locations)) return true;
    return std::any_of(locations.begin(), locations.end(), [&](const std::string& location) {
        return std::any_of(forms.begin(), forms.end(), [&](const std::string& f) { return at_or_under(f, location); });
    });
}

std::string sensitive_refusal(std::string_view action, std::string_view path) {
    return fmt::format("blocked: {} access to {} is restricted (sensitive path)", action, path);
}

std::string protected_refusal(std::string_view action, std::string_view path, std::string_view reason) {
    return fmt::format(
        "BLOCKED: cannot {} {} — {}. This is a hard safety limit that cannot be overridden. If you need to modify "
        "system files, do it manually in a terminal",
        action, quoted_form(path), reason);
}

}  // namespace

std::optional<std::string> check_sensitive_path(std::string_view path, std::string_view action) {
    const std::string expanded = expand_path_text(path);
    if (expanded.empty()) return std::string("invalid path: cannot make an empty path absolute");
    auto absolute = lexical_absolute(expanded);
    if (!absolute) {
        return "invalid path: " + std::system_category().message(errno) + fmt::format(" (os error {})", errno);
    }
    if (sensitive_location(checked_forms(*absolute))) return sensitive_refusal(action, path);
    return std::nullopt;
}

std::optional<std::string> opened_place_refusal(std::string_view real_path, std::string_view action,
                                                std::string_view path) {
    const std::string place = core::to_utf8_lossy(real_path);
    if (sensitive_location({place})) return "Error: " + sensitive_refusal(action, path);
    if (action == "write" || action == "edit") {
        if (auto reason = protected_path_reason(place)) return protected_refusal(action, path, *reason);
    }
    return std::nullopt;
}

bool is_sensitive_entry_name(std::string_view name) {
    auto last = [](std::string_view entry) { return entry.substr(entry.rfind('/') + 1); };
    const auto secrets = sandbox::home_secret_entries();
    return std::any_of(secrets.begin(), secrets.end(), [&](std::string_view e) { return last(e) == name; }) ||
           std::find(kStartupFiles.begin(), kStartupFiles.end(), name) != kStartupFiles.end() ||
           std::any_of(kSensitiveSystemEntries.begin(), kSensitiveSystemEntries.end(),
                       [&](std::string_view e) { return last(e) == name; }) ||
           std::any_of(kDataDirSecrets.begin(), kDataDirSecrets.end(),
                       [&](const DataDirSecret& s) { return s.name == name; });
}

std::optional<std::string> protected_path_reason(std::string_view p) {
    if (p == "/") return std::string("this is the root filesystem");
    for (const auto& row : kProtectedSystem) {
        if (p == row.path ||
            (p.size() > row.path.size() && p.substr(0, row.path.size()) == row.path && p[row.path.size()] == '/')) {
            return std::string(row.reason);
        }
    }
    auto home = home_directory();
    if (!home) return std::nullopt;
    for (const auto& base : data_dir_forms()) {
        if (at_or_under(p, normalised(base + "/data"))) {
            return std::string("Orvo database directory — deleting this would destroy all agent data");
        }
        if (at_or_under(p, normalised(base + "/appdata"))) {
            return std::string(
                "Orvo appdata directory — deleting this would destroy all artifact data (plugin databases, skill "
                "files, etc.)");
        }
        for (const auto& secret : kDataDirSecrets) {
            if (at_or_under(p, normalised(base + "/" + std::string(secret.name)))) return std::string(secret.reason);
        }
    }
    for (const auto& row : kProtectedHome) {
        if (at_or_under(p, normalised(*home + "/" + std::string(row.path)))) return std::string(row.reason);
    }
    return std::nullopt;
}

std::string effective_file_path(const json& input) {
    if (const auto* p = string_member(input, "path"); p && !p->empty()) return *p;
    if (const auto* d = string_member(input, "dir"); d && !d->empty()) return *d;
    return {};
}

std::optional<std::string> check_path_safeguard(const json& input) {
    const auto* action = string_member(input, "action");
    if (!action || (*action != "edit" && *action != "write")) return std::nullopt;
    const std::string path = effective_file_path(input);
    if (path.empty()) return std::nullopt;
    const std::string expanded = expand_path_text(path);
    auto lexical = lexical_absolute(expanded);
    if (!lexical) return std::nullopt;
    auto reason = protected_path_reason(*lexical);
    if (!reason) {
        // The real place: the whole path when it exists, else its longest
        // existing ancestor with the rest (a new file in a linked folder).
        std::optional<std::string> canonical = real_path(expanded);
        if (!canonical) canonical = linked_form(*lexical);
        if (canonical) {
            const std::string c = core::to_utf8_lossy(*canonical);
            if (c != *lexical) reason = protected_path_reason(c);
        }
    }
    if (!reason) return std::nullopt;
    return protected_refusal(*action, path, *reason);
}

std::string quoted_form(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t len = core::decode_utf8_char(text, i, cp);
        if (len == 0) {
            cp = 0xFFFD;
            len = 1;
        }
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case 0:
                out += "\\0";
                break;
            default: {
                const auto cat = u_charType(static_cast<UChar32>(cp));
                const bool unprintable = cp < 0x20 || cp == 0x7F || !u_isprint(static_cast<UChar32>(cp)) ||
                                         cat == U_LINE_SEPARATOR || cat == U_PARAGRAPH_SEPARATOR ||
                                         cat == U_FORMAT_CHAR;
                if (unprintable) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else {
                    core::append_utf8(out, cp);
                }
            }
        }
        i += len;
    }
    out += "\"";
    return out;
}

bool path_within_allowed_dirs(std::string_view path, const std::vector<std::string>& allowed) {
    for (const auto& entry : allowed) {
        if (entry.empty()) continue;
        auto d = lexical_absolute(entry);
        const std::string dir = d ? *d : entry;
        if (at_or_under(path, dir)) return true;
    }
    return false;
}

namespace {

// The lexical form must lie inside an allowed directory, and so must the
// real place it reaches (compared with the entries as written and with
// their own real places, so an allowed folder that is itself a link works).
bool inside_scope(const std::string& lexical, const std::vector<std::string>& allowed) {
    if (!path_within_allowed_dirs(lexical, allowed)) return false;
    if (lexical.empty() || lexical.front() != '/') return true;
    auto linked = linked_form(lexical);
    if (!linked || *linked == lexical) return true;
    if (path_within_allowed_dirs(*linked, allowed)) return true;
    std::vector<std::string> real_allowed;
    for (const auto& entry : allowed) {
        if (entry.empty()) continue;
        auto d = lexical_absolute(entry);
        if (!d) continue;
        if (auto l = linked_form(*d)) real_allowed.push_back(*l);
    }
    return path_within_allowed_dirs(*linked, real_allowed);
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

}  // namespace

std::optional<std::string> check_file_path_scope(const json& input, const std::vector<std::string>& allowed) {
    const auto* action = string_member(input, "action");
    static constexpr std::array<std::string_view, 5> kConfined = {"edit", "move", "copy", "delete", "write"};
    if (!action || std::find(kConfined.begin(), kConfined.end(), *action) == kConfined.end()) return std::nullopt;
    const std::string path = effective_file_path(input);
    if (path.empty()) return std::nullopt;
    auto lexical = lexical_absolute(expand_path_text(path));
    const std::string p = lexical ? *lexical : path;
    if (inside_scope(p, allowed)) return std::nullopt;
    return fmt::format(
        "BLOCKED: cannot {} {} — this agent is restricted to: {}. Ask the owner to update the allowed directories in "
        "the Configure tab.",
        *action, quoted_form(path), joined(allowed));
}

std::optional<std::string> check_shell_cwd_scope(const json& input, const std::vector<std::string>& allowed) {
    // Every shell call that names a working directory, whatever its action:
    // the shell resource runs its command in that directory.
    const auto* cwd = string_member(input, "cwd");
    if (!cwd || cwd->empty()) return std::nullopt;
    auto lexical = lexical_absolute(*cwd);
    const std::string p = lexical ? *lexical : *cwd;
    if (inside_scope(p, allowed)) return std::nullopt;
    return fmt::format("BLOCKED: cannot execute shell command in {} — this agent is restricted to: {}",
                       quoted_form(*cwd), joined(allowed));
}

std::optional<std::string> check_path_scope(std::string_view tool, const json& input,
                                            const std::vector<std::string>& allowed) {
    if (allowed.empty()) return std::nullopt;
    if (tool == "os") {
        const std::string resource = os_call_resource(input);
        if (resource == "file") return check_file_path_scope(input, allowed);
        if (resource == "shell") return check_shell_cwd_scope(input, allowed);
        return std::nullopt;
    }
    if (tool == "file" || tool == "system") return check_file_path_scope(input, allowed);
    if (tool == "shell") return check_shell_cwd_scope(input, allowed);
    return std::nullopt;
}

std::string resolve_agent_id(const json& input, std::string_view session_key) {
    (void)input;  // a model-given id never overrides the session's agent
    if (session_key.size() < 6 || session_key.substr(0, 6) != "agent:") return {};
    std::string_view rest = session_key.substr(6);
    return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace orvo::tools::os
