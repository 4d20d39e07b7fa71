/*
 * Finds the documentation bundled near a plugin's executable and turns it, along with the events
 * in the plugin's manifest, into Markdown answers. Help and the service list both start from
 * plugin_skills_dir; help then shows one service's SKILL.md, or shared text followed by the
 * service list. The list takes its descriptions from each SKILL.md's front matter. A file that
 * can't be read or isn't valid UTF-8 leads to a fallback text or an empty description, not to an
 * error. Events come from the manifest alone and need no skills folder.
 */
#include "tools/plugin_tool/plugin_docs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/fs.h"
#include "core/utf8.h"
#include "qapp/plugins/plugin_store.h"

namespace orvo::tools::plugin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBlank = " \t\r\n\v\f";

// The result is a view into the caller's text, so it lasts only as long as that text. All-blank
// input gives an empty view.
std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(kBlank);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

// An unreadable file and invalid UTF-8 give the same empty result, so plugin_help moves on to its
// next choice in both cases.
std::optional<std::string> read_utf8_file(const fs::path& path) {
    auto text = core::read_file(path);
    if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

// Takes the first "description:" line between the opening "---" and the next "---", indented or
// not. The line `description: "Reads mail"` gives Reads mail. Text without both markers, or
// without such a line, gives an empty string.
std::string front_matter_description(std::string_view text) {
    if (!text.starts_with("---")) return {};
    const auto close = text.find("---", 3);
    if (close == std::string_view::npos) return {};
    std::string_view matter = text.substr(3, close - 3);
    while (!matter.empty()) {
        const auto nl = matter.find('\n');
        std::string_view line = matter.substr(0, nl);
        // On the last line there is no newline; emptying the rest is what ends the loop.
        matter = nl == std::string_view::npos ? std::string_view{} : matter.substr(nl + 1);
        line = trim(line);
        if (!line.starts_with("description:")) continue;
        // 12 is the length of "description:".
        std::string_view value = trim(line.substr(12));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        return std::string(value);
    }
    return {};
}

// The first white-space-separated word.
std::string_view first_word(std::string_view s) {
    s = trim(s);
    return s.substr(0, s.find_first_of(kBlank));
}

// Keeps a word taken from the call from leading out of the skills folder. A zero byte is refused
// too, because a C path would end there and name another file.
bool is_one_component(std::string_view word) {
    return !word.empty() && word != "." && word != ".." && word.find('/') == std::string_view::npos &&
           word.find('\\') == std::string_view::npos && word.find('\0') == std::string_view::npos;
}

}  // namespace

