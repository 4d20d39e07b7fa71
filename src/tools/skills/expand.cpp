/*
 * Turns a skill's raw instructions into the text a model reads. The values are gathered first,
 * from the skill, the data folder, the user profile, the plugin folders and the secret rows, and
 * then put into a copy of the content one placeholder kind after another. Missing sources do not
 * fail the call: a value falls back to a default, or its placeholder stays in the text.
 */
#include "tools/skills/expand.h"

#include <sys/utsname.h>

#include <map>

#include "config/data_dir.h"
#include "core/log.h"
#include "core/utf8.h"
#include "db/plugin_queries.h"
#include "db/profile_queries.h"
#include "tools/skills/plugin_view.h"
#include "tools/skills/resources.h"

namespace orvo::tools {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_tools::skills::expand");
    return l;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // An empty `from` would match at each position, and the loop below would never end.
    if (from.empty()) return;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues behind the inserted text, so a replacement that itself contains `from` is not
        // expanded again.
        pos += to.size();
    }
}

// The plugin "my-tool" becomes "${plugin.MY_TOOL_BIN}".
std::string plugin_var(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == '-') c = '_';
    }
    return "${plugin." + name + "_BIN}";
}

}  // namespace

std::string_view skill_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    // Static, so that uname runs once and the returned view points at a string that outlives the
    // call.
    static const std::string machine = [] {
        utsname u{};
        return ::uname(&u) == 0 ? std::string(u.machine) : std::string("unknown");
    }();
    return machine;
#endif
}

std::string expand_skill_variables(const Skill& skill, const SkillPluginView* plugins, const db::Store* store) {
    const std::string dir = skill.base_dir ? core::to_utf8_lossy(skill.base_dir->string()) : std::string();
    std::string data_dir;
    std::filesystem::path data_path;
    if (auto d = config::resolve_data_dir()) {
        data_path = *d / "appdata" / "skills" / skill.name;
        data_dir = core::to_utf8_lossy(data_path.string());
    }
    std::string user = "User";
    if (store) {
        if (auto p = db::get_user_profile(*store); p && *p && (*p)->display_name) user = *(*p)->display_name;
    }
    std::map<std::string, std::string> bins;
    if (plugins) {
        for (const auto& p : skill.plugins) {
            auto found = plugins->find_plugin_version_in_dir(plugins->user_plugins_dir(), p.name, p.version);
            if (!found) found = plugins->find_plugin_version_in_dir(plugins->plugins_dir(), p.name, p.version);
            if (found) bins[p.name] = core::to_utf8_lossy(found->string());
        }
    }
    // Holds key names, never values. A key counts as configured when the skill declares it and its
    // stored value is not empty.
    std::vector<std::string> configured;
    if (store) {
        if (auto rows = db::list_skill_secrets(*store, skill.name)) {
            for (const auto& decl : skill_secret_declarations(skill)) {
                for (const auto& [key, value] : *rows)
                    if (key == decl.key && !value.empty()) configured.push_back(decl.key);
            }
        }
    }
    std::string text = skill.content;
    if (text.find("${") == std::string::npos) return text;
    replace_all(text, "${ORVO_SKILL_DIR}", dir);
    replace_all(text, "${ORVO_USER_NAME}", user);
    replace_all(text, "${ORVO_OS}", std::string(skill_platform()));
    replace_all(text, "${ORVO_ARCH}", std::string(skill_arch()));
    // The folder is created on demand, when the instructions mention it. A failure is logged and
    // the path is put in all the same.
    if (text.find("${ORVO_DATA_DIR}") != std::string::npos) {
        if (!data_path.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(data_path, ec);
            if (ec) log().warn("failed to create skill data directory", {{"path", data_path}, {"error", ec.message()}});
        }
        replace_all(text, "${ORVO_DATA_DIR}", data_dir);
    }
    // A plugin found in neither folder has no entry in `bins`, so its placeholder stays as
    // written.
    for (const auto& [name, path] : bins) replace_all(text, plugin_var(name), path);
    for (const auto& key : configured) replace_all(text, "${secret." + key + "}", "[secret " + key + " configured]");
    return text;
}

}  // namespace orvo::tools
