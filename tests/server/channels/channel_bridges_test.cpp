// The table of the agents' running channel bridges: a listing's end takes
// off only its own sender; the look-up over it holds it.
#include "server/channels/channel_bridges.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvo::server {
namespace {

// A bridge that ended after its successor registered leaves the
// successor's sender listed; the successor's own end takes it off.
TEST(ChannelBridgeRegistryTest, AnEndedListingRemovesOnlyItsOwnSender) {
    ChannelBridgeRegistry bridges;
    int older_sent = 0, newer_sent = 0;
    const auto older = bridges.add("a1:chat", [&](const nlohmann::json&) { return ++older_sent > 0; });
    const auto newer = bridges.add("a1:chat", [&](const nlohmann::json&) { return ++newer_sent > 0; });
    EXPECT_NE(older, newer);
    bridges.remove("a1:chat", older);
    auto sender = bridges.find("a1:chat");
    ASSERT_TRUE(sender);
    EXPECT_TRUE((*sender)(nlohmann::json::object()));
    EXPECT_EQ(newer_sent, 1);
    EXPECT_EQ(older_sent, 0);
    bridges.remove("a1:chat", newer);
    EXPECT_FALSE(bridges.find("a1:chat"));
}

// The look-up handed to those that only find a sender keeps the registry
// it reads, and finds nothing without one.
TEST(ChannelBridgeRegistryTest, TheSenderLookupHoldsItsRegistryAndFindsNothingWithoutOne) {
    int sent = 0;
    auto bridges = std::make_shared<ChannelBridgeRegistry>();
    bridges->add("a1:chat", [&](const nlohmann::json&) { return ++sent > 0; });
    auto lookup = sender_lookup(bridges);
    bridges.reset();
    auto sender = lookup("a1:chat");
    ASSERT_TRUE(sender);
    EXPECT_TRUE((*sender)(nlohmann::json::object()));
    EXPECT_EQ(sent, 1);
    EXPECT_FALSE(lookup("a2:chat"));
    EXPECT_FALSE(sender_lookup(nullptr)("a1:chat"));
}

}  // namespace
}  // namespace orvo::server
