// Extended thinking by catalogue capability, else by the model's name.
#include "agent/prompt/thinking_mode.h"

#include <gtest/gtest.h>

namespace orvo::agent::prompt {
namespace {

TEST(ThinkingMode, CapabilityElseName) {
    config::ModelsConfig catalog;
    config::ModelDef plain;
    plain.id = "gpt-4o";
    config::ModelDef reasoner;
    reasoner.id = "steady-1";
    reasoner.capabilities = {"vision", "reasoning"};
    catalog.providers["openai"] = {plain, reasoner};
    struct Case {
        std::string reference;
        bool want;
    };
    for (const auto& c : std::vector<Case>{{"openai/steady-1", true},
                                           {"openai/gpt-4o", false},
                                           {"anthropic/claude-opus-4", true},
                                           {"openai/O3-mini", true},
                                           {"other/steady-1", false},
                                           {"", false}}) {
        EXPECT_EQ(thinking_mode_for_model(catalog, c.reference), c.want) << c.reference;
    }
}

}  // namespace
}  // namespace orvo::agent::prompt
