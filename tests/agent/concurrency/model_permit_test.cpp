// The model-call permit of the turn loop with one free permit: a second
// run's call waits for the first run's stream, a run cancelled while it
// waits holds nothing, and every provider tried is called under the permit.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "agent/concurrency/concurrency_controller.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "agent_test_support.h"
#include "core/log.h"
#include "support/eventually.h"
#include "support/fake_provider.h"

namespace orvo::agent {
namespace {

using namespace std::chrono_literals;
using ai::ProviderError;
using test::Script;
using test::ScriptedProvider;

using orvo::test::eventually;

// Texts of the events up to Done.
std::vector<std::string> drain(RunEventReceiver& rx) {
    // Only text and failures are recorded and other events are dropped, so an empty result means
    // the run reached Done without either. The 30 seconds apply to each event and not to the whole
    // run. The marker for a missing Done makes the comparison in the test fail with a readable
    // reason.
    std::vector<std::string> out;
    while (true) {
        auto e = rx.recv_for(30s);
        if (!e) {
            out.push_back("<no Done>");
            return out;
        }
        if (const auto* t = std::get_if<TextDelta>(&*e)) out.push_back(t->text);
        if (const auto* f = std::get_if<RunFailed>(&*e)) out.push_back("Error(" + f->message + ")");
        if (is_done(*e)) return out;
    }
}

RunRequest request(const std::string& key, core::CancellationToken cancel = core::CancellationToken()) {
    RunRequest r;
    r.session_key = key;
    r.prompt = "hello";
    r.agent_id = "a1";
    // Copies of a token share their state: the tests cancel the copy they kept, and the run that
    // received this one stops.
    r.cancel_token = std::move(cancel);
    return r;
}

// The smallest controller has two permits; the test keeps one, so the
// runs share a ceiling of 1.
struct CeilingOne : ::testing::Test {
    // Members with initialisers are built before this body runs, so the controller and the
    // provider already exist when they are handed to the services. The services must be complete
    // before a test builds its Runner from them.
    CeilingOne() {
        services.sessions = f.sessions;
        services.data_dir = f.dir.path() / "data";
        services.timings.backoff_base = 1ms;
        services.concurrency = controller;
        services.providers->replace({provider});
        kept = controller->acquire_llm_permit(core::CancellationToken::none());
    }
    test::StoreFixture f;
    std::shared_ptr<concurrency::ConcurrencyController> controller =
        std::make_shared<concurrency::ConcurrencyController>(1);
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>("p");
    RunnerServices services;
    // Declared last and so destroyed first: the permit goes back while the controller member still
    // exists.
    std::optional<concurrency::Permit> kept;
};

TEST_F(CeilingOne, ASecondRunWaitsForTheFirstRunsStream) {
    orvo::test::TempDir logs;
    core::init_logging({.dir = logs.path(), .filter = "info", .console = false});
    core::CancellationToken first_cancel;
    Script open = Script::text({"first"});
    open.events.pop_back();  // no Done: the stream stays open
    open.hold_open = true;
    // Scripts are used up in the order they are pushed, so the first run gets the open stream and
    // the second run the next one. That relies on the first call being made before the second run
    // starts.
    provider->push(std::move(open));
    provider->push(Script::text({"second"}));
    Runner runner(services);

    auto first = runner.run(request("agent:a1:one", first_cancel));
    ASSERT_TRUE(first);
    // Receiving this text proves that the first call has its permit. Only then may the second run
    // start, or it could win the one free unit itself.
    auto e = first->recv_for(30s);  // the first run is reading its stream
    ASSERT_TRUE(e && std::holds_alternative<TextDelta>(*e));
    EXPECT_EQ(controller->llm_available(), 0u);

    auto second = runner.run(request("agent:a1:two"));
    ASSERT_TRUE(second);
    ASSERT_TRUE(eventually([&] { return controller->llm_waiting() == 1; }));
    // The second run is queued for the permit and has not reached the provider, so the wait comes
    // before the request is sent.
    EXPECT_EQ(provider->calls(), 1u);
    std::this_thread::sleep_for(20ms);  // a wait long enough to be reported
    first_cancel.cancel();
    // The text "first" was already taken from the receiver above. What is left is Done alone, so a
    // cancelled run reports no failure.
    EXPECT_EQ(drain(*first), (std::vector<std::string>{}));

    EXPECT_EQ(drain(*second), (std::vector<std::string>{"second"}));
    EXPECT_EQ(provider->calls(), 2u);
    // The fixture still keeps one of the two units, so 1 is the most that can be free here.
    EXPECT_EQ(controller->llm_available(), 1u);  // both runs gave theirs back

    // The file is read only after the flush, since lines may still be buffered. Logging then goes
    // back to the console before the temporary directory is removed at the end of the test.
    core::flush_logs();
    const std::string text = orvo::test::read_file(logs / "orvo.log");
    core::init_logging({.dir = {}, .filter = "info", .console = true});
    const auto at = text.find("[telemetry] LLM permit wait");
    ASSERT_NE(at, std::string::npos) << text;
    // The search starts at the message found above, so an iteration field from an earlier line
    // cannot satisfy it.
    EXPECT_NE(text.find("iteration=1", at), std::string::npos) << text;
}

TEST_F(CeilingOne, ARunCancelledWhileWaitingHoldsNoPermit) {
    orvo::test::TempDir logs;
    core::init_logging({.dir = logs.path(), .filter = "info", .console = false});
    auto other = controller->acquire_llm_permit(core::CancellationToken::none());  // every permit is busy
    ASSERT_TRUE(other);
    // The script is there to be used if the call were made after all; the count of 0 calls below
    // shows that it was not.
    provider->push(Script::text({"never sent"}));
    core::CancellationToken cancel;
    Runner runner(services);
    auto rx = runner.run(request("agent:a1:one", cancel));
    ASSERT_TRUE(rx);
    ASSERT_TRUE(eventually([&] { return controller->llm_waiting() == 1; }));
    cancel.cancel();
    EXPECT_EQ(drain(*rx), (std::vector<std::string>{}));
    EXPECT_EQ(controller->llm_waiting(), 0u);
    EXPECT_EQ(provider->calls(), 0u);
    // Giving this permit back is the real check on the cancelled wait. If the wait had left a
    // claim behind, the freed unit would go to it and none would be available.
    other.reset();
    EXPECT_EQ(controller->llm_available(), 1u);

    core::flush_logs();
    const std::string text = orvo::test::read_file(logs / "orvo.log");
    core::init_logging({.dir = {}, .filter = "info", .console = true});
    EXPECT_NE(text.find("run cancelled waiting for LLM permit"), std::string::npos) << text;
}

TEST_F(CeilingOne, EveryProviderTriedIsCalledUnderThePermit) {
    auto fallback = std::make_shared<ScriptedProvider>("q");
    services.providers->replace({provider, fallback});
    std::vector<std::uint64_t> free_during_call;
    std::mutex mu;
    // One unit is kept by the fixture, so 0 free units during an answer means the run itself holds
    // the other. The mutex is needed because the hook may run on another thread than the test.
    auto note = [&] {
        std::lock_guard lk(mu);
        free_during_call.push_back(controller->llm_available());
    };
    // The run needs three calls to succeed: p loses its connection, q is rate limited, and the
    // second script of p answers. Each script carries the hook, so a permit dropped between two
    // providers and not taken again would show up as a 1.
    Script transient = Script::fails(ProviderError::request("connection reset"));
    transient.while_answering = note;
    Script unavailable = Script::fails(ProviderError::rate_limit());
    unavailable.while_answering = note;
    Script good = Script::text({"done"});
    good.while_answering = note;
    provider->push(std::move(transient));
    fallback->push(std::move(unavailable));
    provider->push(std::move(good));
    Runner runner(services);
    auto rx = runner.run(request("agent:a1:one"));
    ASSERT_TRUE(rx);
    // Neither failure reaches the receiver as an error event, because a later attempt succeeded.
    EXPECT_EQ(drain(*rx), (std::vector<std::string>{"done"}));
    EXPECT_EQ(free_during_call, (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(provider->calls(), 2u);
    EXPECT_EQ(fallback->calls(), 1u);
    EXPECT_EQ(controller->llm_available(), 1u);
    // The rate limit held nothing: the floor of 2 was reached already.
    EXPECT_EQ(controller->effective(), 2u);
}

}  // namespace
}  // namespace orvo::agent
