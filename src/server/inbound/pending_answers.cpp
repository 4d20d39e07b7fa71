/*
 * Decides whether a conversation message answers a waiting run or stops it, and passes it on
 * through the caller's callbacks. A stop is looked at first, then a waiting question, then a
 * waiting approval. A false result leaves the message to the caller as an ordinary one.
 */
#include "server/inbound/pending_answers.h"

#include "core/log.h"
#include "core/text.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

// The view points into the message's map and must not outlive it; a missing map or key reads as
// empty text.
std::string_view meta(const InboundAnswer& m, const std::string& key) {
    if (!m.metadata) return {};
    auto it = m.metadata->find(key);
    return it == m.metadata->end() ? std::string_view{} : std::string_view(it->second);
}

// Whether the sender may answer this request (none waiting: anyone but an agent).
bool may_answer(const InboundAnswer& m, const std::optional<PendingRequest>& request) {
    if (meta(m, "senderKind") == "agent") return false;
    return !request || request->requester == m.from;
}

}  // namespace

std::string_view approval_decision(std::string_view text) {
    const std::string t = core::lowercase_unicode(core::trim_unicode(text));
    if (t == "yes" || t == "approve" || t == "approve once") return "once";
    if (t == "always" || t == "approve always") return "always";
    return "deny";
}

bool resolve_pending_answer(const InboundAnswer& m, PendingRequests& asks, PendingRequests& approvals,
                            const PendingAnswerOps& ops) {
    const auto ask = asks.find(m.session_key);
    if (meta(m, "kind") == "stop") {
        // When both wait, the question's requester decides who may stop the run.
        const auto waiting = ask ? ask : approvals.find(m.session_key);
        if (!may_answer(m, waiting)) return false;
        const bool cancelled = ops.cancel_run();
        log().info("inbound comm stop command", {{"session", m.session_key}, {"cancelled", cancelled}});
        // The stop counts as taken even when there was no run to cancel.
        return true;
    }
    if (ask && may_answer(m, ask)) {
        asks.erase(m.session_key, ask->request_id);
        if (ops.answer_ask(ask->request_id, m.text)) {
            log().info("inbound comm message resolved pending ask", {{"session", m.session_key}});
            return true;
        }
        // Answered elsewhere already: the approvals are next.
    } else if (ask) {
        // A question meant for someone else ends the matter here, so this message cannot answer an
        // approval of the same session either.
        return false;
    }
    const auto approval = approvals.find(m.session_key);
    if (!approval || !may_answer(m, approval)) return false;
    const std::string_view decision = approval_decision(m.text);
    approvals.erase(m.session_key, approval->request_id);
    if (!ops.answer_approval(approval->request_id, decision)) return false;
    log().info("inbound comm message resolved pending approval",
               {{"session", m.session_key}, {"decision", std::string(decision)}});
    return true;
}

}  // namespace orvo::server
