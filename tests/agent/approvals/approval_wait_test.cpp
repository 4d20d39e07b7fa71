// The table of approvals waiting for the user and the wait a run's gate makes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/approvals/approval_wait.h"
#include "agent/run_events.h"
#include "core/uuid.h"

namespace orvo::agent {
namespace {

using namespace std::chrono_literals;
using Outcome = PendingApprovals::AnswerOutcome;

// Most tests run wait_for_tool_approval on a second thread: it enters the approval in the table,
// sends an ApprovalRequest and blocks. The test thread takes the request off the channel, answers
// the table under the request's id and joins. The result string is written by the waiting thread
// without a lock, so it is read only after the join. Other tests open a ticket directly and need
// no thread.
ai::ToolCall shell_call(std::string id) {
    ai::ToolCall call;
    call.id = std::move(id);
    call.name = "os";
    call.input = nlohmann::json{{"resource", "shell"}, {"command", "ls"}};
    return call;
}

// The session id must be built before run_id is moved from. Braced initialisers are evaluated left
// to right, so putting the move first could leave only "sess-".
ApprovalWaiter waiter(std::string run_id, std::string session_key) {
    return {"sess-" + run_id, std::move(session_key), std::move(run_id), "shell"};
}

// Takes the next ApprovalRequest off a run's events.
ApprovalRequest next_request(RunEventReceiver& rx) {
    // The time limit turns a request that never comes into a failure instead of a hang.
    auto e = rx.recv_for(20s);
    EXPECT_TRUE(e);
    // Another kind of event yields an empty request, whose empty id then fails the caller's
    // checks.
    if (!e || !std::holds_alternative<ApprovalRequest>(*e)) return {};
    return std::get<ApprovalRequest>(*e);
}

TEST(ApprovalWait, RequestIdIsFreshAndTheAnswerPassesThrough) {
    auto table = PendingApprovals::create();
    auto [tx, rx] = run_event_channel();
    // The last word is no known decision; it shows that the table hands the text on without
    // judging it.
    for (std::string decision : {"once", "always", "deny", "anything"}) {
        std::optional<std::string> got;
        std::jthread run([&, tx = tx] {
            got = wait_for_tool_approval(waiter("r1", "agent:a1:web"), *table, tx, core::CancellationToken(),
                                         shell_call("call_0"));
        });
        auto req = next_request(rx);
        EXPECT_TRUE(core::is_canonical_uuid(req.request_id)) << req.request_id;
        // Eight digits, a dash, four digits and a dash take up indexes 0 to 13, so index 14 is the
        // version digit.
        EXPECT_EQ(req.request_id[14], '4');  // version 4
        EXPECT_NE(req.request_id, "call_0");
        EXPECT_EQ(req.tool, "os");
        ASSERT_TRUE(req.input);
        EXPECT_EQ(*req.input, (nlohmann::json{{"resource", "shell"}, {"command", "ls"}}));
        // Looked up before answering, because the entry is gone once the run has finished waiting.
        auto entry = table->find(req.request_id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->run_id, "r1");
        EXPECT_EQ(entry->session_key, "agent:a1:web");
        // With nullopt for the session, the answer is matched by request id alone.
        EXPECT_EQ(table->answer(req.request_id, std::nullopt, decision), Outcome::answered);
        run.join();
        EXPECT_EQ(got, decision);
        EXPECT_EQ(table->size(), 0u);
    }
}

TEST(ApprovalWait, TwoRunsWithTheSameCallIdWaitApart) {
    auto table = PendingApprovals::create();
    // One channel per run, so each request can be told to belong to its run although the tool call
    // ids are equal.
    auto [tx1, rx1] = run_event_channel();
    auto [tx2, rx2] = run_event_channel();
    std::string a, b;
    std::jthread run1([&, tx = tx1] {
        a = wait_for_tool_approval(waiter("r1", "agent:a1:web"), *table, tx, core::CancellationToken(),
                                   shell_call("call_0"));
    });
    std::jthread run2([&, tx = tx2] {
        b = wait_for_tool_approval(waiter("r2", "agent:a2:web"), *table, tx, core::CancellationToken(),
                                   shell_call("call_0"));
    });
    auto req1 = next_request(rx1);
    auto req2 = next_request(rx2);
    EXPECT_NE(req1.request_id, req2.request_id);
    // Holding both requests means both entries exist, since an approval is in the table before its
    // request is sent.
    EXPECT_EQ(table->size(), 2u);
    // The model's id answers nothing; each request is answered on its own.
    EXPECT_EQ(table->answer("call_0", std::nullopt, "once"), Outcome::unknown);
    // The later run is answered first; the count of one afterwards shows that the other is still
    // waiting.
    EXPECT_EQ(table->answer(req2.request_id, std::nullopt, "deny"), Outcome::answered);
    run2.join();
    EXPECT_EQ(b, "deny");
    EXPECT_EQ(table->size(), 1u);
    EXPECT_EQ(table->answer(req1.request_id, std::nullopt, "always"), Outcome::answered);
    run1.join();
    EXPECT_EQ(a, "always");
}

TEST(ApprovalWait, CancellingTheRunRemovesTheEntryAndDenies) {
    auto table = PendingApprovals::create();
    auto [tx, rx] = run_event_channel();
    core::CancellationToken cancel;
    std::string got;
    std::jthread run([&, tx = tx] {
        got = wait_for_tool_approval(waiter("r1", "agent:a1:web"), *table, tx, cancel, shell_call("c1"));
    });
    auto req = next_request(rx);
    // Cancelled only after the request has arrived, so the entry certainly existed and its removal
    // is really tested.
    cancel.cancel();
    run.join();
    EXPECT_EQ(got, "deny");
    EXPECT_FALSE(table->find(req.request_id));
    // An answer coming late finds nothing.
    EXPECT_EQ(table->answer(req.request_id, std::nullopt, "once"), Outcome::unknown);
}

TEST(ApprovalWait, AnswerBeforeTheWaitIsKeptAndASecondAnswerChangesNothing) {
    auto table = PendingApprovals::create();
    auto ticket = table->open("r1", "agent:a1:web");
    // The answer comes before wait is called, so the ticket must keep it; otherwise the wait below
    // would block.
    EXPECT_EQ(table->answer(ticket.request_id(), "agent:a1:web", "always"), Outcome::answered);
    // Once answered, the id counts as unknown, and the late "deny" does not overwrite "always".
    EXPECT_EQ(table->answer(ticket.request_id(), "agent:a1:web", "deny"), Outcome::unknown);
    EXPECT_EQ(ticket.wait(core::CancellationToken()), "always");
}

TEST(ApprovalWait, AnswerNamingAnotherSessionIsRefusedAndKept) {
    auto table = PendingApprovals::create();
    auto ticket = table->open("r1", "agent:a1:web");
    // A wrong session must not use up the entry, or the rightful session could no longer answer.
    EXPECT_EQ(table->answer(ticket.request_id(), "agent:a2:web", "once"), Outcome::wrong_session);
    EXPECT_EQ(table->size(), 1u);
    EXPECT_EQ(table->answer(ticket.request_id(), "agent:a1:web", "once"), Outcome::answered);
    EXPECT_EQ(ticket.wait(core::CancellationToken()), "once");
}

TEST(ApprovalWait, AWaiterGoneWithoutAnAnswerLeavesNoEntry) {
    auto table = PendingApprovals::create();
    std::string id;
    {
        auto ticket = table->open("r1", "agent:a1:web");
        id = ticket.request_id();
        // Both tickets are destroyed at the end of this block, but only the new one still owns the
        // entry.
        auto moved = std::move(ticket);  // the moved-from ticket removes nothing
        EXPECT_EQ(table->size(), 1u);
    }
    EXPECT_EQ(table->size(), 0u);
    EXPECT_EQ(table->answer(id, std::nullopt, "once"), Outcome::unknown);
}

TEST(ApprovalWait, AClosedEventChannelStillWaitsForTheAnswer) {
    auto table = PendingApprovals::create();
    RunEventSenderHandle tx;
    {
        // The receiver dies with this block while the sender handle outlives it, leaving a channel
        // nobody reads.
        auto [t, rx] = run_event_channel();
        tx = t;
    }  // nobody relays the run's events
    std::string got;
    std::jthread run([&] {
        got = wait_for_tool_approval(waiter("r1", "k"), *table, tx, core::CancellationToken(), shell_call("c"));
    });
    // The request id is only in the table; wait for the entry to appear.
    // The request id is only in the table: wait until the entry is there.
    std::vector<std::string> ids;
    // No event can announce the entry here, so the table is polled by run id until the other
    // thread has opened it.
    while (ids.empty()) {
        std::this_thread::yield();
        ids = table->requests_of_run("r1");
    }
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(table->answer(ids[0], "k", "once"), Outcome::answered);
    run.join();
    EXPECT_EQ(got, "once");
}

}  // namespace
}  // namespace orvo::agent
