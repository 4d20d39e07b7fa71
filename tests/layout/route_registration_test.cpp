// A subsystem registers its own routes from its start function (through
// SubsystemRegistries), so the handler composition in
// server/api_handlers.cpp names none of its files: adding a subsystem then
// touches the start-up table and the route contract only. The folders it
// still composes are listed here, each with the reason it stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvo::layout {
namespace {

namespace fs = std::filesystem;

fs::path source_root() { return fs::path(ORVO_SOURCE_DIR) / "src"; }

// The server folders whose routes api_handlers.cpp still binds, and why.
const std::map<std::string, std::string>& composed_folders() {
    static const std::map<std::string, std::string> folders{
        {"agents", "the agents routes reach the runs, apps and workflows of the assembled state"},
        {"chat", "the chat routes read the runner's sessions"},
        {"commander", "the commander graph reads the active agents of the assembled state"},
        {"files", "the file routes read the plugin store and the cloud address"},
        {"integrations", "the integration routes reach the MCP bridge and the tools"},
        {"memory", "the memory routes read the memory embedder of the assembled state"},
        {"providers", "the provider routes rebuild the runner's provider list"},
        {"skills", "the skill routes read the skills loader and the sealed credentials"},
    };
    return folders;
}

// The folders of server/<folder>/ files that `text` includes.
std::set<std::string> included_server_folders(const std::string& text) {
    static const std::regex include(R"re(#include\s+"server/([a-z0-9_]+)/[^"]+")re");
    std::set<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), include), end; it != end; ++it) out.insert((*it)[1].str());
    return out;
}

TEST(RouteRegistration, TheHandlerCompositionNamesNoSelfRegisteringSubsystem) {
    const auto text = test::read_file(source_root() / "server/api_handlers.cpp");
    ASSERT_FALSE(text.empty());
    std::vector<std::string> named;
    for (const auto& folder : included_server_folders(text))
        if (!composed_folders().contains(folder)) named.push_back(folder);
    std::string list;
    for (const auto& n : named) list += (list.empty() ? "" : ", ") + ("server/" + n + "/");
    EXPECT_TRUE(named.empty()) << "src/server/api_handlers.cpp names " << list
                               << ": register the routes from the subsystem's start function through "
                                  "SubsystemRegistries, or list the folder here with its reason";
}

TEST(RouteRegistration, EveryComposedFolderExists) {
    for (const auto& [folder, reason] : composed_folders())
        EXPECT_TRUE(fs::is_directory(source_root() / "server" / folder)) << "src/server/" << folder << ": " << reason;
}

TEST(RouteRegistration, TheFoldersOfIncludesAreFound) {
    const auto found = included_server_folders(
        "#include \"server/voice/voice_sample.h\"\n#include \"server/app_state.h\"\n#include \"agent/runner.h\"\n"
        "#include \"server/a2ui/a2ui_handlers.h\"\n");
    EXPECT_EQ(found, (std::set<std::string>{"a2ui", "voice"}));
}

}  // namespace
}  // namespace orvo::layout
