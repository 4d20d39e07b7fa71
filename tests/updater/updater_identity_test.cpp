#include <gtest/gtest.h>

#include "updater/updater_identity.h"

using orvo::updater::with_updater_user_agent;

TEST(UpdaterIdentity, SetsTheUserAgentAndKeepsTheRest) {
    for (auto secs : {600, 30}) {
        orvo::net::HttpClient::Options opts;
        opts.timeout = std::chrono::seconds(secs);
        opts.user_agent = "something-else";
        opts.follow_redirects = false;
        auto out = with_updater_user_agent(opts);
        EXPECT_EQ(out.user_agent, "orvo-updater");
        EXPECT_EQ(out.timeout, std::chrono::seconds(secs));
        EXPECT_FALSE(out.follow_redirects);
        EXPECT_EQ(out.connect_timeout, opts.connect_timeout);
    }
}
