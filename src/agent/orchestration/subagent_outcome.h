#pragma once
// How a sub-agent's run ended: its text, or why there is none.
#include <cstdint>
#include <expected>
#include <string>

namespace orvo::agent::orchestration {

// Why a sub-agent run gave no text: it could not start, its task was
// cancelled, or the run failed. Callers branch on the kind, never the text.
struct SubagentFailure {
    enum class Kind : std::uint8_t { StartFailed, Cancelled, RunFailed };
    Kind kind = Kind::RunFailed;
    std::string message;  // "Failed to start sub-agent: ...", "Cancelled" or the run's error

    bool cancelled() const { return kind == Kind::Cancelled; }
};

using SubagentOutcome = std::expected<std::string, SubagentFailure>;

}  // namespace orvo::agent::orchestration