void sort_pairs_by_name(std::vector<ServiceSkill>& pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::optional<fs::path> plugin_skills_dir(const qapp::PluginStore& store, std::string_view slug) {
    // A copy in the user folder wins over one in the installed folder.
    auto exe = qapp::find_plugin_version_in_dir(store.user_dir, slug, "*");
    if (!exe) exe = qapp::find_plugin_version_in_dir(store.installed_dir, slug, "*");
    if (!exe) return std::nullopt;
    fs::path dir = exe->parent_path();
    // For an executable /p/x/1/bin/x the folders tried are /p/x/1/bin, /p/x/1, /p/x and /p, in
    // that order.
    for (int i = 0; i < 4; ++i) {
        std::error_code ec;
        if (fs::is_directory(dir / "skills", ec)) return dir / "skills";
        // The root is its own parent, so the climb has to stop there.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
    return std::nullopt;
}

// A missing or unopenable skills folder gives an empty list, which callers can't tell from a
// folder without services.
std::vector<ServiceSkill> list_service_skills(const qapp::PluginStore& store, std::string_view slug) {
    std::vector<ServiceSkill> skills;
    auto dir = plugin_skills_dir(store, slug);
    if (!dir) return skills;
    // The folder is opened once and its entries are read relative to it:
    // this runs for every plugin at every turn.
    const int dfd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return skills;
    // On success the listing owns dfd and closedir closes it, so dfd must not be closed separately
    // and stays usable for the relative calls in the loop. On failure it is still ours to close.
    DIR* listing = ::fdopendir(dfd);
    if (!listing) {
        ::close(dfd);
        return skills;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = entry->d_type == DT_DIR;
        // Some file systems don't report an entry's type, and a link's own type says nothing of
        // its target. Both cases ask fstatat, which follows links here, so a link to a folder
        // counts as a folder.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st {};
            is_dir = ::fstatat(dfd, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (!is_dir || !core::is_valid_utf8(name)) continue;
        const std::string rel = name + "/SKILL.md";
        std::string description;
        const int fd = ::openat(dfd, rel.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            std::string text;
            char buf[8192];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
            ::close(fd);
            // Zero means the read reached the end of the file. After a read error n is negative,
            // and the partial text is dropped while the service stays listed without a
            // description.
            if (n == 0 && core::is_valid_utf8(text)) description = front_matter_description(text);
        } else {
            // A SKILL.md that does not open is listed all the same.
            struct stat st {};
            // Without following links, even a dangling SKILL.md link counts as present. Only a
            // folder with no such entry is skipped.
            if (::fstatat(dfd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        }
        skills.emplace_back(name, std::move(description));
    }
    ::closedir(listing);
    // readdir promises no order, so sorting keeps the listing the same from call to call.
    sort_pairs_by_name(skills);
    return skills;
}

// Only the first dash after the prefix is replaced: "gws-docs-a-b" becomes "docs +a-b", and
// "gws-gmail" becomes "gmail". A folder without the plugin's prefix is split in the same way.
std::string service_display_name(std::string_view slug, std::string_view name) {
    std::string prefix = std::string(slug) + "-";
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::string(name);
    return std::string(name.substr(0, dash)) + " +" + std::string(name.substr(dash + 1));
}

// Answers with one service's full text when the command's first word leads to a readable SKILL.md,
// else with the plugin's general usage. An unknown service is therefore no error; only a missing
// skills folder is.
ToolResult plugin_help(const qapp::PluginStore& store, std::string_view slug, std::string_view command) {
    const std::string s(slug);
    auto dir = plugin_skills_dir(store, slug);
    if (!dir)
        return tool_result_error("Plugin '" + s +
                                 "' has no bundled skills/ documentation. Try plugin(action: \"list\") or call "
                                 "commands directly with action: \"exec\".");
    const std::string_view service = first_word(command);
    // A word that is not one plain folder name reads nothing: the overview
    // is shown instead.
    if (is_one_component(service)) {
        // For the plugin "gws" and the command "gmail list" this reads gws-gmail/SKILL.md. The
        // joined name is checked again because the slug is part of it.
        const std::string folder = s + "-" + std::string(service);
        if (is_one_component(folder)) {
            if (auto text = read_utf8_file(*dir / folder / "SKILL.md"))
                return tool_result_ok("# " + s + " " + std::string(service) + " usage\n\n" + *text);
        }
    }
    std::string out = "# " + s + " usage\n\n";
    if (auto shared = read_utf8_file(*dir / (s + "-shared") / "SKILL.md")) {
        out += *shared + "\n\n";
    } else {
        out += "Grammar: `<service> <resource> <method> [flags]` (the first token is a service, NOT the plugin name).\n\n";
    }
    // The "-shared" folder is an ordinary sub-folder for this listing, so it appears here as
    // "shared" as well.
    const auto skills = list_service_skills(store, slug);
    if (!skills.empty()) {
        out += "## Available services / commands\n\n";
        for (const auto& [name, description] : skills) {
            out += "- " + service_display_name(slug, name);
            if (!description.empty()) out += " — " + description;
            out += "\n";
        }
        out += "\nFor a specific service's full usage: plugin(resource: \"" + s +
               "\", action: \"help\", command: \"<service>\").";
    }
    return tool_result_ok(std::move(out));
}

// A slug that isn't a plain name, an unknown plugin and a plugin without events all get the same
// successful answer, not an error.
ToolResult plugin_events(const qapp::PluginStore& store, std::string_view slug) {
    const std::string s(slug);
    auto manifest = qapp::is_plain_plugin_name(slug) ? qapp::find_plugin(store, slug) : std::nullopt;
    if (!manifest || !manifest->events || manifest->events->empty())
        return tool_result_ok("Plugin '" + s +
                              "' has no declared events. Not all plugins produce events — events are for plugins "
                              "that run long-lived watch processes outputting NDJSON.");
    std::string out = "Declared events for **" + s + "**:\n\n";
    for (const auto& e : *manifest->events) {
        out += "- **" + s + "." + e.name + "** — " + (e.description.empty() ? "(no description)" : e.description) +
               (e.multiplexed ? " [multiplexed]" : "") + "\n";
    }
    out += "\nAgents can reference these via watch triggers:\nagent(resource: \"registry\", action: \"create\", name: "
           "\"...\", automations: [\n  {\"name\": \"...\", \"plugin\": \"" +
           s + "\", \"event\": \"<event-name>\", \"steps\": [...]}])";
    return tool_result_ok(std::move(out));
}

}  // namespace orvo::tools::plugin
