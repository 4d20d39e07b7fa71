// Which local agent answers a cloud message, as a table over the transport's
// conversation lookup, the cloud id lookup and the active agents' slugs.
#include "server/inbound/inbound_agent_route.h"

#include <gtest/gtest.h>

#include "agent/definitions/active_agents.h"
#include "support/log_capture.h"

namespace orvo::server {
namespace {

// Pins down how a cloud message finds its local agent, with plain lambdas in place of the
// transport and the database. Handles are first split into bot handles and agent slugs. Resolution
// then tries the sources in a fixed order and falls back to the primary bot, shown as an empty
// agent id with the flag set.
TEST(InboundAgentRoute, HandlesAndSlugs) {
    EXPECT_TRUE(is_bot_handle("bot_orvo"));
    EXPECT_TRUE(is_bot_handle("bot_"));
    // A second underscore makes the handle name an agent; "bot_" with no further underscore is the
    // bot itself.
    EXPECT_FALSE(is_bot_handle("bot_orvo_scout"));
    EXPECT_FALSE(is_bot_handle("scout"));
    EXPECT_EQ(slug_of_handle("bot_orvo_deal-scout"), "deal-scout");
    // Only the first underscore after the "bot_" prefix splits the handle, so the slug keeps its
    // own.
    EXPECT_EQ(slug_of_handle("bot_orvo_a_b"), "a_b");
    EXPECT_EQ(slug_of_handle("deal-scout"), "deal-scout");
    EXPECT_EQ(slug_of_handle("bot_orvo"), "bot_orvo");
}

TEST(InboundAgentRoute, ResolutionOrderAndFallback) {
    agent::ActiveAgents active;
    (*active.agents.write())["a-scout"] = agent::ActiveAgent{.id = "a-scout", .name = "Deal Scout"};
    (*active.agents.write())["a-writer"] = agent::ActiveAgent{.id = "a-writer", .name = "Writer"};
    // "blank" yields an empty id instead of none, to show that both are skipped alike.
    const InboundAgentLookups lookups{
        .cloud_agent_for_conversation = [](const std::string& conv) -> std::optional<std::string> {
            if (conv == "known") return "k-writer";
            if (conv == "blank") return "";
            return std::nullopt;
        },
        .local_by_cloud_id = [](const std::string& cloud) -> std::optional<std::string> {
            if (cloud == "k-writer") return "a-writer";
            if (cloud == "k-scout") return "a-scout";
            return std::nullopt;
        },
        .find_by_slug = [&](const std::string& slug) { return find_agent_by_slug(active, slug); },
    };
    struct Case {
        const char* name;
        std::string_view slug;
        std::string conv;
        std::map<std::string, std::string> metadata;
        InboundAgentRoute want;
        bool warned;
    };
    // In the second row "known" leads to "k-writer" and so to "a-writer", although the slug names
    // "a-scout": the transport wins over the slug.
    const Case cases[] = {
        {"a bot handle is the bot, whatever else is known", "bot_orvo", "known", {}, {"", true}, false},
        {"the transport's agent for the conversation", "deal-scout", "known", {}, {"a-writer", false}, false},
        {"the transport before the metadata", "", "known", {{"agent_id", "k-scout"}}, {"a-writer", false}, false},
        {"the metadata when the transport knows none", "", "other", {{"agent_id", "k-scout"}}, {"a-scout", false},
         false},
        {"an empty answer counts as none", "", "blank", {{"agent_id", "k-scout"}}, {"a-scout", false}, false},
        {"an unknown cloud id falls to the slug", "bot_orvo_writer", "other", {{"agent_id", "k-none"}},
         {"a-writer", false}, false},
        {"a bare slug", "deal-scout", "other", {}, {"a-scout", false}, false},
        {"a slug is compared exactly", "Deal Scout", "other", {}, {"", true}, true},
        {"nothing known", "", "other", {{"agent_id", ""}}, {"", true}, true},
    };
    for (const auto& c : cases) {
        // A fresh capture for each row, so an earlier warning is not counted again.
        test::LogCapture logs;
        EXPECT_EQ(resolve_inbound_agent(c.slug, c.conv, c.metadata, lookups), c.want) << c.name;
        // A bot handle and a failed lookup give the same route; only the warning tells them apart.
        EXPECT_EQ(logs.text().find("inbound: agent did not resolve locally, routing to primary bot") !=
                      std::string::npos,
                  c.warned)
            << c.name;
    }
}

// Both names reduce to the slug "scout". "b" is inserted first, so insertion order cannot explain
// the result.
TEST(InboundAgentRoute, SeveralAgentsOfOneSlugGiveTheLowestId) {
    agent::ActiveAgents active;
    (*active.agents.write())["b"] = agent::ActiveAgent{.id = "b", .name = "Scout"};
    (*active.agents.write())["a"] = agent::ActiveAgent{.id = "a", .name = "scout!"};
    EXPECT_EQ(find_agent_by_slug(active, "scout"), "a");
    EXPECT_EQ(find_agent_by_slug(active, ""), "");
}

}  // namespace
}  // namespace orvo::server
