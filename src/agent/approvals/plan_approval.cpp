/*
 * Hands a decision to the plan waiting under an id and reads the answer text as approval or
 * rejection.
 */
#include "agent/approvals/plan_approval.h"

#include "core/text.h"

namespace orvo::agent {

bool PendingPlanApprovals::answer(std::string_view request_id, std::string decision) {
    std::lock_guard lk(mu);
    auto it = waiting.find(request_id);
    if (it == waiting.end()) return false;
    // Extracting the entry makes a second answer for the same id return false.
    auto node = waiting.extract(it);
    node.mapped().send(std::move(decision));
    return true;
}

std::size_t PendingPlanApprovals::size() const {
    std::lock_guard lk(mu);
    return waiting.size();
}

bool plan_answer_approves(std::string_view answer) {
    std::string lower(answer);
    // Folds ASCII letters only and trims nothing: "YES" approves, " yes" rejects.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "yes" || lower == "true" || lower == "approve" || lower == "approved";
}

}  // namespace orvo::agent
