// The advisors' deliberation as the `agent` tool holds it: made only with a
// provider, asking through the first provider of the runner's shared list
// (a reload reaches it), reading the registry anew on every call, and
// giving up at once when its caller is cancelled.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "agent/routing/advisor_loader.h"
#include "agent/routing/advisor_runner.h"
#include "agent/run_request.h"
#include "support/fake_provider.h"
#include "support/temp_dir.h"

namespace orvo::agent {
namespace {

using test::Script;
using test::ScriptedProvider;

std::string advisor_file(const std::string& name, int timeout = 30) {
    return "---\nname: " + name + "\nrole: critic\ndescription: d\ntimeout_seconds: " + std::to_string(timeout) +
           "\n---\n";
}

TEST(AdvisorRunner, OnlyWithAProvider) {
    orvo::test::TempDir data;
    auto loader = std::make_shared<routing::AdvisorLoader>(data / "advisors", nullptr);
    EXPECT_EQ(make_advisor_runner(loader, std::make_shared<ProviderList>()), nullptr);
    EXPECT_EQ(make_advisor_runner(loader, nullptr), nullptr);
    auto one = std::make_shared<ProviderList>(std::vector<ai::ProviderHandle>{std::make_shared<ScriptedProvider>()});
    EXPECT_EQ(make_advisor_runner(nullptr, one), nullptr);
    EXPECT_NE(make_advisor_runner(loader, one), nullptr);
}

TEST(AdvisorRunner, AsksTheFirstProviderOfTheSharedListAndTheCurrentRegistry) {
    orvo::test::TempDir data;
    data.write("advisors/a/ADVISOR.md", advisor_file("Skeptic"));
    auto loader = std::make_shared<routing::AdvisorLoader>(data / "advisors", nullptr);
    routing::load_advisor_registry(*loader);
    auto first = std::make_shared<ScriptedProvider>("first");
    auto second = std::make_shared<ScriptedProvider>("second");
    auto list = std::make_shared<ProviderList>(std::vector<ai::ProviderHandle>{first, second});
    auto runner = make_advisor_runner(loader, list);
    ASSERT_TRUE(runner);

    first->push(Script::text({"**Assessment**: from first\n**Confidence**: 8"}));
    auto block = runner->run_advisors("Ship it?", core::CancellationToken::none());
    ASSERT_TRUE(block) << block.error();
    EXPECT_NE(block->find("### Skeptic (critic)\nfrom first\n*Confidence: 8/10*"), std::string::npos) << *block;
    EXPECT_EQ(first->calls(), 1u);
    EXPECT_EQ(second->calls(), 0u);

    // A provider reload replaces the list the runner shares.
    auto reloaded = std::make_shared<ScriptedProvider>("reloaded");
    reloaded->push(Script::text({"**Assessment**: from reload"}));
    list->replace({reloaded});
    block = runner->run_advisors("Ship it?", core::CancellationToken::none());
    ASSERT_TRUE(block);
    EXPECT_NE(block->find("from reload"), std::string::npos) << *block;

    // A registry without advisors: nobody speaks.
    std::filesystem::remove_all(data / "advisors" / "a");
    loader->reload();
    EXPECT_EQ(runner->run_advisors("Ship it?", core::CancellationToken::none()).value_or("x"), "");
    // A list emptied after start-up: nobody can speak either.
    list->replace({});
    EXPECT_EQ(runner->run_advisors("Ship it?", core::CancellationToken::none()).value_or("x"), "");
    EXPECT_EQ(reloaded->calls(), 1u);
}

TEST(AdvisorRunner, ACancelledCallerDropsTheCallsStillOut) {
    orvo::test::TempDir data;
    // An hour's time-out: only the cancellation can end this run.
    data.write("advisors/a/ADVISOR.md", advisor_file("Slow", 3600));
    auto loader = std::make_shared<routing::AdvisorLoader>(data / "advisors", nullptr);
    loader->reload();
    auto provider = std::make_shared<ScriptedProvider>();
    std::promise<void> asked;
    Script held = Script::answer({ai::StreamEvent::text_delta("**Assessment**: still thinking")});
    held.hold_open = true;
    held.while_answering = [&asked] { asked.set_value(); };
    provider->push(held);
    auto runner = make_advisor_runner(
        loader, std::make_shared<ProviderList>(std::vector<ai::ProviderHandle>{provider}));
    core::CancellationToken cancel;
    auto done = std::async(std::launch::async, [&] { return runner->run_advisors("t", cancel); });
    asked.get_future().wait();
    cancel.cancel();
    auto block = done.get();
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, "");
    // The provider's stream saw the cancellation of its request.
    const auto sent = provider->requests();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].cancel);
    EXPECT_TRUE(sent[0].cancel->is_cancelled());
}

}  // namespace
}  // namespace orvo::agent
