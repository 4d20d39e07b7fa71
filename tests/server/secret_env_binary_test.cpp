// The real program started with our secret variables in its environment:
// none of them is left in its environment block (/proc/<pid>/environ) or
// reaches a command of the shell tool, while the program still uses them
// (the master key from MCP_ENCRYPTION_KEY seals and opens the stored
// provider key, ORVO_MCP_API_KEY opens the MCP endpoint).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "db/provider_queries.h"
#include "db/store.h"
#include "net/http_client.h"
#include "secrets/credential.h"
#include "support/orvo_process.h"
#include "support/os_call_model.h"
#include "support/temp_dir.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::map<std::string, std::string> kSecrets = {
    {"MCP_ENCRYPTION_KEY", "mek-from-env-4b1d9c"},  {"JWT_SECRET", "jwt-from-env-77c1e0"},
    {"ORVO_MCP_API_KEY", "mcp-from-env-0123456789abcdef"},
    {"OPENAI_API_KEY", "sk-openai-from-env-9d2"},   {"ANTHROPIC_API_KEY", "sk-ant-from-env-41f"},
    {"GEMINI_API_KEY", "gem-from-env-55e"},         {"GOOGLE_API_KEY", "goog-from-env-66d"},
    {"DEEPSEEK_API_KEY", "ds-from-env-77c"},
};

// ORVO_BOT_TOKEN seeds the OrvoAI account (a second profile, and the hosted
// models): the gateway's program test checks that it leaves the environment.
TEST(SecretEnvProgram, OurSecretsLeaveTheEnvironmentAndReachNoChildButStillWork) {
    std::map<std::string, std::string> env = kSecrets;
    env["ORVO_TEST_VISIBLE"] = "plain-visible-value";
    // No keyring: the master key comes from MCP_ENCRYPTION_KEY.
    env["DBUS_SESSION_BUS_ADDRESS"] = "";
    env["XDG_RUNTIME_DIR"] = "";
    orvo::test::OsCallProgram app({.env = env});
    ASSERT_EQ(app.error(), "");
    auto& orvo = app.orvo;

    const std::string block = orvo::test::read_file("/proc/" + std::to_string(orvo.pid()) + "/environ");
    EXPECT_NE(block.find("ORVO_TEST_VISIBLE=plain-visible-value"), std::string::npos);
    for (const auto& [name, value] : kSecrets) {
        EXPECT_EQ(block.find(value), std::string::npos) << name << " is still in the environment block";
        EXPECT_EQ(block.find(name + "="), std::string::npos) << name;
    }

    auto& ws = *app.ws;
    auto r = orvo::test::run_os_call(ws, "m-env", {{"resource", "shell"}, {"action", "exec"}, {"command", "env"}});
    const std::string seen = r.value("result", "");
    EXPECT_NE(seen.find("ORVO_TEST_VISIBLE=plain-visible-value"), std::string::npos) << r.dump();
    for (const auto& [name, value] : kSecrets) {
        EXPECT_EQ(seen.find(value), std::string::npos) << name << " reached the shell tool's command";
        EXPECT_EQ(seen.find(name + "="), std::string::npos) << name;
    }
    ws.close();
    // The stored key reached the vendor: it was sealed and opened again.
    bool bearer_seen = false;
    for (const auto& req : app.vendor.requests())
        bearer_seen |= req.headers.value_or("authorization") == "Bearer sk-e2e-secret";
    EXPECT_TRUE(bearer_seen);

    // The MCP endpoint opens with the key of ORVO_MCP_API_KEY.
    auto mcp = net::HttpRequest::post_json(orvo.base_url() + "/agent/mcp",
                                           R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    mcp.timeout = std::chrono::seconds(60);
    mcp.header("Authorization", "Bearer " + kSecrets.at("ORVO_MCP_API_KEY"));
    net::HttpClient http;
    auto listed = http.send(std::move(mcp));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, 200) << listed->body;

    // The key was sealed under the master key made from MCP_ENCRYPTION_KEY.
    ASSERT_TRUE(orvo.stop());
    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    secrets::CredentialEncryptor from_env;
    from_env.init(secrets::key_from_secret(kSecrets.at("MCP_ENCRYPTION_KEY")));
    auto profiles = db::list_auth_profiles(**store, from_env);
    ASSERT_TRUE(profiles) << profiles.error().to_string();
    ASSERT_EQ(profiles->size(), 1u);
    EXPECT_FALSE((*profiles)[0].api_key_unreadable);
    EXPECT_EQ((*profiles)[0].api_key, "sk-e2e-secret");
}

}  // namespace
}  // namespace orvo::server::test
