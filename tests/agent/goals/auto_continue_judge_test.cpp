/*
 * Runs the judge from its parts up to the whole call: reading a verdict out of model text,
 * building the follow-up prompt, the environment switch, the request, and then judge_auto_continue
 * on scripted providers. A result with text means "continue, for this reason", while nullopt means
 * the work counts as done. The end-to-end tests share small builders for a provider, a routing
 * config and an input, then change just the field under test. They check the returned reason
 * together with the provider's call count or the log, because nullopt alone doesn't tell which
 * path was taken.
 */
#include "agent/goals/auto_continue_judge.h"

#include <gtest/gtest.h>

#include <memory>

#include "agent/concurrency/concurrency_controller.h"
#include "config/models.h"
#include "support/env_guard.h"
#include "support/fake_provider.h"
#include "support/log_capture.h"

namespace orvo::agent::goals {
namespace {

using agent::test::Script;
using agent::test::ScriptedProvider;
using namespace std::chrono_literals;

// An empty reason field stands for "do not continue". It is a different outcome from the default
// reason, which still continues.
struct VerdictCase {
    const char* answer;
    std::optional<std::string> reason;
};

class JudgeVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(JudgeVerdict, ReadsTheAnswer) {
    EXPECT_EQ(read_judge_verdict(GetParam().answer), GetParam().reason) << GetParam().answer;
}

// The verdict is compared exactly, so "Continue" and " continue" both read as done. Once it
// matches, the reason can't spoil it: a missing, blank or non-string reason gives the default
// text, while "  two left " keeps its outer spaces. Prose around one object is tolerated, but two
// objects in a row give nullopt, and so does a closing brace that comes only before the opening
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeVerdict,
    ::testing::Values(
        VerdictCase{R"(Sure. {"verdict":"continue","reason":"list not finished"} Done.)", "list not finished"},
        VerdictCase{R"({"verdict":"continue","reason":"  two left "})", "  two left "},
        VerdictCase{R"({"verdict":"Continue"})", std::nullopt},
        VerdictCase{R"({"verdict":"continue","reason":"   "})", "unfinished work in the previous response"},
        VerdictCase{R"({"verdict":"continue","reason":5})", "unfinished work in the previous response"},
        VerdictCase{R"({"verdict":"continue"})", "unfinished work in the previous response"},
        VerdictCase{R"({"verdict":"done"} {"verdict":"continue"})", std::nullopt},
        VerdictCase{R"({"verdict":"done","reason":"all there"})", std::nullopt},
        VerdictCase{R"({"verdict":" continue"})", std::nullopt},
        VerdictCase{R"(} {"verdict":"continue")", std::nullopt},
        VerdictCase{R"(["verdict","continue"] {)", std::nullopt},
        VerdictCase{R"({"verdict":true})", std::nullopt},
        VerdictCase{"", std::nullopt},
        VerdictCase{"no json at all", std::nullopt}));

TEST(ContinuationPrompt, NamesTheReasonOnOneLine) {
    EXPECT_EQ(continuation_prompt("a\nb"),
              "Continue \xE2\x80\x94 your previous response committed to more work that isn't done yet: a b. Keep "
              "going and finish it.");
    // The ends are trimmed and each line-break character becomes one space, so "\r\n" leaves two
    // spaces between x and y.
    EXPECT_EQ(continuation_prompt(" x\r\ny "),
              "Continue \xE2\x80\x94 your previous response committed to more work that isn't done yet: x  y. Keep "
              "going and finish it.");
    EXPECT_EQ(continuation_prompt(default_continue_reason),
              "Continue \xE2\x80\x94 your previous response committed to more work that isn't done yet: unfinished "
              "work in the previous response. Keep going and finish it.");
    // Pins the prompt's length in bytes, so an edit to its wording has to change this number too.
    EXPECT_EQ(judge_system_prompt.size(), 459u);
}

TEST(AutoContinueSwitch, OnlyTheOffWordsTurnItOff) {
    orvo::test::EnvGuard env;
    env.unset("ORVO_AUTO_CONTINUE");
    EXPECT_TRUE(auto_continue_enabled());
    // The value is trimmed and compared without regard to case: " OFF " and "False" both switch it
    // off.
    for (const char* off : {" OFF ", "0", "no", "False", "off"}) {
        env.set("ORVO_AUTO_CONTINUE", off);
        EXPECT_FALSE(auto_continue_enabled()) << off;
    }
    // An unknown word leaves the feature on, as do an empty value and a lone byte that isn't valid
    // UTF-8.
    for (const char* on : {"disabled", "", "1", "\xFF"}) {
        env.set("ORVO_AUTO_CONTINUE", on);
        EXPECT_TRUE(auto_continue_enabled()) << on;
    }
}

TEST(JudgeRequest, CutsBothTextsAtCharacterBoundaries) {
    // A three-byte character spans byte 2000 of the prompt.
    std::string prompt = std::string(1999, 'a') + "\xE2\x82\xAC" + "tail";
    // The prompt's limit is 2000 bytes and the response's is 4000. The character takes offsets
    // 1999 to 2001, so a plain cut at 2000 would keep one of its three bytes; it is dropped whole
    // and 1999 bytes remain.
    auto req = judge_request(prompt, std::string(5000, 'r'), "m1");
    ASSERT_EQ(req.messages.size(), 1u);
    EXPECT_EQ(req.messages[0].role, "user");
    EXPECT_EQ(req.messages[0].content, "Last user message:\n" + std::string(1999, 'a') +
                                           "\n\nAssistant's final response:\n" + std::string(4000, 'r'));
    EXPECT_EQ(req.system, judge_system_prompt);
    EXPECT_EQ(req.model, "m1");
    EXPECT_EQ(req.max_tokens, 150);
    EXPECT_TRUE(req.tools.empty());
}

// Queues a single answer, so a test that uses this helper expects at most one call. The id matters
// because the judge selects providers by it.
std::shared_ptr<ScriptedProvider> answering(std::string id, std::string text) {
    auto p = std::make_shared<ScriptedProvider>(std::move(id));
    p->push(Script::text({std::move(text)}));
    return p;
}

// The auxiliary entry has the form provider/model. A default ModelsConfig is what the other tests
// pass when they want no such entry.
config::ModelsConfig with_aux(std::string aux) {
    config::ModelsConfig c;
    c.task_routing = config::TaskRouting{};
    c.task_routing->aux = std::move(aux);
    return c;
}

constexpr const char* kContinue = R"({"verdict":"continue","reason":"list not finished"})";

// Leaves the permits and the time limit at their defaults; tests that depend on either one set it
// afterwards.
JudgeInput input_with(std::vector<ai::ProviderHandle> providers) {
    JudgeInput in;
    in.providers = std::move(providers);
    in.last_user_message = "List ten things.";
    in.final_response = "Here are three. I'll now do the rest.";
    return in;
}

TEST(Judge, ChoosesTheAuxiliaryModelElseTheFirstProviderThatIsNotTheGateway) {
    {
        auto gateway = answering("ravik", kContinue);
        auto other = answering("openai", "{}");
        // The gateway named by the auxiliary entry is used as it is.
        EXPECT_EQ(judge_auto_continue(with_aux("ravik/judge-m"), input_with({gateway, other})), "list not finished");
        ASSERT_EQ(gateway->calls(), 1u);
        EXPECT_EQ(gateway->requests()[0].model, "judge-m");
        EXPECT_EQ(other->calls(), 0u);
    }
    // None of these names a usable provider: one is empty, one names a provider that isn't in the
    // list, and one has no slash. The gateway stands first in the list, so reaching the second
    // provider shows that it was skipped by id and not by position.
    for (const char* aux : {"", "missing/m", "no-slash"}) {
        auto gateway = answering("ravik", "{}");
        auto other = answering("openai", kContinue);
        EXPECT_EQ(judge_auto_continue(with_aux(aux), input_with({gateway, other})), "list not finished") << aux;
        EXPECT_EQ(gateway->calls(), 0u);
        ASSERT_EQ(other->calls(), 1u);
        // The model part of an unusable entry isn't carried over: with "missing/m", the fallback
        // provider is not asked for "m".
        EXPECT_EQ(other->requests()[0].model, "");
    }
}

TEST(Judge, EveryFailureIsDone) {
    orvo::test::LogCapture logs;
    // Only the hosted gateway and no auxiliary entry: nobody to ask.
    auto gateway = answering("ravik", kContinue);
    EXPECT_EQ(judge_auto_continue(config::ModelsConfig{}, input_with({gateway})), std::nullopt);
    EXPECT_EQ(gateway->calls(), 0u);

    // The id "p" isn't the gateway's, so this provider is chosen without any auxiliary entry and
    // the call really starts.
    auto failing = std::make_shared<ScriptedProvider>("p");
    failing->push(Script::fails(ai::ProviderError::request("boom")));
    EXPECT_EQ(judge_auto_continue(config::ModelsConfig{}, input_with({failing})), std::nullopt);

    // A stream error counts even after a "continue" text.
    auto erring = std::make_shared<ScriptedProvider>("p");
    erring->push(Script::answer({ai::StreamEvent::text_delta(kContinue), ai::StreamEvent::failure("cut")}));
    EXPECT_EQ(judge_auto_continue(config::ModelsConfig{}, input_with({erring})), std::nullopt);

    // All three calls return the same nullopt. One log line of each kind shows that each call
    // ended for its own reason.
    auto text = logs.text();
    EXPECT_EQ(orvo::test::LogCapture::count(text, "auto-continue judge: no provider available; treating as done"), 1u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "auto-continue judge call failed; treating as done"), 1u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "auto-continue judge stream error; treating as done"), 1u);
}

