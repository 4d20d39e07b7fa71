#pragma once
// The one error of the workflow component: reading and checking a
// definition, running it in order or as a graph, an activity's agent loop and
// the run's bookkeeping all fail with one WorkflowError. Code outside the
// component turns it into text only through to_string().
//
//   return std::unexpected(WorkflowError::activity_failed("a", "no output"));
//   run.error = err.to_string();   // "activity a failed: no output"
#include <cstdint>
#include <expected>
#include <string>

namespace orvo::workflow {

class WorkflowError {
public:
    // Declared in this fixed order.
    enum class Kind : std::uint8_t {
        Parse,
        Validation,
        MissingDependency,
        UnresolvedInterface,
        MaxIterations,
        TokenBudgetExceeded,
        ActivityFailed,
        NotFound,
        Database,
        ProviderFailed,
        Exited,
        Blocked,
        Cancelled,
        AwaitingApproval,
        CircuitBreaker,
        Graph,
    };

    static WorkflowError parse(std::string message) { return {Kind::Parse, std::move(message)}; }
    static WorkflowError validation(std::string message) { return {Kind::Validation, std::move(message)}; }
    static WorkflowError missing_dependency(std::string what) { return {Kind::MissingDependency, std::move(what)}; }
    static WorkflowError unresolved_interface(std::string name) { return {Kind::UnresolvedInterface, std::move(name)}; }
    static WorkflowError max_iterations(std::string activity) { return {Kind::MaxIterations, std::move(activity)}; }
    static WorkflowError token_budget_exceeded(std::string activity, std::uint32_t used, std::uint32_t limit);
    static WorkflowError activity_failed(std::string activity, std::string error);
    static WorkflowError not_found(std::string workflow) { return {Kind::NotFound, std::move(workflow)}; }
    static WorkflowError database(std::string message) { return {Kind::Database, std::move(message)}; }
    static WorkflowError provider_failed(std::string message) { return {Kind::ProviderFailed, std::move(message)}; }
    static WorkflowError exited(std::string reason) { return {Kind::Exited, std::move(reason)}; }
    static WorkflowError blocked(std::string message) { return {Kind::Blocked, std::move(message)}; }
    static WorkflowError cancelled() { return {Kind::Cancelled, {}}; }
    // `display` is what the owner is shown when asked to approve.
    static WorkflowError awaiting_approval(std::string operation, std::string display = {});
    static WorkflowError circuit_breaker(std::string message) { return {Kind::CircuitBreaker, std::move(message)}; }
    static WorkflowError graph(std::string message) { return {Kind::Graph, std::move(message)}; }

    Kind kind() const { return kind_; }
    // The kind's main text: the message, the activity id, the reason or the
    // operation, depending on the kind.
    const std::string& message() const { return message_; }
    // ActivityFailed's error text; AwaitingApproval's display text.
    const std::string& detail() const { return detail_; }
    std::uint32_t used() const { return used_; }
    std::uint32_t limit() const { return limit_; }

    // The display form, e.g. "activity a exceeded token budget (1200/1000)".
    std::string to_string() const;

    bool operator==(const WorkflowError&) const = default;

private:
    WorkflowError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    std::string detail_;
    std::uint32_t used_ = 0;
    std::uint32_t limit_ = 0;
};

template <class T>
using WorkflowResult = std::expected<T, WorkflowError>;

}  // namespace orvo::workflow
