// The update flow starts itself: its start function binds both update routes
// into the handler registry it is given, in every mode, and hands back the
// release checker only when there is a release server to ask.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/http_types.h"
#include "server/http/api_routes.h"
#include "server/updates/update_checker.h"
#include "server/updates/update_startup.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

using nlohmann::json;

net::Response call(const ApiHandlers& api, std::string_view name) {
    const net::Handler* handler = api.find(name);
    if (!handler) return net::Response::empty(501);
    net::Request req;
    return (*handler)(req);
}

class UpdateStartupTest : public ::testing::Test {
protected:
    std::unique_ptr<UpdateChecker> start(std::string release_url) {
        return start_updates({.release_url = std::move(release_url), .data_dir = dir_.path(), .port = 1},
                             {.handlers = api_});
    }
    orvo::test::EnvGuard env_;
    orvo::test::TempDir dir_;
    ApiHandlers api_;
};

TEST_F(UpdateStartupTest, DesktopModeWithoutAReleaseServerBindsTheRoutesAndStartsNoChecker) {
    env_.unset("ORVO_SERVER_MODE");
    env_.unset("ORVO_RELEASE_URL");
    auto checker = start("");
    EXPECT_EQ(checker, nullptr);
    EXPECT_EQ(api_.names(), (std::vector<std::string_view>{"apply_update", "check_update"}));
}

TEST_F(UpdateStartupTest, AReleaseAddressThatIsNotHttpsLeavesTheRoutesWithoutAService) {
    env_.unset("ORVO_SERVER_MODE");
    env_.unset("ORVO_RELEASE_URL");
    auto checker = start("http://releases.invalid");
    EXPECT_EQ(checker, nullptr);
    for (const char* name : {"check_update", "apply_update"}) {
        const auto r = call(api_, name);
        EXPECT_EQ(r.status, 503) << name;  // a state, not a fault
        EXPECT_EQ(json::parse(r.body).value("error", ""), "no release server configured") << name;
    }
}

TEST_F(UpdateStartupTest, ServerModeBindsTheRoutesToTheCloudAndStartsNoChecker) {
    env_.set("ORVO_SERVER_MODE", "1");
    auto checker = start("https://releases.example.invalid");
    EXPECT_EQ(checker, nullptr);
    // Without a store the cloud cannot be asked; the routes say so.
    const auto r = call(api_, "check_update");
    EXPECT_EQ(r.status, 409);  // a state, not a fault
    EXPECT_EQ(json::parse(r.body).value("error", ""), "not connected to OrvoAI");
}

}  // namespace
}  // namespace orvo::server
