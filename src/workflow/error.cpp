/*
 * Builds the errors that carry more than one text and renders each kind as one line. The factories
 * store the main text through the private constructor, then fill the detail text or the token
 * counts, which stay empty or zero for the other kinds. to_string() picks its wording by kind and
 * reads just the fields that kind fills.
 */
#include "workflow/error.h"

#include <fmt/format.h>

namespace orvo::workflow {

WorkflowError WorkflowError::token_budget_exceeded(std::string activity, std::uint32_t used, std::uint32_t limit) {
    WorkflowError e(Kind::TokenBudgetExceeded, std::move(activity));
    e.used_ = used;
    e.limit_ = limit;
    return e;
}

WorkflowError WorkflowError::activity_failed(std::string activity, std::string error) {
    WorkflowError e(Kind::ActivityFailed, std::move(activity));
    e.detail_ = std::move(error);
    return e;
}

WorkflowError WorkflowError::awaiting_approval(std::string operation, std::string display) {
    WorkflowError e(Kind::AwaitingApproval, std::move(operation));
    e.detail_ = std::move(display);
    return e;
}

std::string WorkflowError::to_string() const {
    switch (kind_) {
        case Kind::Parse: return "parse error: " + message_;
        case Kind::Validation: return "validation error: " + message_;
        case Kind::MissingDependency: return "missing dependency: " + message_;
        case Kind::UnresolvedInterface: return "unresolved interface: " + message_;
        case Kind::MaxIterations: return "activity " + message_ + " exceeded max iterations";
        case Kind::TokenBudgetExceeded:
            return fmt::format("activity {} exceeded token budget ({}/{})", message_, used_, limit_);
        case Kind::ActivityFailed: return "activity " + message_ + " failed: " + detail_;
        case Kind::NotFound: return "workflow not found: " + message_;
        case Kind::Database: return "database error: " + message_;
        case Kind::ProviderFailed: return "provider error: " + message_;
        case Kind::Exited: return "workflow exited: " + message_;
        case Kind::Blocked: return "blocked: " + message_;
        // Carries no text of its own, since cancelled() leaves the message empty.
        case Kind::Cancelled: return "workflow cancelled";
        // Prints the operation alone; the display text is left out here and is read through
        // detail().
        case Kind::AwaitingApproval: return "awaiting owner approval for operation: " + message_;
        case Kind::CircuitBreaker: return "circuit breaker tripped: " + message_;
        case Kind::Graph: return message_;
    }
    // Reached only when kind_ holds none of the listed values; without a default label, compilers
    // can warn about a new kind that has no case.
    return message_;
}

}  // namespace orvo::workflow
