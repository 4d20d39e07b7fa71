// The real program: an agent's message tool reaches its owner through the
// companion chat, and an alert reaches every open interface as a
// "notification" event.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "support/os_call_model.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(MessageToolProgram, OwnerNotificationsAndAlerts) {
    orvo::test::OsCallProgram app;
    ASSERT_EQ(app.error(), "");
    auto notified = orvo::test::run_os_call(
        *app.ws, "m-notify", {{"__tool", "message"}, {"resource", "owner"}, {"action", "notify"}, {"text", "Done!"}});
    EXPECT_EQ(notified.value("result", ""), "Notified owner: Done!") << notified.dump() << "\n" << app.orvo.output();

    auto alerted = orvo::test::run_os_call(
        *app.ws, "m-alert", {{"__tool", "message"}, {"action", "alert"}, {"title", "Heads up"}, {"text", "Warn"}});
    EXPECT_EQ(alerted.value("result", ""), "Alerted the owner: Heads up") << alerted.dump();
}

}  // namespace
}  // namespace orvo::server::test
