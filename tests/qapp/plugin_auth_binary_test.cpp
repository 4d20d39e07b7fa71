// The real program lists, in an agent's detail, the installed plugins whose
// own status command says they are not signed in.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "plugin_fixture.h"
#include "support/orvo_process.h"

namespace orvo::qapp {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

void add_plugin(const fs::path& plugins, const std::string& slug, const std::string& answer) {
    fs::create_directories(plugins / slug);
    std::ofstream(plugins / slug / "plugin.json") << test_plugins::manifest(
        slug, "1.0.0",
        R"(,"auth":{"type":"oauth","label":"Sign in to )" + slug +
            R"(","description":"Needed for mail","commands":{"login":"login","status":"auth  status\t--json"}})");
    std::ofstream(plugins / slug / slug) << "#!/bin/sh\n[ \"$*\" = 'auth status --json' ] && echo '" << answer << "'\n";
    fs::permissions(plugins / slug / slug, fs::perms::owner_all);
}

TEST(PluginAuthProgram, AgentDetailListsPluginsNeedingSignIn) {
    test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const fs::path plugins = orvo.home() / "user" / "plugins";
    add_plugin(plugins, "mailer", R"({"authenticated":false})");
    add_plugin(plugins, "signed", R"({"authenticated":true})");
    net::HttpClient http;
    auto r = http.send(net::HttpRequest::get(orvo.base_url() + "/api/v1/agents/assistant"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(json::parse(r->body)["pluginsNeedingAuth"],
              json::parse(R"([{"slug":"mailer","label":"Sign in to mailer","description":"Needed for mail"}])"));
    EXPECT_TRUE(orvo.stop());
}

}  // namespace
}  // namespace orvo::qapp