TEST(Judge, AJudgeSlowerThanItsLimitIsDone) {
    orvo::test::LogCapture logs;
    // "continue" already streamed, then the stream stays open past the limit.
    auto slow = std::make_shared<ScriptedProvider>("p");
    Script s = Script::answer({ai::StreamEvent::text_delta(kContinue)});
    s.hold_open = true;
    slow->push(std::move(s));
    auto in = input_with({slow});
    in.time_limit = 300ms;
    EXPECT_EQ(judge_auto_continue(config::ModelsConfig{}, in), std::nullopt);
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), "auto-continue judge timed out; treating as done"), 1u);
}

TEST(Judge, WaitsForAModelCallPermitWithinItsLimit) {
    concurrency::ConcurrencyController permits(1);  // two model-call permits
    std::vector<concurrency::Permit> taken;
    // Stops as soon as none is available, because a further acquire would wait for a permit that
    // nobody is going to give back.
    while (auto p = permits.acquire_llm_permit(core::CancellationToken())) {
        taken.push_back(std::move(*p));
        if (permits.llm_available() == 0) break;
    }
    auto p = answering("p", kContinue);
    auto in = input_with({p});
    // A plain pointer is passed, so the controller has to outlive the call.
    in.permits = &permits;
    in.time_limit = 300ms;
    // Every permit is held: no call within the limit.
    EXPECT_EQ(judge_auto_continue(config::ModelsConfig{}, in), std::nullopt);
    EXPECT_EQ(p->calls(), 0u);
    // Destroying one held permit frees one place. The other stays in the vector, so the judge can
    // get exactly one.
    taken.pop_back();
    EXPECT_EQ(judge_auto_continue(config::ModelsConfig{}, in), "list not finished");
    EXPECT_EQ(p->calls(), 1u);
    // The judge's permit went back.
    EXPECT_EQ(permits.llm_available(), 1u);
}

}  // namespace
}  // namespace orvo::agent::goals
