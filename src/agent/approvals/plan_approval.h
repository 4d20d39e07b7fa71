#pragma once
// The plans waiting for the user's decision: a plan-mode run shows what it
// means to do before any tool runs and waits here under a fresh id; the
// side that received the user's answer hands it over by that id.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/oneshot.h"

namespace orvo::agent {

struct PendingPlanApprovals {
    // False when no plan waits under the id (never asked, answered, gone).
    bool answer(std::string_view request_id, std::string decision);
    std::size_t size() const;

    mutable std::mutex mu;
    std::map<std::string, core::OneshotSender<std::string>, std::less<>> waiting;
};

// "yes", "true", "approve" and "approved" in any case approve; every other
// text rejects.
bool plan_answer_approves(std::string_view answer);

}  // namespace orvo::agent
