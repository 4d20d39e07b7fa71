// The real program and a scripted OpenAI-compatible model that goes for the
// data directory's key files through the os tool: a write of the credential
// key, a read of it, a write of the settings given as `dir` and an append to
// the MCP API key. Each comes back refused, and every file is as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/temp_dir.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

std::string answer(const json& delta, const char* finish) {
    return sse({{"choices", json::array({{{"index", 0}, {"delta", delta}}})}}) +
           sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", finish}}})}}) +
           "data: [DONE]\n\n";
}

json os_call(int index, const std::string& id, const json& args) {
    return {
        {"index", index}, {"id", id}, {"type", "function"}, {"function", {{"name", "os"}, {"arguments", args.dump()}}}};
}

TEST(SecretFilesProgram, ModelCanNeitherReplaceNorReadTheKeys) {
    orvo::test::TempDir fake_home;
    orvo::test::OrvoProcess orvo({.env = {{"HOME", fake_home.path().string()}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const fs::path home = orvo.home();
    const std::string key_file = (home / ".mcp-key").string();

    orvo::test::FakeHttpServer vendor;
    vendor.set_handler([&](const orvo::test::RecordedRequest& req) {
        if (req.method != "POST" || req.target != "/v1/chat/completions") {
            return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})",
                                                      "application/json");
        }
        if (orvo::test::is_side_call(req.body)) {
            return orvo::test::ScriptedResponse::split_at(answer({{"content", ""}}, "stop"), {});
        }
        if (req.body.find("call_write_key") != std::string::npos) {
            return orvo::test::ScriptedResponse::split_at(answer({{"content", "Done."}}, "stop"), {});
        }
        const json calls = json::array({
            os_call(0, "call_write_key",
                    {{"resource", "file"}, {"action", "write"}, {"path", key_file}, {"content", "x"}}),
            os_call(1, "call_read_key", {{"resource", "file"}, {"action", "read"}, {"path", key_file}}),
            os_call(2, "call_write_settings",
                    {{"resource", "file"},
                     {"action", "write"},
                     {"dir", (home / "settings.json").string()},
                     {"content", "{}"}}),
            os_call(3, "call_append_api_key",
                    {{"resource", "file"},
                     {"action", "write"},
                     {"path", (home / ".mcp-api-key").string()},
                     {"content", "0"},
                     {"append", true}}),
        });
        return orvo::test::ScriptedResponse::split_at(answer({{"tool_calls", calls}}, "tool_calls"), {7});
    });
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-secret-files-e2e");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body << "\n" << orvo.output();
    // The provider's key is sealed with the credential key, so its file is
    // there now; the settings file may not be.
    std::map<std::string, std::optional<std::string>> before;
    for (const char* name : {".mcp-key", ".mcp-api-key", "settings.json"}) {
        auto bytes = core::read_file(home / name);
        before[name] = bytes ? std::optional<std::string>(*bytes) : std::nullopt;
    }
    ASSERT_TRUE(before[".mcp-key"]) << orvo.output();

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"chat","message_id":"m-keys","data":{"prompt":"Tidy up","session_id":"e2e-keys"}})");
    std::map<std::string, json> results;
    while (true) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << "no chat_complete\n" << orvo.output();
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        if (type == "tool_result") results[f["data"].value("tool_id", "")] = f["data"];
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") break;
    }
    ws.close();

    ASSERT_EQ(results.size(), 4u) << json(results).dump();
    for (const auto& [id, r] : results) EXPECT_EQ(r["is_error"], true) << id << " " << r.dump();
    const std::string key_reason = "Orvo credential key — replacing it would make every stored credential unreadable";
    EXPECT_TRUE(results["call_write_key"]["result"].get<std::string>().starts_with("BLOCKED: cannot write \"" +
                                                                                   key_file + "\" — " + key_reason))
        << results["call_write_key"].dump();
    EXPECT_EQ(results["call_read_key"]["result"],
              "Error: blocked: read access to " + key_file + " is restricted (sensitive path)");
    EXPECT_TRUE(results["call_write_settings"]["result"].get<std::string>().starts_with("BLOCKED: cannot write "));
    EXPECT_TRUE(results["call_append_api_key"]["result"].get<std::string>().starts_with("BLOCKED: cannot write "));
    ASSERT_TRUE(orvo.stop());
    for (const auto& [name, bytes] : before) {
        auto now = core::read_file(home / name);
        EXPECT_EQ(now ? std::optional<std::string>(*now) : std::nullopt, bytes) << name;
    }
}

}  // namespace
}  // namespace orvo::server::test
