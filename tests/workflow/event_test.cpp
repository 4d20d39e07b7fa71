// Event-started workflows: source patterns, the subscription table, payload
// reduction, and emit from a run starting a subscribed binding, with the hop
// limit stopping a binding that re-emits what it listens to.

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "tools/tool_context.h"
#include "tools/workflow_control/emit_tool.h"
#include "tools/workflow_control/exit_tool.h"
#include "workflow/event_subscriptions.h"
#include "workflow_fixture.h"

namespace orvo::workflow::test {
namespace {

using nlohmann::json;

// A pattern ending in ".*" is a prefix test that keeps the dot, so "email.*" takes "email.a.b" and
// even "email.", but neither "email" nor "emails.x". Other patterns are compared whole and with
// case, which makes "*" and "a.*.b" plain text that matches just itself.
TEST(EventSubscriptions, SourcePatterns) {
    struct Case {
        const char* pattern;
        const char* source;
        bool matches;
    };
    // ".*" leaves the prefix ".", so ".x" matches and "x" does not.
    const Case cases[] = {
        {"email.*", "email.urgent", true}, {"email.*", "email.a.b", true},   {"email.*", "email.", true},
        {"email.*", "email", false},       {"email.*", "emails.x", false},   {"email.*", "Email.urgent", false},
        {"email.*", "email.*", true},      {".*", ".x", true},               {".*", "x", false},
        {"*", "*", true},                  {"*", "x", false},                {"a.*.b", "a.x.b", false},
        {"a.*.b", "a.*.b", true},
    };
    for (const auto& c : cases) EXPECT_EQ(source_matches(c.pattern, c.source), c.matches) << c.pattern << " " << c.source;
}

// A record is keyed by agent, binding and pattern. Subscribing "a.*" for ag1/b1 a second time
// replaces definition "one" with "three", while "a.y" for the same binding is a separate record.
TEST(EventSubscriptions, TableKeepsOneRecordPerBindingAndPattern) {
    EventSubscriptionTable table;
    table.subscribe({"a.*", "ag1", "b1", "one", std::nullopt, json::object()});
    table.subscribe({"a.x", "ag2", "b2", "two", std::nullopt, json::object()});
    table.subscribe({"a.*", "ag1", "b1", "three", std::nullopt, json::object()});
    table.subscribe({"a.y", "ag1", "b1", "four", std::nullopt, json::object()});
    // "a.x" is met by ag2's exact pattern and by ag1's renewed "a.*". The renewed record comes
    // after "two", although its key was subscribed first.
    auto m = table.matching("a.x");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].definition, "two");
    EXPECT_EQ(m[1].definition, "three");
    // Removing the agent takes out both of ag1's patterns at once, so "a.y" finds nothing and
    // ag2's exact "a.x" is the one match left.
    table.unsubscribe_agent("ag1");
    EXPECT_TRUE(table.matching("a.y").empty());
    EXPECT_EQ(table.matching("a.x").size(), 1u);
}

