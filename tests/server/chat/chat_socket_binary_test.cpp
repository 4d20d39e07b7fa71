// The real program's interface socket: it starts with no model provider, so
// a chat ends with the runner's error text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/orvo_process.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(ChatSocketProgram, ChatWithoutProviderEndsWithItsError) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    orvo::test::WsTestClient ws(orvo.port(), "/ws");
    ASSERT_TRUE(ws.ok());
    auto welcome = ws.next_text(20s);
    ASSERT_TRUE(welcome);
    EXPECT_EQ(json::parse(*welcome), (json{{"type", "connected"}, {"version", "0.12.14"}}));
    ws.send(R"({"type":"auth"})");
    auto ok = ws.next_text(20s);
    ASSERT_TRUE(ok);
    EXPECT_EQ(json::parse(*ok), (json{{"type", "auth_ok"}}));

    ws.send(R"({"type":"chat","message_id":"m1","data":{"prompt":"Hello","session_id":"s1"}})");
    std::vector<std::string> types;
    json error;
    while (true) {
        auto t = ws.next_text(30s);
        ASSERT_TRUE(t) << "no chat_complete; got so far: " << json(types).dump();
        auto f = json::parse(*t);
        // The running runs are broadcast on a timer: that frame may come at any point.
        if (f.value("type", "") == "agent_progress") continue;
        types.push_back(f.value("type", ""));
        if (types.back() == "chat_error") error = f["data"];
        if (types.back() == "chat_complete") break;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"chat_ack", "chat_created", "chat_error", "chat_complete"}));
    EXPECT_EQ(error["error"], "No AI providers configured. Add API keys in Settings > Providers.");
    EXPECT_EQ(error["session_id"], "s1");
    ws.close();
    auto status = orvo.stop();
    ASSERT_TRUE(status);
}

}  // namespace
}  // namespace orvo::server::test
