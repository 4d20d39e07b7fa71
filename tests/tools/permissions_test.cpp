#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "tools/domain.h"
#include "tools/permissions.h"

using namespace orvo::tools;
using nlohmann::json;

namespace {

TEST(PermissionCategories, TableAndTitles) {
    std::vector<std::string> ids;
    for (const auto& c : permission_categories()) ids.emplace_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"chat", "file", "shell", "web", "contacts", "desktop", "media", "system"}));
    EXPECT_EQ(permission_category_title("web"), "Web Access");
    EXPECT_EQ(permission_category_title("shell"), "Shell Commands");
    EXPECT_EQ(permission_category_title("contacts"), "Contacts & PIM");
    EXPECT_EQ(permission_category_title("camera"), "camera");
    EXPECT_EQ(permission_categories()[5].description, "Control mouse, keyboard, and windows");
}

TEST(ResourcePermissionCategory, Cases) {
    struct Case {
        const char* tool;
        json input;
        std::optional<std::string> expect;
    };
    const std::vector<Case> cases = {
        {"os", {{"resource", "calendar"}}, "contacts"},
        {"os", {{"resource", "reminders"}}, "contacts"},
        {"os", {{"resource", "mail"}}, "contacts"},
        {"os", {{"resource", "contacts"}}, "contacts"},
        {"os", {{"resource", "window"}}, "desktop"},
        {"os", {{"resource", "ui"}}, "desktop"},
        {"os", {{"resource", "keychain"}}, "system"},
        {"os", {{"resource", "capture"}}, "media"},
        {"os", {{"resource", "file"}, {"action", "delete"}, {"path", "/x"}}, "file"},
        {"os", json::object(), "desktop"},
        {"os", json::array(), "desktop"},
        {"os", {{"action", "exec"}}, "shell"},
        {"os", {{"action", "shell"}}, "shell"},  // the os tool routes an action naming a resource there
        {"os", {{"action", "send"}}, "contacts"},
        {"os", {{"days", nullptr}}, "contacts"},
        // File-organising calls are file access.
        {"os", {{"action", "delete"}, {"path", "/x"}}, "file"},
        {"os", {{"action", "move"}, {"path", "/x"}, {"to", "/y"}}, "file"},
        {"os", {{"action", "move"}, {"path", "/x"}}, "desktop"},  // no target: the input action "move"
        {"os", {{"action", "move"}, {"path", "/x"}, {"destination", 3}, {"to", "/y"}}, "desktop"},
        {"os", {{"action", "list"}, {"path", ""}}, "desktop"},
        {"web", json::object(), "web"},
        {"kinn", nullptr, "web"},
        {"organizer", {{"resource", "contacts"}}, "contacts"},
        {"organizer", {{"resource", "mail"}}, "contacts"},
        {"organizer", {{"resource", "notes"}}, std::nullopt},
        {"agent", {{"resource", "file"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resource_permission_category(c.tool, c.input), c.expect) << c.tool << c.input.dump();
}

TEST(OsClassifiers, FileOrganizeAndInference) {
    EXPECT_TRUE(is_file_organize_call({{"action", "trash"}, {"path", ""}}));
    EXPECT_FALSE(is_file_organize_call({{"action", "trash"}, {"path", "/x"}, {"resource", "file"}}));
    EXPECT_TRUE(is_file_organize_call({{"action", "copy"}, {"path", "/x"}, {"resource", ""}}));
    EXPECT_FALSE(is_file_organize_call({{"action", "read"}, {"path", "/x"}}));
    EXPECT_EQ(os_resource_names("playlists"), "music");
    EXPECT_EQ(os_resource_names("Read"), "");
    EXPECT_EQ(organizer_field_names({{"action", "ls"}, {"dir", "/tmp"}}), "file");
    EXPECT_EQ(organizer_field_names({{"priority", 1}}), "reminders");
    EXPECT_EQ(organizer_field_names({{"to", nullptr}}), "mail");
    EXPECT_EQ(organizer_field_names({{"phone", ""}}), "");
    EXPECT_EQ(os_call_resource({{"resource", "music"}, {"action", "exec"}}), "music");
    EXPECT_EQ(os_call_resource({{"action", "calendar"}}), "calendar");
    EXPECT_EQ(os_call_resource({{"subject", "hi"}}), "mail");
    EXPECT_EQ(os_call_resource({{"command", "ls"}}), "");
}

TEST(ResolveResourceValue, Cases) {
    const std::vector<std::string_view> accepted = {"music", "file"};
    json input = {{"resource", "file"}, {"action", "music"}};
    EXPECT_EQ(resolve_resource_value(parse_domain_input(input), input, accepted), "file");
    EXPECT_EQ(input, (json{{"resource", "file"}, {"action", "music"}}));
    input = {{"action", "music"}, {"resource", 7}};
    EXPECT_EQ(resolve_resource_value(parse_domain_input(input), input, accepted), "music");
    EXPECT_EQ(input["resource"], "music");
    input = {{"action", "play"}};
    EXPECT_EQ(resolve_resource_value(parse_domain_input(input), input, accepted), "");
    EXPECT_FALSE(input.contains("resource"));
}

TEST(ServerMode, SetAtAllCounts) {
    unsetenv("ORVO_SERVER_MODE");
    EXPECT_FALSE(is_server_mode());
    setenv("ORVO_SERVER_MODE", "", 1);
    EXPECT_TRUE(is_server_mode());
    unsetenv("ORVO_SERVER_MODE");
}

}  // namespace
