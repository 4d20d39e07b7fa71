/*
 * Pins three parts of the cloud link: the test for bot ids, the rewriting of an HTTP request head
 * so that it asks for the connection to be closed, and the registry of transports. The first two
 * run tables of inputs through one function; the registry test works step by step on one manager.
 */
#include <gtest/gtest.h>

#include "types/cloud_link.h"

using orvo::types::force_connection_close;
using orvo::types::is_bot_id;

TEST(CloudLink, BotIds) {
    for (const char* yes : {"bot_", "bot_7f3a9c"}) EXPECT_TRUE(is_bot_id(yes)) << yes;
    // The prefix alone is enough to pass, but it must stand at the start in lower case, and
    // "bot_7f3a_x" fails for what follows it.
    for (const char* no : {"bot_7f3a_x", "Bot_7f3a", "bot", "", "agent_bot_1"}) EXPECT_FALSE(is_bot_id(no)) << no;
}

TEST(CloudLink, ForceConnectionClose) {
    struct Case {
        std::string in, out;
    };
    // Connection lines are replaced where they stand, in any letter case, so two stay two. If
    // there is none, one goes before the final empty line; without that line nothing is added.
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\n",
         "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"},
        {"GET / HTTP/1.1\r\nCONNECTION: Keep-Alive\r\n\r\n", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n"},
        {"GET / HTTP/1.1\r\nconnection: a\r\nX: 1\r\nConnection: b\r\n\r\n",
         "GET / HTTP/1.1\r\nConnection: close\r\nX: 1\r\nConnection: close\r\n\r\n"},
        {"GET / HTTP/1.1\r\nProxy-Connection: x\r\n\r\n",
         "GET / HTTP/1.1\r\nProxy-Connection: x\r\nConnection: close\r\n\r\n"},
        {"GET / HTTP/1.1\r\nHost: a\r\n", "GET / HTTP/1.1\r\nHost: a\r\n"},  // no final empty line
        {"GET / HTTP/1.1\r\nConnection: keep-alive", "GET / HTTP/1.1\r\nConnection: close\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string input = c.in;
        EXPECT_EQ(force_connection_close(input), c.out) << c.in;
        EXPECT_EQ(input, c.in);
    }
}

namespace {
struct FakeTransport : orvo::types::CommPlugin {
    explicit FakeTransport(std::string n) : n_(std::move(n)) {}
    std::string name() const override { return n_; }
    std::string n_;
};
}  // namespace

TEST(CloudLink, TransportRegistryStartsEmpty) {
    auto m = orvo::types::CommPluginManager::create();
    EXPECT_TRUE(m->names().empty());
    EXPECT_FALSE(m->active_name().has_value());
    EXPECT_EQ(m->get("orvoai"), nullptr);
    auto t = std::make_shared<FakeTransport>("orvoai");
    m->register_plugin(t);
    m->register_plugin(std::make_shared<FakeTransport>("loopback"));
    EXPECT_EQ(m->get("orvoai"), t);
    // Registered in the other order, so names() does not follow registration. Registering makes no
    // transport active either.
    EXPECT_EQ(m->names(), (std::vector<std::string>{"loopback", "orvoai"}));
    EXPECT_FALSE(m->active_name().has_value());
}
