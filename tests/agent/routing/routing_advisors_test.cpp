// The advisor deliberation against scripted providers: at most five
// advisors asked at once, each under its own time-out, answers ranked by
// confidence, and "" when nobody answered.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/routing/advisors.h"
#include "core/log.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace orvo::agent::routing {
namespace {

using agent::test::Script;
using agent::test::ScriptedProvider;

// Answers each advisor's call with that advisor's own script: the call goes
// to the scripted provider whose name the system prompt introduces.
class PerAdvisorProvider final : public ai::Provider {
public:
    // Creates the scripted provider on first use and returns the same one afterwards, so a test
    // can queue answers before the run and read the requests after it. It may insert into the map,
    // so every name must be added before the run starts.
    std::shared_ptr<ScriptedProvider> advisor(const std::string& name) {
        auto& p = by_name_[name];
        if (!p) p = std::make_shared<ScriptedProvider>(name);
        return p;
    }
    // Sums over all advisors, so 0 proves that nobody was asked.
    std::size_t calls() const {
        std::size_t n = 0;
        for (const auto& [name, p] : by_name_) n += p->calls();
        return n;
    }
    std::string id() const override { return "advisors"; }
    std::string name() const override { return "advisors"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    // The full stop is part of the match, so an advisor named "A" doesn't catch the call meant for
    // "A1". The loop looks names up without adding any, which keeps the map unchanged during a
    // run. A prompt that fits no name gives a provider error.
    ai::StreamResult stream(const ai::ChatRequest& request) override {
        for (const auto& [name, p] : by_name_) {
            if (request.system.starts_with("You are " + name + ".")) return p->stream(request);
        }
        return std::unexpected(ai::ProviderError::api("", "unknown advisor", false));
    }

private:
    // Filled before the run; only read while it goes.
    std::map<std::string, std::shared_ptr<ScriptedProvider>> by_name_;
};

// The fixed role is what puts "(critic)" into the expected headings. No persona is set, so the
// system prompt goes from the role straight to the task.
Advisor advisor(std::string name, std::int32_t priority = 0, std::int32_t timeout = 30, bool enabled = true) {
    Advisor a;
    a.name = std::move(name);
    a.role = "critic";
    a.priority = priority;
    a.timeout_seconds = timeout;
    a.enabled = enabled;
    return a;
}

// Keys the table by name, so a later advisor of the same name replaces an earlier one. Used as
// `*table_of(...)` in a call, the temporary lives until that call returns, so the table outlasts
// the run.
std::unique_ptr<AdvisorTable> table_of(const std::vector<Advisor>& advisors) {
    std::map<std::string, Advisor> m;
    for (const auto& a : advisors) m[a.name] = a;
    auto t = std::make_unique<AdvisorTable>();
    t->replace(std::move(m));
    return t;
}

// The score is read from a line that starts with the label, after any list number or asterisks. A
// range such as "(1-10)" is not taken for the score, results are held to 1 through 10 (0 gives 1,
// 42 gives 10), and 5 stands in when no score is found.
TEST(AdvisorConfidence, TableOfCases) {
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {"**Confidence**: 8", 8},
        {"Confidence (1-10): 8", 8},
        {"**Confidence:** 8 (on a 1-10 scale)", 8},
        {"2. **Confidence**: 9", 9},
        {"confidence: 10/10", 10},
        {"Confidence 7", 7},
        {"Confidence: 0", 1},
        {"Confidence: 42", 10},
        {"Confidence: high\nConfidence: 6", 6},  // a line without a number is passed over
        {"My confidence: 9", 5},                 // not at the line's start
        {"no score here", 5},
        {"", 5},
        {"x\r\nConfidence: 3\r\n", 3},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(advisor_confidence(text), want) << text;
}

// The row's numbers are wider than the advisor's fields, so the values here test the narrowing.
TEST(AdvisorFromRow, CopiesAndNarrows) {
    db::AdvisorRow row;
    row.name = "n";
    row.role = "r";
    row.description = "d";
    row.priority = -5;
    // The flag is stored as a number, and 2 must count as true just as 1 would.
    row.enabled = 2;
    row.memory_access = 0;
    row.persona = "p";
    // Above the 32-bit maximum, so it must stop at 2147483647; plain wrapping would give
    // -1294967296, a negative time-out.
    row.timeout_seconds = 3'000'000'000;
    const Advisor a = advisor_from_row(row);
    EXPECT_EQ(a.priority, -5);
    EXPECT_TRUE(a.enabled);
    EXPECT_FALSE(a.memory_access);
    EXPECT_EQ(a.timeout_seconds, 2147483647);
    EXPECT_EQ(a.persona, "p");
    EXPECT_FALSE(a.file_path);
}

// A disabled advisor and an empty table both end in an empty block.
TEST(RunAdvisors, NoEnabledAdvisorAsksNobody) {
    auto provider = std::make_shared<PerAdvisorProvider>();
    // The answer is queued so that a wrongly asked advisor would reply and be seen in the block
    // and the call count.
    provider->advisor("Off")->push(Script::text({"**Assessment**: x"}));
    EXPECT_EQ(run_advisors(*table_of({advisor("Off", 1, 30, false)}), provider, "task"), "");
    EXPECT_EQ(run_advisors(AdvisorTable{}, provider, "task"), "");
    EXPECT_EQ(provider->calls(), 0u);
}

// Pins the complete text of the block, then the request one advisor was sent.
TEST(RunAdvisors, RankedBlockOfTheAnswers) {
    auto provider = std::make_shared<PerAdvisorProvider>();
    provider->advisor("Skeptic")->push(
        Script::text({"**Assessment**: Too risky.\n**Confidence**: 7\n**Risks**: outage\n**Suggestion**: wait"}));
    // The answer arrives in two pieces that must be joined. It has no assessment label, so the
    // whole text is kept, its own confidence line included, and the score appears twice in the
    // expected block.
    provider->advisor("Optimist")->push(Script::text({"Looks ", "good.\n**Confidence:** 9"}));
    const std::string block =
        run_advisors(*table_of({advisor("Skeptic", 2), advisor("Optimist", 1)}), provider, "Ship today?");
    // Optimist comes first with confidence 9 against 7, although Skeptic has the higher priority;
    // priority doesn't order the answers. Skeptic's labelled answer is taken apart, so its
    // confidence shows just once, in the closing line.
    EXPECT_EQ(block,
              "---\n## Internal Deliberation (Advisor Perspectives)\n\nBefore responding, consider these internal "
              "perspectives:\n\n"
              "### Optimist (critic)\nLooks good.\n**Confidence:** 9\n*Confidence: 9/10*\n\n"
              "### Skeptic (critic)\nToo risky.\n**Risks:** outage\n**Suggestion:** wait\n*Confidence: 7/10*\n\n"
              "---\n\nSynthesize these perspectives but make your own decision. You are the authority.\n");
    const auto sent = provider->advisor("Skeptic")->requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].model, "");
    EXPECT_EQ(sent[0].max_tokens, 1024);
    EXPECT_DOUBLE_EQ(sent[0].temperature, 0.7);
    EXPECT_TRUE(sent[0].tools.empty());
    // Checks the start alone, leaving the wording of the response format free to change.
    EXPECT_TRUE(
        sent[0].system.starts_with("You are Skeptic. Your role is: critic.\n\n---\n\n## Current Task\n\n"
                                   "Ship today?\n\n---\n\n## Response Format\n\n"));
    ASSERT_EQ(sent[0].messages.size(), 1u);
    EXPECT_EQ(sent[0].messages[0].content, "Analyze this task and provide your perspective:\n\nShip today?");
}