// In a large object, text and short lists survive, longer lists and nested objects go, and
// selected mail headers are lifted to the top level before their container is dropped.
TEST(EventSubscriptions, LargePayloadsAreReduced) {
    // Builds an object whose dump is exactly total bytes long. The empty form {"s":""} dumps to 8
    // bytes, so padded(8000) stores 7992 letters, and 'x' needs no escaping that would add to the
    // length. A total below 8 would wrap around in the unsigned subtraction.
    auto padded = [](std::size_t total) {
        json p = {{"s", ""}};
        p["s"] = std::string(total - p.dump().size(), 'x');
        return p;
    };
    auto small = padded(7999);
    ASSERT_EQ(small.dump().size(), 7999u);
    small["nested"] = nullptr;  // stays whole below the threshold
    EXPECT_EQ(compact_event_payload(small), small);

    // The string alone brings the dump to 8000 bytes, and the keys added below push it further, so
    // this payload is one that gets reduced.
    json big = padded(8000);
    // Twenty entries is the longest list that is kept. The pair of 20 and 21 pins both sides of
    // that limit.
    big["list20"] = json(std::vector<int>(20, 1));
    big["list21"] = json(std::vector<int>(21, 1));
    big["obj"] = {{"k", 1}};
    // This value has to lose against the lifted headers. "to" goes from "old" to "a@x" and then to
    // "b@x", because header names are compared without case and the later one wins.
    big["to"] = "old";
    big["payload"] = {{"headers",
                       {{{"name", "Subject"}, {"value", "Hi"}},
                        {{"name", "X-Mailer"}, {"value", "m"}},
                        {{"name", "From"}, {"value", 5}},
                        {{"name", "To"}, {"value", "a@x"}},
                        {{"name", "TO"}, {"value", "b@x"}}}}};
    auto reduced = compact_event_payload(big);
    EXPECT_TRUE(reduced.contains("list20"));
    EXPECT_FALSE(reduced.contains("list21"));
    EXPECT_FALSE(reduced.contains("obj"));
    EXPECT_FALSE(reduced.contains("payload"));
    // Length is no reason to drop or cut a string: the 7992 letters come through whole.
    EXPECT_EQ(reduced["s"], big["s"]);
    EXPECT_EQ(reduced["subject"], "Hi");
    EXPECT_EQ(reduced["to"], "b@x");
    // The From header is present but its value is the number 5, and a header value that is not
    // text is not lifted.
    EXPECT_FALSE(reduced.contains("from"));
    // X-Mailer has a text value, yet it is not among the header names that are lifted.
    EXPECT_FALSE(reduced.contains("x-mailer"));
    // A payload that is not an object is handed back as it came.
    EXPECT_EQ(compact_event_payload(json::array({1})), json::array({1}));
}

// Joins the event bus, the subscription table and real runs in one thread. A test subscribes
// bindings in table_, sends events through tx_, and calls drain() to carry them to starter(),
// which runs each workflow to its end before the next event is read.
class EventRunTest : public WorkflowRunTest {
protected:
    void SetUp() override {
        WorkflowRunTest::SetUp();
        auto [tx, rx] = tools::tool_event_bus();
        tx_.emplace(std::move(tx));
        rx_.emplace(std::move(rx));
    }
    // Runs the binding at once, as the manager's inline run would in the
    // background.
    InlineRunStarter starter() {
        // The lambda captures this, so a starter must not outlive the fixture. drain() makes a new
        // one for each event and uses it at once.
        return [this](InlineRunRequest r) -> std::expected<std::string, std::string> {
            auto def = parse_workflow_definition(r.definition);
            // A definition that does not parse becomes an error for the dispatcher and leaves no
            // entry in started_.
            if (!def) return std::unexpected(def.error().to_string());
            RunRequest req;
            // The request holds plain pointers to the local def and to the inputs of r. That works
            // because run_workflow returns its outcome before either goes out of scope.
            req.definition = &*def;
            req.inputs = &*r.inputs;
            req.agent_id = r.agent_id;
            req.trigger_type = r.trigger_type;
            req.trigger_detail = r.trigger_detail;
            // The run gets a sender of the same bus, so what it emits lands in rx_ and is picked
            // up by the drain() loop that started it.
            req.event_bus = *tx_;
            // Keeps the pause between retries at one millisecond, so a run that has to retry does
            // not slow the test.
            req.retry.wait = std::chrono::milliseconds(1);
            auto out = run_workflow(RunServices{store_.get(), provider_}, req);
            if (!out) return std::unexpected(out.error().to_string());
            // Reached after a successful outcome only, so the size of started_ counts runs that
            // ended without an error.
            started_.push_back(out->run_id);
            return out->run_id;
        };
    }
    // Reads until the bus is empty. Runs execute inside dispatch_event, so an event they emit is
    // already queued at the next try_recv, and whole chains are followed. A chain that never
    // stopped would keep this loop going.
    void drain() {
        while (auto ev = rx_->try_recv()) dispatch_event(table_, *ev, starter());
    }
    // Returns text because a subscription stores its definition as a string. The source is written
    // into the intent as emit(...), the form in which an intent names a tool.
    std::string emitting_definition(const std::string& source) {
        return workflow_doc({{{"id", "a"}, {"intent", "emit(" + source + ")"}}}).dump();
    }

    EventSubscriptionTable table_;
    // The two bus ends are optional because they come into being in SetUp, after the fixture is
    // constructed.
    std::optional<tools::ToolEventSender> tx_;
    std::optional<tools::ToolEventReceiver> rx_;
    // Run ids in the order the runs finished, which tests use to look up rows.
    std::vector<std::string> started_;
};

