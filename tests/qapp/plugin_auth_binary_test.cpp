// The real program lists, in an agent's detail, the installed plugins whose
// own status command says they are not signed in.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "plugin_fixture.h"
#include "support/eventually.h"
#include "support/orvo_process.h"

namespace orvo::qapp {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Each plugin is a folder holding plugin.json and a shell script named like the folder. The answer
// is put between single quotes in that script, so it must not contain one itself.
void add_plugin(const fs::path& plugins, const std::string& slug, const std::string& answer) {
    fs::create_directories(plugins / slug);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the program reads it. The auth text starts with a comma because it is spliced in
    // after other members. Its status command has two spaces and a tab between words, which the
    // program must split into three arguments.
    std::ofstream(plugins / slug / "plugin.json") << test_plugins::manifest(
        slug, "1.0.0",
        R"(,"auth":{"type":"oauth","label":"Sign in to )" + slug +
            R"(","description":"Needed for mail","commands":{"login":"login","status":"auth  status\t--json"}})");
    // `$*` joins the arguments with single spaces, so the test matches only if the odd spacing was
    // split away. Any other call prints nothing and exits with a failure.
    std::ofstream(plugins / slug / slug) << "#!/bin/sh\n[ \"$*\" = 'auth status --json' ] && echo '" << answer << "'\n";
    fs::permissions(plugins / slug / slug, fs::perms::owner_all);
}

TEST(PluginAuthProgram, AgentDetailListsPluginsNeedingSignIn) {
    test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    // The plugins are added while the program is running and it is not restarted, so the request
    // itself has to pick them up.
    const fs::path plugins = orvo.home() / "user" / "plugins";
    add_plugin(plugins, "mailer", R"({"authenticated":false})");
    add_plugin(plugins, "signed", R"({"authenticated":true})");
    net::HttpClient http;
    auto r = http.send(net::HttpRequest::get(orvo.base_url() + "/api/v1/agents/assistant"));
    ASSERT_TRUE(r);
    // Stops here on any other status, since the body is parsed as JSON next and parsing throws on
    // other text.
    ASSERT_EQ(r->status, 200) << r->body;
    // The whole array is compared, so the signed-in plugin must be absent. The label and
    // description come from the manifest's auth record.
    EXPECT_EQ(json::parse(r->body)["pluginsNeedingAuth"],
              json::parse(R"([{"slug":"mailer","label":"Sign in to mailer","description":"Needed for mail"}])"));
    EXPECT_TRUE(orvo.stop());
}

// The skills a plugin brings load at start-up when it is ready: at once
// without a sign-in, after the background sign-in check when its status
// command says it is signed in, never while it says it is not.
TEST(PluginAuthProgram, PluginSkillsLoadOnceThePluginIsReady) {
    test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const fs::path plugins = orvo.home() / "user" / "plugins";
    add_plugin(plugins, "mailer", R"({"authenticated":false})");
    add_plugin(plugins, "signed", R"({"authenticated":true})");
    fs::create_directories(plugins / "plain");
    // Without an auth record this plugin has no sign-in to wait for.
    std::ofstream(plugins / "plain" / "plugin.json") << test_plugins::manifest("plain", "1.0.0");
    std::ofstream(plugins / "plain" / "plain") << "#!/bin/sh\n";
    fs::permissions(plugins / "plain" / "plain", fs::perms::owner_all);
    for (const char* slug : {"mailer", "signed", "plain"}) {
        // The folder and the `name` line of SKILL.md carry the same name, for example
        // `plain-notes`, which is what the extension list is searched for.
        const std::string name = std::string(slug) + "-notes";
        fs::create_directories(plugins / slug / "skills" / name);
        std::ofstream(plugins / slug / "skills" / name / "SKILL.md")
            << "---\nname: " << name << "\ndescription: Notes of " << slug << "\n---\nSteps.\n";
    }
    // Skills load at start-up, so the restart has to come after the files are written.
    ASSERT_TRUE(orvo.restart()) << orvo.error();
    net::HttpClient http;
    // A failed request or another status counts as "not listed", so the polling below simply tries
    // again.
    auto listed = [&](const std::string& skill) {
        auto r = http.send(net::HttpRequest::get(orvo.base_url() + "/api/v1/extensions"));
        if (!r || r->status != 200) return false;
        const json body = json::parse(r->body);
        for (const auto& e : body["extensions"])
            if (e.value("name", "") == skill) return true;
        return false;
    };
    EXPECT_TRUE(test::eventually([&] { return listed("plain-notes"); })) << orvo.output();
    EXPECT_TRUE(test::eventually([&] { return listed("signed-notes"); })) << orvo.output();
    // Checked once and last: by now `signed-notes` has appeared, so the background sign-in check
    // has done work. Asked right after the restart, the skill would be missing simply because
    // nothing had loaded yet.
    EXPECT_FALSE(listed("mailer-notes"));
    EXPECT_TRUE(orvo.stop());
}

}  // namespace
}  // namespace orvo::qapp
