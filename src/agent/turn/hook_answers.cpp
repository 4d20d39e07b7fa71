#include "agent/turn/hook_answers.h"

#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json_record.h"

namespace orvo::agent {
namespace {

// The answer records of the filter hook points.
struct PreSendResponse {
    std::optional<std::string> system_prompt;
};
struct PostReceiveResponse {
    std::optional<std::string> response_text;
};
struct ToolPreExecuteResponse {
    bool blocked = false;
    std::optional<std::string> blocked_message;
    core::OptionalJson input;
};
struct ShouldContinueResponse {
    std::optional<bool> should_continue;
    std::optional<std::string> reason;
};
struct SteeringHookDirective {
    std::string content;
    std::string label;
    std::uint8_t priority = 5;  // read, not used
};
struct SteeringGenerateResponse {
    std::vector<SteeringHookDirective> directives;
};

const core::JsonRecord<PreSendResponse>& json_record(core::JsonTag<PreSendResponse>) {
    using R = PreSendResponse;
    static const core::JsonRecord<R> record("PreSendResponse", {core::json_field("system_prompt", &R::system_prompt)});
    return record;
}
const core::JsonRecord<PostReceiveResponse>& json_record(core::JsonTag<PostReceiveResponse>) {
    using R = PostReceiveResponse;
    static const core::JsonRecord<R> record("PostReceiveResponse",
                                            {core::json_field("response_text", &R::response_text)});
    return record;
}
const core::JsonRecord<ToolPreExecuteResponse>& json_record(core::JsonTag<ToolPreExecuteResponse>) {
    using R = ToolPreExecuteResponse;
    static const core::JsonRecord<R> record(
        "ToolPreExecuteResponse",
        {core::json_field("blocked", &R::blocked), core::json_field("blocked_message", &R::blocked_message),
         core::json_field("input", &R::input)});
    return record;
}
const core::JsonRecord<ShouldContinueResponse>& json_record(core::JsonTag<ShouldContinueResponse>) {
    using R = ShouldContinueResponse;
    static const core::JsonRecord<R> record(
        "ShouldContinueResponse",
        {core::json_field("should_continue", &R::should_continue), core::json_field("reason", &R::reason)});
    return record;
}
const core::JsonRecord<SteeringHookDirective>& json_record(core::JsonTag<SteeringHookDirective>) {
    using R = SteeringHookDirective;
    static const core::JsonRecord<R> record(
        "SteeringHookDirective", {core::json_required("content", &R::content), core::json_field("label", &R::label),
                                  core::json_field("priority", &R::priority)});
    return record;
}
const core::JsonRecord<SteeringGenerateResponse>& json_record(core::JsonTag<SteeringGenerateResponse>) {
    using R = SteeringGenerateResponse;
    static const core::JsonRecord<R> record("SteeringGenerateResponse",
                                            {core::json_field("directives", &R::directives)});
    return record;
}

}  // namespace

std::optional<std::string> should_continue_answer(std::string_view answer) {
    auto parsed = core::read_json<ShouldContinueResponse>(answer);
    if (!parsed || parsed->should_continue.value_or(true)) return std::nullopt;
    return parsed->reason.value_or(std::string());
}

std::optional<std::string> pre_send_answer(std::string_view answer) {
    auto parsed = core::read_json<PreSendResponse>(answer);
    if (!parsed || !parsed->system_prompt || parsed->system_prompt->empty()) return std::nullopt;
    return std::move(parsed->system_prompt);
}

std::optional<std::string> post_receive_answer(std::string_view answer) {
    auto parsed = core::read_json<PostReceiveResponse>(answer);
    if (!parsed) return std::nullopt;
    return std::move(parsed->response_text);
}

PreExecuteDecision pre_execute_answer(std::string_view answer) {
    PreExecuteDecision d;
    auto parsed = core::read_json<ToolPreExecuteResponse>(answer);
    if (!parsed) return d;
    if (parsed->blocked) {
        d.blocked = true;
        d.blocked_message = parsed->blocked_message.value_or(std::string(blocked_by_hook_text));
        return d;
    }
    d.input = std::move(parsed->input);
    return d;
}

std::optional<std::vector<std::string>> read_steering_directives(std::string_view answer) {
    auto parsed = core::read_json<SteeringGenerateResponse>(answer);
    if (!parsed) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(parsed->directives.size());
    for (auto& d : parsed->directives) {
        // A directive without a label is named after its source.
        out.push_back((d.label.empty() ? std::string("Hook") : d.label) + ": " + d.content);
    }
    return out;
}

}  // namespace orvo::agent