// The provider's answers are used up in order across both runs: the emit call and "sent" belong to
// the first run, "reacted" to the run that the event starts during drain().
TEST_F(EventRunTest, EmitFromARunStartsTheSubscribedBinding) {
    table_.subscribe({"email.*", "ag", "urgent-mail", workflow_doc({{{"id", "r"}, {"intent", "react"}}}).dump(),
                      std::nullopt, json{{"mode", "fast"}}});
    provider_->push(calls({tool_call("c1", "emit", {{"source", "email.urgent"}, {"payload", {{"id", 7}}}})}));
    provider_->push(Script::text({"sent"}));
    provider_->push(Script::text({"reacted"}));
    auto def = definition(workflow_doc({{{"id", "a"}, {"intent", "emit(email.urgent)"}}}));
    RunRequest req;
    req.agent_id = "src";
    req.event_bus = *tx_;
    auto first = run(def, req);
    ASSERT_TRUE(first) << first.error().to_string();
    drain();
    ASSERT_EQ(started_.size(), 1u);
    auto r = row(started_[0]);
    EXPECT_EQ(r.trigger_type, "event");
    // The detail joins the binding's name and the actual source, not the pattern "email.*" that
    // matched.
    EXPECT_EQ(r.trigger_detail, "urgent-mail:email.urgent");
    ASSERT_TRUE(r.inputs);
    // The started run's inputs are the binding's own ("mode") with the event's data added under
    // keys that begin with "_event_".
    auto inputs = json::parse(*r.inputs);
    EXPECT_EQ(inputs["mode"], "fast");
    EXPECT_EQ(inputs["_event_source"], "email.urgent");
    EXPECT_EQ(inputs["_event_payload"], (json{{"id", 7}}));
    // The origin names the emitting agent and run, so a started run can be traced back to its
    // cause.
    EXPECT_EQ(inputs["_event_origin"], "agent:src:workflow:" + first->run_id);
    // The first run was not started by an event, so the run it triggers is one hop deep.
    EXPECT_EQ(inputs["_event_depth"], 1);
    EXPECT_EQ(r.status, "completed");
}

// The binding emits the source it listens to, so without the limit each run would start another
// one.
TEST_F(EventRunTest, ReEmittingBindingStopsAtTheHopLimit) {
    table_.subscribe({"loop.x", "ag", "echo", emitting_definition("loop.x"), std::nullopt, json::object()});
    // One run uses one pair of answers. Ten pairs cover a hop limit of up to nine, so a higher
    // event_hop_limit needs more pairs here.
    for (int i = 0; i < 10; ++i) {
        provider_->push(calls({tool_call("c", "emit", {{"source", "loop.x"}})}));
        provider_->push(Script::text({"again"}));
    }
    orvo::test::LogCapture logs;
    tools::emit_tool_event(*tx_, tools::ToolEvent{"loop.x", "test", json::object(), 1, 0});
    drain();
    // The event sent by the test starts one run, and event_hop_limit re-emitted events start one
    // more each. The following event is dropped, which ends the chain and explains the single log
    // line.
    EXPECT_EQ(started_.size(), event_hop_limit + 1);
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), "event dropped at the hop limit"), 1u);
}

// Three bindings listen to the same source, but "two" has no definition and "three" holds text
// that is not JSON. Neither may keep "one" from running, and one scripted answer is enough.
TEST_F(EventRunTest, SubscriptionWithoutDefinitionIsSkipped) {
    table_.subscribe({"e", "ag", "one", workflow_doc({{{"id", "a"}, {"intent", "x"}}}).dump(), std::nullopt, json()});
    table_.subscribe({"e", "ag", "two", std::nullopt, std::nullopt, json::object()});
    table_.subscribe({"e", "ag", "three", "not json", std::nullopt, json::object()});
    provider_->push(Script::text({"ok"}));
    tools::emit_tool_event(*tx_, tools::ToolEvent{"e", "test", json::object(), 1, 0});
    drain();
    ASSERT_EQ(started_.size(), 1u);
    // The binding's inputs were JSON null rather than an object, and they reach the row as the
    // text "null", without the event keys.
    EXPECT_EQ(row(started_[0]).inputs, "null");
}

}  // namespace
}  // namespace orvo::workflow::test

