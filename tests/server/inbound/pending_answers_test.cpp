// Answers from a cloud conversation to a waiting run, as tables: the
// approval words, who may answer, what is consumed and what goes on as a
// message.
#include "server/inbound/pending_answers.h"

#include <gtest/gtest.h>

namespace orvo::server {
namespace {

// Runs resolve_pending_answer against two tables keyed by conversation, one of questions and one
// of approvals, with callbacks that record their calls. A stop is handled apart from answers;
// otherwise the sender must be the requester, and a question is tried before an approval. The
// result tells whether the message was used up. Cases check it together with the calls made and
// the entries left, because an entry can be gone although the message was not taken.
TEST(PendingAnswers, ApprovalDecisionTakesTheWholeTrimmedText) {
    // Letter case is folded and outer space trimmed, U+00A0 and U+2003 included, but inner space
    // is not collapsed: approve and always with two spaces between them deny, as does other text
    // that doesn't match whole.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"yes", "once"},          {"Approve", "once"},     {" approve once\n", "once"},
        {"always", "always"},     {" Approve ALWAYS ", "always"},
        {"approve  always", "deny"}, {"ok", "deny"},       {"", "deny"},
        {"yes please", "deny"},   {"\u00a0YES\u2003", "once"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(approval_decision(text), want) << text;
}

// The callbacks write to one string, so a case compares order and arguments at once.
struct Fixture {
    PendingRequests asks;
    PendingRequests approvals;
    std::string calls;
    // What the callback returns: true if someone still waited for the answer, false if nobody did.
    bool ask_waiter = true;
    bool approval_waiter = true;
    // The callbacks hold this, so the fixture must outlive the returned ops.
    PendingAnswerOps ops() {
        // cancel_run returns false here, yet the stop cases expect the message to be taken, so its
        // result doesn't decide that.
        return {
            .cancel_run = [this] { calls += "cancel;"; return false; },
            .answer_ask = [this](const std::string& id, const std::string& text) {
                calls += "ask " + id + "=" + text + ";";
                return ask_waiter;
            },
            .answer_approval = [this](const std::string& id, std::string_view d) {
                calls += "approval " + id + "=" + std::string(d) + ";";
                return approval_waiter;
            },
        };
    }
};

TEST(PendingAnswers, WhoAnswersAndWhatIsTaken) {
    struct Case {
        const char* name;
        bool ask;
        bool approval;
        std::string from;
        std::map<std::string, std::string> metadata;
        std::string text;
        bool ask_waiter;
        bool taken;
        std::string calls;
        bool ask_left;
        bool approval_left;
    };
    // When the ask was answered elsewhere, its callback returns false: q1 is dropped all the same
    // and the text goes on to p1. A stop leaves a waiting approval in place; u1, who asked for it,
    // may stop the run and u2 may not, but with nothing waiting even u9 may.
    const Case cases[] = {
        {"the requester answers the ask as written", true, false, "u1", {}, " Sure ", true, true, "ask q1= Sure ;",
         false, false},
        {"the ask is answered before the approval", true, true, "u1", {}, "yes", true, true, "ask q1=yes;", false,
         true},
        {"an ask answered elsewhere moves on to the approval", true, true, "u1", {}, "always", false, true,
         "ask q1=always;approval p1=always;", false, false},
        {"the requester approves always", false, true, "u1", {}, " Approve ALWAYS ", true, true,
         "approval p1=always;", false, false},
        {"any other text denies", false, true, "u1", {}, "ok", true, true, "approval p1=deny;", false, false},
        {"another sender goes on as a message", false, true, "u2", {}, "yes", true, false, "", false, true},
        {"another sender leaves the ask", true, false, "u2", {}, "yes", true, false, "", true, false},
        {"an agent sender never answers", true, true, "u1", {{"senderKind", "agent"}}, "yes", true, false, "", true,
         true},
        {"nothing waiting", false, false, "u1", {}, "yes", true, false, "", false, false},
        {"a stop with nothing waiting", false, false, "u9", {{"kind", "stop"}}, "", true, true, "cancel;", false,
         false},
        {"the requester stops the run", false, true, "u1", {{"kind", "stop"}}, "", true, true, "cancel;", false,
         true},
        {"another sender does not stop it", false, true, "u2", {{"kind", "stop"}}, "", true, false, "", false, true},
        {"an agent's stop is not obeyed", false, false, "u1", {{"kind", "stop"}, {"senderKind", "agent"}}, "", true,
         false, "", false, false},
        {"Stop with a capital is no stop", false, false, "u1", {{"kind", "Stop"}}, "", true, false, "", false,
         false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.ask_waiter = c.ask_waiter;
        if (c.ask) f.asks.put("orvoai:dm:c1", {"q1", "u1"});
        if (c.approval) f.approvals.put("orvoai:dm:c1", {"p1", "u1"});
        InboundAnswer m{"orvoai:dm:c1", c.text, c.from, &c.metadata};
        EXPECT_EQ(resolve_pending_answer(m, f.asks, f.approvals, f.ops()), c.taken) << c.name;
        EXPECT_EQ(f.calls, c.calls) << c.name;
        EXPECT_EQ(f.asks.find("orvoai:dm:c1").has_value(), c.ask_left) << c.name;
        EXPECT_EQ(f.approvals.find("orvoai:dm:c1").has_value(), c.approval_left) << c.name;
    }
}

TEST(PendingAnswers, AnApprovalWhoseWaiterIsGoneIsNotTaken) {
    Fixture f;
    f.approval_waiter = false;
    f.approvals.put("k", {"p1", "u1"});
    // p1 is removed though the message is not taken, so the stale entry can't catch a later
    // message. Null metadata counts as none.
    EXPECT_FALSE(resolve_pending_answer({"k", "yes", "u1", nullptr}, f.asks, f.approvals, f.ops()));
    EXPECT_FALSE(f.approvals.find("k"));
}

TEST(PendingAnswers, ANewerRequestIsNotRemovedByTheAnswerToAnOlderOne) {
    PendingRequests table;
    table.put("k", {"p2", "u1"});
    // The id must match as well as the key. An answer to p1 that ends after p2 took its place
    // would otherwise remove a request still waiting.
    table.erase("k", "p1");
    EXPECT_EQ(table.find("k"), (std::optional<PendingRequest>(PendingRequest{"p2", "u1"})));
}

}  // namespace
}  // namespace orvo::server
