#pragma once
// Plugin folders for the plugin tool's tests: a user and an installed
// folder, flat plugins (plugin.json beside an executable named by the
// slug) written as shell scripts, and a migrated database.
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "db/store.h"
#include "qapp/plugin_fixture.h"
#include "qapp/plugins/plugin_store.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/plugin_tool/plugin_state.h"
#include "tools/tool_context.h"

namespace orvo::tools::plugin::test {

struct PluginFolders {
    orvo::test::TempDir tmp;
    std::shared_ptr<qapp::PluginStore> plugins =
        std::make_shared<qapp::PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
    std::shared_ptr<db::Store> store;

    PluginFolders() {
        std::filesystem::create_directories(tmp / "user");
        std::filesystem::create_directories(tmp / "installed");
        orvo::test::copy_migrated_db(tmp / "orvo.db");
        auto opened = db::open_store((tmp / "orvo.db").string());
        if (opened) store = *opened;
    }

    // A user plugin: `extra` members spliced into plugin.json, `script` the
    // body of its executable.
    std::filesystem::path add(const std::string& slug, const std::string& script, const std::string& extra = "",
                              const std::string& folder = "user") {
        tmp.write(folder + "/" + slug + "/plugin.json", qapp::test_plugins::manifest(slug, "1.0.0", extra));
        return qapp::test_plugins::write_exe(tmp, folder + "/" + slug + "/" + slug, "#!/bin/sh\n" + script);
    }
    void add_skill(const std::string& slug, const std::string& service, const std::string& text) {
        tmp.write("user/" + slug + "/skills/" + service + "/SKILL.md", text);
    }
    std::filesystem::path workdir(const std::string& slug) const { return tmp / "data" / "appdata" / "plugins" / slug; }

    PluginToolState state() const {
        PluginToolState s;
        s.plugins = plugins;
        s.store = store;
        return s;
    }
};

inline ToolContext agent_context(const std::string& agent = "a1") {
    ToolContext ctx = new_tool_context();
    ctx.session_key = "agent:" + agent + ":main";
    ctx.agent_id = agent;
    return ctx;
}

}  // namespace orvo::tools::plugin::test