namespace orvo::workflow::test {
namespace {

// Calls both tools directly, without a run, to pin the exact texts they answer with.
TEST(WorkflowControlTools, EmitAndExitAnswers) {
    auto [tx, rx] = tools::tool_event_bus();
    // The depth is fixed when the tool is made and stamped on what it emits. The caller's
    // arguments carry no depth.
    auto emit = tools::make_emit_tool(tx, 2);
    auto ctx = tools::new_tool_context();
    ctx.session_key = "s1";
    // A source that is not text counts as missing. The answer shows an example call so the model
    // can correct itself.
    auto missing = emit->execute(ctx, nlohmann::json{{"source", 5}});
    EXPECT_TRUE(missing.is_error);
    EXPECT_EQ(missing.content,
              "Missing required parameter 'source' for emit action.\nExample: emit(source: \"my-workflow\", payload: "
              "{\"key\": \"value\"})");
    auto ok = emit->execute(ctx, nlohmann::json{{"source", "email.urgent"}, {"payload", {1, 2}}});
    EXPECT_EQ(ok.content, "Event emitted: email.urgent");
    auto ev = rx.try_recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->source, "email.urgent");
    // Outside a workflow run the origin is the session key from the context.
    EXPECT_EQ(ev->origin, "s1");
    EXPECT_EQ(*ev->payload, nlohmann::json({1, 2}));
    EXPECT_EQ(ev->depth, 2u);
    // One event in total: the refused call before it sent nothing.
    EXPECT_FALSE(rx.try_recv());

    auto exit = tools::make_exit_tool();
    // The exit tool reports through its text, a fixed marker followed by the reason. An empty
    // reason is kept as given, while a reason that is not text, or arguments that are not an
    // object, give the default reason.
    EXPECT_EQ(exit->execute(ctx, {{"reason", "Condition not met"}}).content, "__WORKFLOW_EXIT__:Condition not met");
    EXPECT_EQ(exit->execute(ctx, {{"reason", ""}}).content, "__WORKFLOW_EXIT__:");
    EXPECT_EQ(exit->execute(ctx, {{"reason", 3}}).content, "__WORKFLOW_EXIT__:workflow exited early");
    EXPECT_EQ(exit->execute(ctx, nlohmann::json::array()).content, "__WORKFLOW_EXIT__:workflow exited early");
}

}  // namespace
}  // namespace orvo::workflow::test

#include <mutex>

#include "support/eventually.h"

namespace orvo::workflow::test {
namespace {

// The dispatcher task hands every matching event to the starter, in the
// order the events were sent, and ends when the bus closes.
TEST(EventDispatcher, StartsRunsUntilTheBusCloses) {
    auto table = std::make_shared<EventSubscriptionTable>();
    // The starter below ignores the definition, so "{}" is enough here.
    table->subscribe({"job.*", "ag", "b", "{}", std::nullopt, nlohmann::json::object()});
    // The starter is called from the dispatcher task while the test body waits, so seen is guarded
    // on both sides.
    std::mutex mu;
    std::vector<std::string> seen;
    auto [tx, rx] = tools::tool_event_bus();
    auto task = start_event_dispatcher(table, std::move(rx), [&](InlineRunRequest r) -> std::expected<std::string, std::string> {
        std::lock_guard lk(mu);
        seen.push_back(r.trigger_detail);
        return "run-" + std::to_string(seen.size());
    });
    {
        // Moving the sender into this block ends its life at the closing brace. That closes the
        // bus, and the dispatcher finishes after it has worked through the events still queued.
        auto sender = std::move(tx);
        for (int i = 0; i < 5; ++i)
            tools::emit_tool_event(sender, tools::ToolEvent{"job." + std::to_string(i), "t", nlohmann::json::object(), 1, 0});
        // Matches no subscription, so the count below stays at five.
        tools::emit_tool_event(sender, tools::ToolEvent{"other", "t", nlohmann::json::object(), 1, 0});
    }
    // Waiting for the task to finish, rather than for five entries, also proves that closing the
    // bus ends it.
    ASSERT_TRUE(orvo::test::eventually([&] { return task.is_finished(); }));
    std::lock_guard lk(mu);
    ASSERT_EQ(seen.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(seen[i], "b:job." + std::to_string(i));
}

}  // namespace
}  // namespace orvo::workflow::test
