// The real program with the scripted demo plugin in its user plugins
// folder: the plugin is listed, a saved setting reaches the plugin's next
// command, also after a restart (start-up fills the plugin's environment
// from the stored settings), and a removal takes the plugin away.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "net/http_client.h"
#include "support/demo_plugin.h"
#include "support/orvo_process.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

struct Program {
    orvo::test::OrvoProcess orvo;
    net::HttpClient http;

    std::string url(const std::string& path) const { return orvo.base_url() + "/api/v1" + path; }
    std::pair<int, json> send(net::HttpRequest req) {
        auto r = http.send(req);
        if (!r) return {0, nullptr};
        return {r->status, json::parse(r->body, nullptr, false)};
    }
};

TEST(PluginsProgram, ListSettingsAcrossARestartAndRemoval) {
    Program p;
    ASSERT_TRUE(p.orvo.running()) << p.orvo.error();
    const auto folder = orvo::test::install_demo_plugin(p.orvo.home() / "user" / "plugins");

    auto [status, list] = p.send(net::HttpRequest::get(p.url("/plugins")));
    ASSERT_EQ(status, 200);
    ASSERT_EQ(list["total"], 1) << list.dump();
    EXPECT_EQ(list["plugins"][0].size(), 18u);
    EXPECT_EQ(list["plugins"][0]["source"], "user");

    auto saved = p.send(net::HttpRequest::put_json(p.url("/plugins/demo/config"), R"({"API_URL":"https://saved"})"));
    ASSERT_EQ(saved.first, 200) << saved.second.dump();
    EXPECT_EQ(p.send(net::HttpRequest::get(p.url("/plugins/demo/api/env"))).second, json({{"API_URL", "https://saved"}}));

    ASSERT_TRUE(p.orvo.restart()) << p.orvo.error();
    EXPECT_EQ(p.send(net::HttpRequest::get(p.url("/plugins/demo/api/env"))).second, json({{"API_URL", "https://saved"}}));

    auto removed = p.send(net::HttpRequest::del(p.url("/plugins/demo")));
    EXPECT_EQ(removed, (std::pair<int, json>{200, {{"message", "Plugin removed"}}}));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(p.send(net::HttpRequest::get(p.url("/plugins"))).second["total"], 0);
}

}  // namespace
}  // namespace orvo::server::test
