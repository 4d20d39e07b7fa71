// The memory settings an agent's stored definition declares.
#include "agent/memory/memory_topics.h"

#include <gtest/gtest.h>

#include "agent/memory/memory_facts.h"

namespace orvo::agent::memory {
namespace {

// Each stored definition goes through agent_memory_settings once, and both fields of the result
// are compared. The function has no error to report: a definition it cannot read, or one that
// breaks a rule, comes back as no topics and isolation off. Topics are compared as a vector, so
// their order in the definition has to survive.
TEST(AgentMemorySettings, ReadFromTheDefinitionsMemorySettings) {
    struct Row {
        std::string name;
        std::string definition;
        std::vector<MemoryTopic> topics;
        bool isolated = false;
    };
    // The rows with a missing or a reserved slug set context_isolated to true and still expect
    // false. That tells a definition refused as a whole from one that only loses its bad topic. A
    // row that leaves out the last field expects isolation off.
    const Row rows[] = {
        {"two topics in order",
         R"({"skills":[],"memory":{"context_isolated":false,"topics":[{"slug":"q3","description":"launch"},)"
         R"({"slug":"hiring","description":"open roles"}]}})",
         {{"q3", "launch"}, {"hiring", "open roles"}}},
        {"an isolated agent", R"({"memory":{"context_isolated":true,"topics":[{"slug":"q3","description":"launch"}]}})",
         {{"q3", "launch"}},
         true},
        {"no memory settings", R"({"skills":[]})", {}},
        {"empty text", "", {}},
        {"not JSON", "memory: topics", {}},
        {"not an object", R"([{"memory":{}}])", {}},
        {"memory not an object", R"({"memory":"q3"})", {}},
        {"topics not an array", R"({"memory":{"topics":{"slug":"q3"}}})", {}},
        // A definition that breaks a rule is not read at all.
        {"an entry without a slug", R"({"memory":{"context_isolated":true,"topics":[{"description":"x"}]}})", {}},
        {"a reserved slug", R"({"memory":{"context_isolated":true,"topics":[{"slug":"memory","description":"x"}]}})",
         {}},
        {"a description that is not text", R"({"memory":{"topics":[{"slug":"q3","description":1}]}})", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto settings = agent_memory_settings(row.definition);
        EXPECT_EQ(settings.topics, row.topics);
        EXPECT_EQ(settings.context_isolated, row.isolated);
    }
}

}  // namespace
}  // namespace orvo::agent::memory
