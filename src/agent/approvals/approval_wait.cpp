/*
 * Blocks a run on a tool call until somebody decides, with a one-shot channel per request. Opening
 * a request puts the sending half in a table and the receiving half in a ticket; answering takes
 * the entry out and sends through it, while removing it drops the sender unsent, so that the wait
 * ends in a denial. One mutex guards the table, and no waiter holds it while blocked. Each ticket
 * shares ownership of the table, which therefore outlives its tickets.
 */
#include "agent/approvals/approval_wait.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/uuid.h"
#include "tools/skill_tool/skill_tool.h"

namespace orvo::agent {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::runner");
    return l;
}

}  // namespace

PendingApprovals::Ticket::~Ticket() {
    // A moved-from ticket has a null table and must leave the entry to the ticket that took over.
    if (table_) table_->remove(request_id_);
}

std::string PendingApprovals::Ticket::wait(const core::CancellationToken& cancel) {
    auto v = rx_.recv_until(cancel);
    if (v) return std::move(*v);
    // After a cancellation the entry may still be in the table; taking it out makes a late answer
    // come back as unknown instead of answered.
    if (v.error() == core::RecvError::Cancelled) table_->remove(request_id_);
    return std::string(kApprovalDeny);
}

std::shared_ptr<PendingApprovals> PendingApprovals::create() {
    // make_shared cannot reach the private constructor, and open needs a shared owner for
    // shared_from_this.
    return std::shared_ptr<PendingApprovals>(new PendingApprovals());
}

PendingApprovals::Ticket PendingApprovals::open(std::string run_id, std::string session_key) {
    auto [tx, rx] = core::oneshot<std::string>();
    std::string id;
    {
        std::lock_guard lk(mu_);
        // A clash of random ids is not expected; drawing again keeps every
        // waiter's entry its own even then.
        do id = core::new_uuid_v4();
        while (entries_.contains(id));
        entries_.emplace(id, Entry{{std::move(run_id), std::move(session_key)}, std::move(tx)});
    }
    return Ticket(shared_from_this(), std::move(id), std::move(rx));
}

PendingApprovals::AnswerOutcome PendingApprovals::answer(std::string_view request_id,
                                                         std::optional<std::string_view> session_key,
                                                         std::string decision) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(request_id);
    if (it == entries_.end()) return AnswerOutcome::unknown;
    // Without a session key this check is skipped. A refusal keeps the entry, so the right session
    // can still answer.
    if (session_key && *session_key != it->second.info.session_key) return AnswerOutcome::wrong_session;
    // Taking the node out under the lock lets one answer win; a second one for the same id gets
    // unknown.
    auto node = entries_.extract(it);
    node.mapped().sender.send(std::move(decision));  // a waiter that gave up drops it
    return AnswerOutcome::answered;
}

std::optional<PendingApprovals::EntryInfo> PendingApprovals::find(std::string_view request_id) const {
    std::lock_guard lk(mu_);
    auto it = entries_.find(request_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second.info;
}

std::vector<std::string> PendingApprovals::requests_of_run(std::string_view run_id) const {
    std::vector<std::string> ids;
    std::lock_guard lk(mu_);
    for (const auto& [id, entry] : entries_)
        if (entry.info.run_id == run_id) ids.push_back(id);
    return ids;
}

std::size_t PendingApprovals::size() const {
    std::lock_guard lk(mu_);
    return entries_.size();
}

void PendingApprovals::remove(std::string_view request_id) {
    std::optional<Entry> gone;  // the sender is dropped outside the lock
    {
        std::lock_guard lk(mu_);
        auto it = entries_.find(request_id);
        // A missing id is normal here: the ticket's destructor also runs after an answer or a
        // cancelled wait.
        if (it == entries_.end()) return;
        gone.emplace(std::move(it->second));
        entries_.erase(it);
    }
}

std::string wait_for_tool_approval(const ApprovalWaiter& who, PendingApprovals& table,
                                   const RunEventSenderHandle& events, const core::CancellationToken& cancel,
                                   const ai::ToolCall& call) {
    // Registered before the event goes out, so that even an immediate answer finds its entry.
    auto ticket = table.open(who.run_id, who.session_key);
    if (events) {
        // A secret in the call (a keychain password) never leaves in the event.
        events->send(ApprovalRequest{ticket.request_id(), call.name,
                                     std::make_shared<const nlohmann::json>(
                                         tools::redact_tool_call_input(call.name, *call.input))});
    }
    log().info(
        "tool approval: waiting for user decision",
        {{"session_id", who.session_id}, {"request_id", ticket.request_id()}, {"gate", who.gate}, {"tool", call.name}});
    return ticket.wait(cancel);
}

}  // namespace orvo::agent
