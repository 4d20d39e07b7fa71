#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "plugin_tool_fixture.h"
#include "tools/plugin_tool/plugin_description.h"
#include "tools/plugin_tool/plugin_view.h"

namespace orvo::tools::plugin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReports = "---\nname: reports\ndescription: \"Monthly reports\"\n---\nUse `reports list`.\n";

// Every file and folder under `root` dated an hour back, as plugins
// installed long before the turn.
void age(const fs::path& root) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : fs::recursive_directory_iterator(root)) fs::last_write_time(e.path(), old);
    fs::last_write_time(root, old);
}

TEST(PluginViewTest, AViewIsReusedWhileNothingChanged) {
    test::PluginFolders f;
    f.add("acme", "echo\n");
    f.add_skill("acme", "acme-reports", kReports);
    age(f.tmp.path());
    PluginViewCache cache;
    const auto first = cache.get(*f.plugins);
    ASSERT_EQ(first->plugins.size(), 1u);
    EXPECT_EQ(first->plugins[0].skills.size(), 1u);
    EXPECT_EQ(cache.get(*f.plugins), first);
}

// Each change is made to aged folders after a first description, then
// the next description of the same state must show it.
TEST(PluginViewTest, TheNextDescriptionSeesEachChange) {
    struct Case {
        const char* name;
        std::function<void(test::PluginFolders&)> change;
        const char* shown;      // in the new description
        const char* not_shown;  // gone from it
    };
    const Case cases[] = {
        {"a SKILL.md edited in place",
         [](auto& f) { f.add_skill("acme", "acme-reports", "---\ndescription: \"Yearly\"\n---\n"); },
         "  - reports — Yearly\n", "Monthly reports"},
        {"a service added", [](auto& f) { f.add_skill("acme", "acme-sales", kReports); }, "  - sales — Monthly",
         nullptr},
        {"a service removed", [](auto& f) { fs::remove_all(f.tmp / "user/acme/skills/acme-reports"); },
         "Also installed: acme", "### acme"},
        {"a SKILL.md put in an empty service folder",
         [](auto& f) { f.add_skill("acme", "acme-empty", "---\ndescription: \"Now documented\"\n---\n"); },
         "  - empty — Now documented\n", nullptr},
        {"a manifest edited in place",
         [](auto& f) { f.add("acme", "echo\n", R"(,"interfaceBindings":{"ledger.bill.create":"bills create"})"); },
         "  - ledger.bill.create  (via acme)\n", nullptr},
        {"a plugin added", [](auto& f) { f.add("zeta", "echo\n"); }, "zeta", nullptr},
        {"a plugin removed", [](auto& f) { fs::remove_all(f.tmp / "user/acme"); }, "No plugins are installed yet",
         "acme"},
        {"an installed plugin added",
         [](auto& f) { f.add("beta", "echo\n", "", "installed"); }, "beta", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PluginFolders f;
        f.add("acme", "echo\n");
        f.add_skill("acme", "acme-reports", kReports);
        fs::create_directories(f.tmp / "user/acme/skills/acme-empty");
        age(f.tmp.path());
        const auto state = f.state();
        const std::string before = plugin_tool_description(state);
        ASSERT_NE(before.find("  - reports — Monthly reports\n"), std::string::npos) << before;
        c.change(f);
        const std::string after = plugin_tool_description(state);
        EXPECT_NE(after.find(c.shown), std::string::npos) << after;
        if (c.not_shown) {
            EXPECT_EQ(after.find(c.not_shown), std::string::npos) << after;
        }
    }
}

// Two writes within one tick of the file clock keep the file's time: a
// view built just after a change is built again on the next call.
TEST(PluginViewTest, AFreshlyWrittenFileIsReadAgain) {
    test::PluginFolders f;
    f.add("acme", "echo\n");
    f.add_skill("acme", "acme-reports", "---\ndescription: \"One\"\n---\n");
    const auto state = f.state();
    EXPECT_NE(plugin_tool_description(state).find("reports — One\n"), std::string::npos);
    f.add_skill("acme", "acme-reports", "---\ndescription: \"Two\"\n---\n");
    EXPECT_NE(plugin_tool_description(state).find("reports — Two\n"), std::string::npos);
}

}  // namespace
}  // namespace orvo::tools::plugin
