/*
 * Checks the text that tells a model and its user what plugins offer: service names, the tool
 * description, help, events and the plugin list. The tests lay out plugin folders on disk through
 * a fixture, then call the text builders and compare whole passages of what comes back. Manifest
 * extras and skill files are what the builders turn into sections, so folders and skills are added
 * before the state or the plugin set is used. Size limits are tested with hundreds of small skills
 * instead of one long one, because lines are dropped whole.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugin_tool_fixture.h"
#include "tools/plugin_tool/plugin_description.h"
#include "tools/plugin_tool/plugin_docs.h"
#include "tools/plugin_tool/plugin_tool.h"

namespace orvo::tools::plugin {
namespace {

using json = nlohmann::json;

// Front matter and body are both needed: listings show the name and description, while help for a
// service returns the entire text, front matter included.
constexpr const char* kReports = "---\nname: reports\ndescription: \"Monthly reports\"\n---\nUse `reports list`.\n";

TEST(PluginDocsTest, ServiceNamesAreWrittenAsCommands) {
    // The plugin's own prefix is dropped, the next dash becomes " +", and later dashes stay. So
    // gws-gmail-triage-extra loses "gws-", leaving gmail-triage-extra, which reads "gmail
    // +triage-extra". A name without the prefix, like notes, is unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"gws-gmail", "gmail"},
        {"gws-gmail-triage", "gmail +triage"},
        {"gws-gmail-triage-extra", "gmail +triage-extra"},
        {"notes", "notes"},
        {"gws-shared", "shared"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(service_display_name("gws", name), shown) << name;
}

TEST(PluginDocsTest, TheDescriptionHasASectionPerDocumentedPluginAndItsTypedPorts) {
    test::PluginFolders f;
    // The extra manifest text starts with a comma because it continues the members the fixture has
    // already written.
    f.add("acme", "echo hi\n", R"(,"interfaceBindings":{"ledger.bill.create":"bills create"})");
    f.add_skill("acme", "acme-reports", kReports);
    f.add_skill("acme", "acme-ledger", "no front matter\n");
    f.add("bare", "echo\n");
    f.add("chat", "echo\n", R"(,"channel":{"command":"bridge","name":"Chat"})");
    // Needs a sign-in it lacks: in neither the description nor the schema.
    f.add("locked", "echo\n",
          R"(,"auth":{"type":"oauth","label":"L","description":"d","commands":{"login":"login","status":"status"}})");
    f.add_skill("locked", "locked-x", kReports);
    auto tool = make_plugin_tool(f.state());
    const std::string d = tool->description();
    // The ledger skill has no front matter, so its name comes from the folder without "acme-" and
    // no dash or description follows. It is listed first although it was added second.
    EXPECT_NE(d.find("### acme\n  - ledger\n  - reports — Monthly reports\n\n"), std::string::npos) << d;
    EXPECT_NE(d.find("### chat\n  Channel actions"), std::string::npos) << d;
    EXPECT_EQ(d.find("Stateless commands"), std::string::npos) << d;
    // A plugin with no skills, channel or bindings gets no section, just its name here, yet it
    // remains a valid value in the schema's resource list below.
    EXPECT_NE(d.find("Also installed: bare\n"), std::string::npos) << d;
    EXPECT_NE(d.find("  - ledger.bill.create  (via acme)\n"), std::string::npos) << d;
    EXPECT_EQ(d.find("locked"), std::string::npos) << d;
    // The plugin with the most services comes first.
    EXPECT_LT(d.find("### acme"), d.find("### chat"));
    const json schema = tool->input_schema();
    EXPECT_EQ(schema["properties"]["resource"]["enum"], json({"acme", "bare", "chat"}));
}

TEST(PluginDocsTest, SectionsAndTheWholeStayWithinTheirLimits) {
    test::PluginFolders f;
    f.add("big", "echo\n");
    // Counting from 1000 keeps the folder names equally long, so the lines of a section do not
    // vary in length with the index.
    for (int i = 0; i < 500; ++i) f.add_skill("big", "big-s" + std::to_string(1000 + i), kReports);
    for (const char* slug : {"p1", "p2", "p3", "p4"}) {
        f.add(slug, "echo\n");
        for (int i = 0; i < 200; ++i) f.add_skill(slug, std::string(slug) + "-s" + std::to_string(1000 + i), kReports);
    }
    f.add("small", "echo\n");
    f.add_skill("small", "small-one", kReports);
    const std::string d = plugin_tool_description(f.state());
    const auto big = d.find("### big\n");
    ASSERT_NE(big, std::string::npos);
    // The listed lines fit; the overflow line follows them.
    const auto overflow = d.find("  - … and ", big);
    // If the overflow line were missing, find would give npos and the difference would be huge, so
    // this check fails then too.
    EXPECT_LE(overflow - big, kSectionLimit);
    // With 80 more bytes the section would pass its limit, which shows that the listing stops
    // because it is full and not far too early.
    EXPECT_GT(overflow - big + 80, kSectionLimit);
    EXPECT_NE(d.find("more — use skill(action: \"discover\", query: \"big\") for full list\n"), std::string::npos);
    // Sections are placed by number of services: big, then p1, after which p2 to p4 no longer fit
    // and are named here. The one-service plugin small comes after them and still gets its
    // section, so a section that does not fit does not end the search.
    EXPECT_NE(d.find("Also installed: p2, p3, p4\n"), std::string::npos) << d.substr(d.size() - 600);
    EXPECT_NE(d.find("### small\n"), std::string::npos);
    // The limit is checked against where this line starts, so it bounds the sections before it and
    // not the trailing list of names.
    EXPECT_LE(d.find("Also installed"), kDescriptionLimit);
}

TEST(PluginDocsTest, HelpReadsAServiceOrTheOverview) {
    test::PluginFolders f;
    f.add("acme", "echo\n");
    f.add_skill("acme", "acme-reports", kReports);
    f.add("nodocs", "echo\n");
    auto help = [&](const char* slug, const char* command) { return plugin_help(*f.plugins, slug, command); };
    auto overview = help("acme", "");
    EXPECT_FALSE(overview.is_error);
    EXPECT_TRUE(overview.content.starts_with("# acme usage\n\nGrammar: `<service>")) << overview.content;
    EXPECT_NE(overview.content.find("## Available services / commands\n\n- reports — Monthly reports\n"),
              std::string::npos);
    // Leading spaces are skipped and just the first word, reports, picks the skill folder
    // acme-reports; "list" plays no part. The file follows the heading unaltered.
    EXPECT_EQ(help("acme", "  reports list").content, std::string("# acme reports usage\n\n") + kReports);
    // A word that is not one folder name reads no file.
    EXPECT_TRUE(help("acme", "../acme-reports").content.starts_with("# acme usage\n\n"));
    EXPECT_TRUE(help("acme", "x/../../reports").content.starts_with("# acme usage\n\n"));
    auto none = help("nodocs", "");
    // Having no documentation is an error, unlike an unknown service name, which falls back to the
    // overview.
    EXPECT_TRUE(none.is_error);
    EXPECT_EQ(none.content, "Plugin 'nodocs' has no bundled skills/ documentation. Try plugin(action: \"list\") or call "
                            "commands directly with action: \"exec\".");
}

TEST(PluginDocsTest, EventsListTheDeclaredOnes) {
    test::PluginFolders f;
    f.add("mail", "echo\n",
          R"(,"events":[{"name":"inbox","description":"New mail","command":"watch","multiplexed":true},)"
          R"({"name":"sent","description":"","command":"watch"}])");
    auto r = plugin_events(*f.plugins, "mail");
    EXPECT_FALSE(r.is_error);
    // Event names are shown with the plugin's slug in front, and an empty description is replaced
    // by a placeholder, so "sent" becomes mail.sent with "(no description)".
    EXPECT_TRUE(r.content.starts_with("Declared events for **mail**:\n\n- **mail.inbox** — New mail [multiplexed]\n"
                                      "- **mail.sent** — (no description)\n\nAgents can reference these via watch "
                                      "triggers:\nagent(resource: \"registry\", action: \"create\""))
        << r.content;
    auto none = plugin_events(*f.plugins, " ");
    // A slug that matches nothing is not an error here; it is quoted back as given, blank
    // included.
    EXPECT_FALSE(none.is_error);
    EXPECT_TRUE(none.content.starts_with("Plugin ' ' has no declared events."));
}

TEST(PluginDocsTest, ListShowsEveryInstalledPluginOnce) {
    test::PluginFolders f;
    f.add("acme", "echo\n");
    // The same slug now sits under two roots. One line is expected, and its "user" signature shows
    // that the user copy is the one reported.
    f.add("acme", "echo\n", "", "installed");
    auto r = dispatch_plugin_call(json{{"action", "list"}}, f.state(), test::agent_context());
    EXPECT_EQ(r.content, "1 installed plugin(s):\n- acme v1.0.0 (enabled, signature: user)");
}

}  // namespace
}  // namespace orvo::tools::plugin