// Seven advisors with priorities 9 down to 3 leave A4 and A3 beyond the limit of five.
TEST(RunAdvisors, OnlyTheFiveOfHighestPriorityAreAsked) {
    auto provider = std::make_shared<PerAdvisorProvider>();
    std::vector<Advisor> seven;
    for (int p = 9; p >= 3; --p) {
        const std::string name = "A" + std::to_string(p);
        seven.push_back(advisor(name, p));
        // A4 and A3 get answers too, so their silence can come from the limit and not from a
        // missing script.
        provider->advisor(name)->push(Script::text({"**Assessment**: from " + name}));
    }
    const std::string block = run_advisors(*table_of(seven), provider, "t");
    for (int p = 9; p >= 5; --p) EXPECT_EQ(provider->advisor("A" + std::to_string(p))->calls(), 1u) << p;
    EXPECT_EQ(provider->advisor("A4")->calls(), 0u);
    EXPECT_EQ(provider->advisor("A3")->calls(), 0u);
    // A5 is the last one inside the limit, so its answer marks the boundary.
    EXPECT_NE(block.find("### A5 (critic)\nfrom A5"), std::string::npos);
}

// Each of four advisors drops out in its own way, and the fifth must still be heard.
TEST(RunAdvisors, FailedSilentAndLateAdvisorsAreLeftOut) {
    orvo::test::TempDir logs;
    // Logs go to a file in a temporary folder so the reasons for dropping out can be read back.
    core::init_logging({.dir = logs.path(), .filter = "debug", .console = false});
    auto provider = std::make_shared<PerAdvisorProvider>();
    // The four ways are a call that fails outright, a stream that reports a failure, a stream that
    // ends without text, and one that stays open past its time-out.
    provider->advisor("Broken")->push(Script::fails(ai::ProviderError::api("500", "down", true)));
    provider->advisor("Erring")->push(Script::answer({ai::StreamEvent::failure("stream broke")}));
    provider->advisor("Mute")->push(Script::answer({ai::StreamEvent::done("end_turn")}));
    Script slow = Script::answer({ai::StreamEvent::text_delta("**Assessment**: too late")});
    slow.hold_open = true;  // never finishes until the call is dropped
    provider->advisor("Slow")->push(slow);
    provider->advisor("Quick")->push(Script::text({"**Assessment**: on time"}));
    // Five advisors just fit the limit, so all are asked and none is missing for lack of a place.
    // Slow has a time-out of 1 second to keep the test short.
    const std::string block = run_advisors(
        *table_of({advisor("Broken"), advisor("Erring"), advisor("Mute"), advisor("Slow", 0, 1), advisor("Quick")}),
        provider, "t");
    // Quick gave no score, hence the 5.
    EXPECT_NE(block.find("### Quick (critic)\non time\n*Confidence: 5/10*"), std::string::npos) << block;
    for (const char* gone : {"Broken", "Erring", "Mute", "Slow"}) EXPECT_EQ(block.find(gone), std::string::npos);
    // Flushes first, since lines still waiting to be written would be missing from the text read
    // next.
    core::flush_logs();
    const std::string log = orvo::test::read_file(logs.path() / "orvo.log");
    // Puts logging back on the console before the temporary folder goes, so later tests in this
    // process don't log into a removed folder.
    core::init_logging({.dir = {}, .filter = "info", .console = true});
    EXPECT_NE(log.find("advisor timed out advisor=Slow timeout_secs=1"), std::string::npos) << log;
    EXPECT_NE(log.find("empty response from advisor"), std::string::npos);
    EXPECT_NE(log.find("stream broke"), std::string::npos);
    EXPECT_NE(log.find("provider error: "), std::string::npos);

    // Nobody answered: no block.
    auto none = std::make_shared<PerAdvisorProvider>();
    none->advisor("Broken")->push(Script::fails(ai::ProviderError::api("500", "down", true)));
    EXPECT_EQ(run_advisors(*table_of({advisor("Broken")}), none, "t"), "");
}

}  // namespace
}  // namespace orvo::agent::routing
