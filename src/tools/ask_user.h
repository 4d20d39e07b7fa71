#pragma once
// Asking the person at the screen from inside a tool call: the question
// leaves as a run event (the client sees "ask_request") and the call waits
// for the client's "ask_response", which arrives through the process-wide
// pending-answer table.
//
//   auto answer = ask_user(std::move(widgets), ctx, "Pick the calendars", std::chrono::minutes(10));
//   if (!answer) ...  // nobody can or will answer: the caller decides alone
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/oneshot.h"

namespace orvo::tools {

struct ToolContext;

// The questions waiting for an answer: the sending end of each waiting
// call's answer, by request id. One table serves the process; the client
// hub removes an entry when it delivers the answer.
struct PendingAsks {
    mutable std::mutex mu;
    std::map<std::string, core::OneshotSender<std::string>> value;
};

// Hands the answer to the call waiting under the request id and removes its
// entry; false for an id nobody waits on (never asked, answered already).
bool answer_pending_ask(PendingAsks& table, const std::string& request_id, std::string answer);

// Puts the question to the user and waits for the answer text, at most
// `limit` and never past the context's cancellation. No answer (absent)
// when the context has no event sender or no table, when the run's event
// channel is closed, when the entry was replaced or dropped, or when the
// wait ended. The table entry is gone whenever the call returns.
std::optional<std::string> ask_user(nlohmann::json widgets, const ToolContext& ctx, std::string_view prompt,
                                    std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace orvo::tools
