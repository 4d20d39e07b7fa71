// The real program's keychain resource on a private bus with gnome-keyring:
// a password the model stores reaches the keyring (another client finds
// it) and nothing the program shows or logs: not the tool_start or approval
// frames, not a result, not its log; the stored tool call has it masked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include "support/orvo_process.h"
#include "support/os_call_model.h"
#include "support/private_bus.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPassword = "pw-e2e-7f3a9c";

// Every frame of one os call, approving what asks.
std::vector<json> call_frames(orvo::test::WsTestClient& ws, const std::string& id, const json& arguments) {
    orvo::test::send_os_call(ws, id, arguments);
    std::vector<json> frames;
    while (auto t = ws.next_text(90s)) {
        frames.push_back(json::parse(*t));
        orvo::test::approve_if_asked(ws, frames.back());
        if (frames.back().value("type", "") == "chat_complete") break;
    }
    return frames;
}

std::string lookup(const std::string& address) {
    const std::string cmd = "DBUS_SESSION_BUS_ADDRESS='" + address + "' secret-tool lookup service forge account me";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

TEST(KeychainProgram, ThePasswordReachesTheKeyringAndNothingElse) {
    if (auto why = orvo::test::PrivateBus::missing({"gnome-keyring-daemon", "secret-tool"})) GTEST_SKIP() << *why;
    orvo::test::PrivateBus bus;
    ASSERT_TRUE(bus.start_secret_service());
    orvo::test::OsCallProgram app({.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}});
    ASSERT_EQ(app.error(), "");
    auto& ws = *app.ws;

    const json add = {{"resource", "keychain"}, {"action", "add"}, {"service", "forge"}, {"account", "me"},
                      {"password", kPassword}};
    auto frames = call_frames(ws, "m-add", add);
    bool started = false, asked = false;
    std::string result;
    for (const auto& f : frames) {
        const std::string type = f.value("type", "");
        if (type == "tool_start" || type == "approval_request" || type == "tool_result") {
            EXPECT_EQ(f.dump().find(kPassword), std::string::npos) << f.dump();
        }
        if (type == "tool_start") {
            started = true;
            EXPECT_NE(f.dump().find("********"), std::string::npos) << f.dump();
        }
        asked |= type == "approval_request";
        if (type == "tool_result") result = f["data"].value("result", "");
    }
    EXPECT_TRUE(started);
    EXPECT_TRUE(asked);  // keychain calls ask the owner
    EXPECT_EQ(result, "OK");
    EXPECT_EQ(lookup(bus.address()), kPassword);

    frames = call_frames(ws, "m-get", {{"resource", "keychain"}, {"action", "get"}, {"service", "forge"},
                                       {"account", "me"}});
    for (const auto& f : frames) {
        if (f.value("type", "") != "tool_result") continue;
        EXPECT_EQ(f["data"].value("result", ""),
                  "Found the item for service forge, account me (13 characters). The secret itself is not shown.");
    }
    ws.close();
    EXPECT_EQ(app.orvo.output().find(kPassword), std::string::npos) << "the password is in the log";
    ASSERT_TRUE(app.orvo.stop());

    // The stored tool call has the password masked (the person's own
    // message, which this scripted model reads its call from, is theirs).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((app.orvo.home() / "data" / "orvo.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT tool_calls FROM chat_messages WHERE tool_calls IS NOT NULL", -1, &stmt,
                                 nullptr),
              SQLITE_OK);
    std::vector<std::string> calls;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        calls.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    bool masked = false;
    for (const auto& c : calls) {
        EXPECT_EQ(c.find(kPassword), std::string::npos) << c;
        masked |= c.find("********") != std::string::npos;
    }
    EXPECT_TRUE(masked) << calls.size() << " stored calls";
}

}  // namespace
}  // namespace orvo::server::test
