// The memory store over a real database: guarded writes, upserts that keep
// one row per key, style facts inserted and then reinforced, and the list
// of written facts that the embedding takes.
#include "agent/memory/memory_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent_test_support.h"
#include "core/log.h"
#include "db/memory_queries.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::agent::memory {
namespace {

using orvo::test::LogCapture;

Fact fact(std::string key, std::string value, std::optional<bool> is_explicit = std::nullopt,
          std::vector<std::string> tags = {}) {
    Fact f;
    f.key = std::move(key);
    f.value = std::move(value);
    f.explicit_ = is_explicit;
    f.tags = std::move(tags);
    return f;
}

nlohmann::json metadata_of(const db::Store& store, std::string_view ns, std::string_view key) {
    auto row = db::get_memory_by_key(store, ns, key, "owner");
    if (!row || !*row || !(*row)->metadata) return nullptr;
    return nlohmann::json::parse(*(*row)->metadata);
}

TEST(MemoryStore, GuardsUpsertsAndReportsWhatItWrote) {
    agent::test::StoreFixture f;
    LogCapture logs;
    EXPECT_TRUE(store_memory_fact(*f.store, ExtractedFacts{}, "owner", {}).empty());
    EXPECT_EQ(logs.text().find("orvo_agent::memory"), std::string::npos);

    ExtractedFacts facts;
    facts.preferences = {fact("Reply_Length", "Prefers short replies always.", std::nullopt, {"style"}),
                         fact("user/api", "my token is AKIAABCDEFGHIJKLMNOP", true),
                         fact("reply length", "Prefers replies of three lines.", true)};
    facts.entities = {fact("person/Ilse", "Ilse leads the design team.", false)};
    const auto written = store_memory_fact(*f.store, facts, "owner", {});
    EXPECT_EQ(written, (std::vector<WrittenMemory>{{"tacit/preferences", "reply-length"},
                                                   {"tacit/preferences", "reply-length"},
                                                   {"entity/default", "person/ilse"}}));

    auto row = db::get_memory_by_key(*f.store, "tacit/preferences", "reply-length", "owner");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->value, "Prefers replies of three lines.");
    EXPECT_EQ((*row)->tags, R"(["style"])");  // the second fact had none
    EXPECT_EQ((*row)->metadata, R"({"confidence":0.9})");
    EXPECT_EQ(metadata_of(*f.store, "entity/default", "person/ilse"), nlohmann::json::parse(R"({"confidence":0.6})"));
    auto refused = db::get_memory_by_key(*f.store, "tacit/preferences", "user/api", "owner");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);

    const std::string text = logs.text();
    EXPECT_NE(text.find("memory entry rejected by stage-0 guard rule=secret key=user/api"), std::string::npos) << text;
    EXPECT_EQ(text.find("AKIA"), std::string::npos) << "the refused value never reaches the log";
}

TEST(MemoryStore, StyleFactsAreReinforcedNotRewritten) {
    agent::test::StoreFixture f;
    ExtractedFacts first;
    first.styles = {fact("style/Terse", "Writes in short bursts.", false)};
    EXPECT_TRUE(store_memory_fact(*f.store, first, "owner", {}).empty());
    auto meta = metadata_of(*f.store, "tacit/personality", "style/terse");
    EXPECT_EQ(meta["confidence"], 0.6);
    EXPECT_EQ(meta["reinforced_count"], 1);
    EXPECT_EQ(meta["first_observed"], meta["last_reinforced"]);
    const auto first_seen = meta["first_observed"].get<std::int64_t>();

    ExtractedFacts again;
    again.styles = {fact("style/terse", "Other wording entirely here.", false)};
    store_memory_fact(*f.store, again, "owner", {});
    meta = metadata_of(*f.store, "tacit/personality", "style/terse");
    EXPECT_DOUBLE_EQ(meta["confidence"].get<double>(), 0.6 + 0.4 * 0.2);
    EXPECT_EQ(meta["reinforced_count"], 2);
    EXPECT_EQ(meta["first_observed"], first_seen);
    EXPECT_GE(meta["last_reinforced"].get<std::int64_t>(), first_seen);
    auto row = db::get_memory_by_key(*f.store, "tacit/personality", "style/terse", "owner");
    EXPECT_EQ((*row)->value, "Writes in short bursts.");

    // Metadata without the members, or not JSON at all, starts from 0.75 and 1.
    for (const char* stored : {R"({"note":"kept"})", "not json"}) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(db::update_memory(*f.store, (*row)->id, std::nullopt, std::nullopt, std::string(stored)));
        store_memory_fact(*f.store, again, "owner", {});
        meta = metadata_of(*f.store, "tacit/personality", "style/terse");
        EXPECT_DOUBLE_EQ(meta["confidence"].get<double>(), 0.8);
        EXPECT_EQ(meta["reinforced_count"], 2);
        if (std::string_view(stored).starts_with("{")) {
            EXPECT_EQ(meta["note"], "kept");
        }
    }
    // A confidence of 1 stays 1.
    ASSERT_TRUE(db::update_memory(*f.store, (*row)->id, std::nullopt, std::nullopt,
                                  std::string(R"({"confidence":1,"reinforced_count":7})")));
    store_memory_fact(*f.store, again, "owner", {});
    meta = metadata_of(*f.store, "tacit/personality", "style/terse");
    EXPECT_EQ(meta["confidence"], 1.0);
    EXPECT_EQ(meta["reinforced_count"], 8);
}

}  // namespace
}  // namespace orvo::agent::memory
