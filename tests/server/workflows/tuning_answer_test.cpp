// The reader of a model's tuning answer: fences and white space around it,
// no proposal, a proposal missing a part, and a whole proposal.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "server/workflows/tuning_answer.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Feeds read_tuning_answer a table of model answers and checks how each is classed, then checks
// the parts taken from one complete proposal.
TEST(TuningAnswer, ReadsWhatTheModelSaid) {
    const std::string whole =
        R"({"proposal":{"binding":"daily","reason":"clearer step","workflow":{"activities":[]},"extra":1}})";
    // The outcomes part in steps: text that is not JSON once the fences are off is unreadable;
    // JSON with a missing or null proposal is none; a proposal that lacks a part or has one of the
    // wrong type, such as binding 7, is malformed. The unknown member "extra" in the whole
    // proposal does no harm.
    const struct {
        std::string text;
        TuningOutcome outcome;
    } cases[] = {
        {whole, TuningOutcome::proposal},
        {"  ```json\n" + whole + "\n```  ", TuningOutcome::proposal},
        {"```json```json```" + whole + "``````", TuningOutcome::proposal},
        {"Here it is: " + whole, TuningOutcome::unreadable},
        {"", TuningOutcome::unreadable},
        {"[]", TuningOutcome::none},
        {"{}", TuningOutcome::none},
        {R"({"proposal":null})", TuningOutcome::none},
        {R"({"other":1})", TuningOutcome::none},
        {R"({"proposal":{}})", TuningOutcome::malformed},
        {R"({"proposal":"edit"})", TuningOutcome::malformed},
        {R"({"proposal":{"binding":"daily","reason":"r","workflow":[]}})", TuningOutcome::malformed},
        {R"({"proposal":{"binding":7,"reason":"r","workflow":{}}})", TuningOutcome::malformed},
        {R"({"proposal":{"binding":"daily","workflow":{}}})", TuningOutcome::malformed},
    };
    for (const auto& c : cases) {
        const auto answer = read_tuning_answer(c.text);
        EXPECT_EQ(answer.outcome, c.outcome) << c.text;
    }
    const auto answer = read_tuning_answer("```\n" + whole + "\n```");
    // Must stop the test on any other outcome, because the workflow is dereferenced below.
    ASSERT_EQ(answer.outcome, TuningOutcome::proposal);
    EXPECT_EQ(answer.binding, "daily");
    EXPECT_EQ(answer.reason, "clearer step");
    EXPECT_EQ(*answer.workflow, (json{{"activities", json::array()}}));
}

}  // namespace
}  // namespace orvo::server::test
