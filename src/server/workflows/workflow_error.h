#pragma once
// The error of the workflow service: why a run, a cancel, a search or a
// change failed, for the caller to branch on (a route takes its status from
// it), and the display text the user or the model is shown.
//
//   auto run_id = manager->run("digest", inputs, "manual");
//   if (!run_id && run_id.error().is(WorkflowError::Kind::Disabled)) ... // 409
//   return tool_error(run_id.error().message());   // "workflow is disabled"
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace orvo::server {

struct WorkflowError {
    // NotFound: no workflow, binding, agent or run of that name or id.
    // InvalidInput: the caller's definition or values cannot be used.
    // Disabled: the workflow or binding is switched off.
    // Conflict: a binding of that name is already there.
    // NotRunning: the run is not going (over, or never parked), so there is
    // nothing to stop or resume. Storage: the database or a file failed.
    // Provider: the model provider could not be asked. Failed: any other
    // failure.
    enum class Kind : std::uint8_t {
        NotFound,
        InvalidInput,
        Disabled,
        Conflict,
        NotRunning,
        Storage,
        Provider,
        Failed
    };
    Kind kind = Kind::Failed;
    std::string text;

    WorkflowError() = default;
    WorkflowError(Kind k, std::string t) : kind(k), text(std::move(t)) {}

    static WorkflowError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
    static WorkflowError invalid_input(std::string t) { return {Kind::InvalidInput, std::move(t)}; }
    static WorkflowError disabled(std::string t) { return {Kind::Disabled, std::move(t)}; }
    static WorkflowError conflict(std::string t) { return {Kind::Conflict, std::move(t)}; }
    static WorkflowError not_running(std::string t) { return {Kind::NotRunning, std::move(t)}; }
    static WorkflowError storage(std::string t) { return {Kind::Storage, std::move(t)}; }
    static WorkflowError provider(std::string t) { return {Kind::Provider, std::move(t)}; }
    static WorkflowError failed(std::string t) { return {Kind::Failed, std::move(t)}; }

    bool is(Kind k) const { return kind == k; }
    // What the user or the model is shown, as the failing step gave it.
    const std::string& message() const { return text; }
};

template <class T>
using WorkflowResult = std::expected<T, WorkflowError>;

// The result with its error as display text, for a caller that passes the
// error on as text (the tools, the scheduler).
template <class T>
std::expected<T, std::string> with_text_error(WorkflowResult<T> r) {
    if (!r) return std::unexpected(std::move(r.error().text));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

}  // namespace orvo::server
