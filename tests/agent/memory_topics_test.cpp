// The memory topics an agent's stored definition declares.
#include "agent/memory/memory_topics.h"

#include <gtest/gtest.h>

namespace orvo::agent::memory {
namespace {

// Unusable settings are not an error: text that is no JSON, or a part of the wrong type, reads as
// an empty list.
TEST(AgentMemoryTopics, ReadFromTheDefinitionsMemorySettings) {
    struct Row {
        std::string name;
        std::string definition;
        std::vector<MemoryTopic> topics;
    };
    // A slug is required and a description is not. Of the five entries in the slug case, the empty
    // slug, the number, the missing slug and the bare string drop out, and the rest of the list is
    // still read.
    const Row rows[] = {
        {"two topics in order",
         R"({"skills":[],"memory":{"context_isolated":false,"topics":[{"slug":"q3","description":"launch"},)"
         R"({"slug":"hiring","description":"open roles"}]}})",
         {{"q3", "launch"}, {"hiring", "open roles"}}},
        {"no memory settings", R"({"skills":[]})", {}},
        {"empty text", "", {}},
        {"not JSON", "memory: topics", {}},
        {"not an object", R"([{"memory":{}}])", {}},
        {"memory not an object", R"({"memory":"q3"})", {}},
        {"topics not an array", R"({"memory":{"topics":{"slug":"q3"}}})", {}},
        {"entries without a text slug are left out",
         R"({"memory":{"topics":[{"slug":""},{"slug":7},{"description":"x"},"q3",{"slug":"kept"}]}})",
         {{"kept", ""}}},
        {"a description that is not text reads as empty", R"({"memory":{"topics":[{"slug":"q3","description":1}]}})",
         {{"q3", ""}}},
    };
    for (const auto& row : rows) {
        // Names the case in a failure, as the loop shares one EXPECT_EQ.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(agent_memory_topics(row.definition), row.topics);
    }
}

}  // namespace
}  // namespace orvo::agent::memory
