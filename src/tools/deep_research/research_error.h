#pragma once
// The error of a research run and its steps: why it failed, for the caller
// to branch on, and the display text the user, the model and the log see.
//
//   auto report = run_deep_research(std::move(request));
//   if (!report && report.error().is(ResearchError::Kind::Cancelled)) ...
//   return tool_result_error("Deep research failed: " + report.error().message());
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace orvo::tools::deep_research {

struct ResearchError {
    // Cancelled: the run was stopped ("cancelled"). Stalled: a sub-agent
    // showed no activity within the watch period. InvalidInput: a submission
    // or an address that cannot be used. Refused: a page the browser may not
    // be pointed at (a non-public address, an unsupported scheme).
    // Unreadable: a sub-agent's answer does not fit its record. Storage: a
    // file of the run folder failed. Failed: the sub-agent or the fetch
    // failed for a reason of its own.
    enum class Kind : std::uint8_t { Cancelled, Stalled, InvalidInput, Refused, Unreadable, Storage, Failed };
    Kind kind = Kind::Failed;
    std::string text;

    ResearchError() = default;
    ResearchError(Kind k, std::string t) : kind(k), text(std::move(t)) {}

    static ResearchError cancelled() { return {Kind::Cancelled, "cancelled"}; }
    static ResearchError stalled(std::string t) { return {Kind::Stalled, std::move(t)}; }
    static ResearchError invalid_input(std::string t) { return {Kind::InvalidInput, std::move(t)}; }
    static ResearchError refused(std::string t) { return {Kind::Refused, std::move(t)}; }
    static ResearchError unreadable(std::string t) { return {Kind::Unreadable, std::move(t)}; }
    static ResearchError storage(std::string t) { return {Kind::Storage, std::move(t)}; }
    static ResearchError failed(std::string t) { return {Kind::Failed, std::move(t)}; }

    bool is(Kind k) const { return kind == k; }
    // What the user, the model or the log is shown, as the failing step gave it.
    const std::string& message() const { return text; }
};

template <class T>
using ResearchResult = std::expected<T, ResearchError>;

}  // namespace orvo::tools::deep_research
