#pragma once
// Answers from a cloud conversation to a run that waits on it. A run started
// by a cloud message that asks a question or asks for a tool approval
// records, per session key, the request and the sender it asked (the
// message's `from`); the next message in that conversation is then taken as
// the answer, before any new run starts. Only the recorded requester
// answers, and never a sender that says it is an agent: other messages go
// on as ordinary messages and leave the request waiting.
//
// A message whose metadata "kind" is "stop" stops the session's run, under
// the same rule when the session has a request waiting.
//
// An approval takes the whole trimmed, lower-cased text: "yes", "approve"
// and "approve once" give "once", "always" and "approve always" give
// "always", anything else (the empty text included) gives "deny".
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "server/chat/pending_prompts.h"

namespace orvo::server {

// "once", "always" or "deny".
std::string_view approval_decision(std::string_view text);

struct InboundAnswer {
    std::string session_key;
    std::string text;
    std::string from;
    const std::map<std::string, std::string>* metadata = nullptr;
};

struct PendingAnswerOps {
    std::function<bool()> cancel_run;  // true when a run was stopped
    // Hand the text to the waiter of that request; false when it is gone.
    std::function<bool(const std::string& request_id, const std::string& text)> answer_ask;
    std::function<bool(const std::string& request_id, std::string_view decision)> answer_approval;
};

// True when the message was taken (an answer or a stop): no run starts for it.
bool resolve_pending_answer(const InboundAnswer& message, PendingRequests& asks, PendingRequests& approvals,
                            const PendingAnswerOps& ops);

}  // namespace orvo::server
