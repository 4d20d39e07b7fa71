#pragma once
// The fake channel plugin installed as user/chat/chat in a temporary folder:
// its runner (script in "script", standard input recorded in "stdin", its
// launches in "launches") and the reading of those files.
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "qapp/plugins/plugin_runner.h"
#include "qapp/plugins/plugin_store.h"
#include "support/temp_dir.h"

namespace orvo::agent::test_channels {

inline std::vector<std::string> lines_of(const std::filesystem::path& p) {
    std::vector<std::string> lines;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Installs the fake plugin (once) and gives its runner over `script`.
inline qapp::PluginRunner fake_channel_runner(const test::TempDir& tmp, const qapp::PluginStoreHandle& store,
                                              const std::string& script,
                                              std::vector<std::pair<std::string, std::string>> env = {}) {
    namespace fs = std::filesystem;
    const auto exe = tmp / "user" / "chat" / "chat";
    if (!fs::exists(exe)) {
        fs::create_directories(exe.parent_path());
        fs::copy_file(ORVO_FAKE_CHANNEL_PLUGIN, exe);
    }
    tmp.write("script", script);
    auto runner = qapp::plugin_runner_new("chat", exe, store);
    env.emplace_back("FAKE_CHANNEL_SCRIPT", (tmp / "script").string());
    env.emplace_back("FAKE_CHANNEL_RECORD", (tmp / "stdin").string());
    env.emplace_back("FAKE_CHANNEL_LAUNCHES", (tmp / "launches").string());
    for (auto& [k, v] : env) runner = qapp::add_runner_env(std::move(runner), k, v);
    return runner;
}

}  // namespace orvo::agent::test_channels
