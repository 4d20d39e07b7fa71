/*
 * Gets a JSON value of a given shape out of a chat model in two phases that share one growing
 * conversation. In the first the model may work with the offered tools, and the loop appends its
 * calls and their results until it calls the answer tool, calls nothing or runs out of turns. In
 * the second an answer is checked against the schema, and when there is none to check, a request
 * that offers nothing but the answer tool forces one. Both phases read the provider through the
 * same collector, and cancellation is tested again after it returns, before its result is used.
 */
#include "agent/orchestration/structured_call.h"

#include <nlohmann/json.hpp>

#include "core/json_schema.h"

namespace orvo::agent::orchestration {
namespace {

using nlohmann::json;

constexpr std::string_view kCancelled = "cancelled";

struct Answer {
    std::string text;
    std::vector<ai::ToolCall> calls;
};

// Drains one response stream into its text and tool calls. The permit lives in a local until the
// function returns, so it is held for the whole stream and not just while the request is opened.
std::expected<Answer, std::string> collect_response(const ai::ProviderHandle& provider, const ai::ChatRequest& request,
                                                    const StructuredCall& call,
                                                    const std::shared_ptr<concurrency::ConcurrencyController>& permits) {
    std::optional<concurrency::Permit> permit;
    if (permits) permit = permits->acquire_llm_permit(call.cancel);
    // Cancellation may arrive while the permit is being acquired; testing here keeps a cancelled
    // call from opening a stream.
    if (call.cancel.is_cancelled()) return std::unexpected(std::string(kCancelled));
    auto stream = provider->stream(request);
    if (!stream) return std::unexpected(stream.error().to_string());
    Answer answer;
    while (auto e = stream->recv()) {
        if (call.cancel.is_cancelled()) return std::unexpected(std::string(kCancelled));
        if (call.activity) call.activity->fetch_add(1);
        switch (e->kind) {
            case ai::StreamEventKind::Text: answer.text += e->text; break;
            case ai::StreamEventKind::ToolCall:
                if (e->tool_call) answer.calls.push_back(*e->tool_call);
                break;
            case ai::StreamEventKind::Error:
                // An error event discards the text and calls gathered so far. A missing or empty
                // message becomes "stream error", so the caller has something to show.
                return std::unexpected(e->error && !e->error->empty() ? *e->error : std::string("stream error"));
            default: break;
        }
    }
    return answer;
}

json call_json(const ai::ToolCall& c) { return {{"id", c.id}, {"name", c.name}, {"input", *c.input}}; }

ai::Message assistant_turn(const std::string& text, const std::vector<ai::ToolCall>& calls) {
    ai::Message m;
    m.role = "assistant";
    m.content = text;
    json list = json::array();
    for (const auto& c : calls) list.push_back(call_json(c));
    m.tool_calls = std::move(list);
    return m;
}

ai::Message tool_turn(const std::string& call_id, const std::string& content, bool is_error) {
    ai::Message m;
    m.role = "tool";
    // The outermost braces are the array's element list, the next pair is one object and the
    // innermost pairs are its members: the result is an array holding a single tool result.
    m.tool_results = json::array({{{"tool_call_id", call_id}, {"content", content}, {"is_error", is_error}}});
    return m;
}

// If the model calls the answer tool more than once in a turn, the first call counts. The pointer
// refers into the given vector, so callers copy the call before that vector goes away.
const ai::ToolCall* first_answer(const std::vector<ai::ToolCall>& calls) {
    for (const auto& c : calls)
        if (c.name == structured_output_tool) return &c;
    return nullptr;
}

}  // namespace

StructuredCall::StructuredCall(std::string s, std::string p, const json& sc)
    : system(std::move(s)), prompt(std::move(p)), schema(sc) {}

std::expected<json, std::string> run_structured_call(const ai::ProviderHandle& provider, StructuredCall call,
                                                     const StructuredToolExecutor& execute,
                                                     const std::shared_ptr<concurrency::ConcurrencyController>& permits) {
    const ai::ToolDefinition answer_tool{
        std::string(structured_output_tool),
        "Return your final answer. The input schema defines the required shape. Call this tool exactly once.",
        call.schema};
    std::vector<ai::Message> conversation;
    ai::Message opening;
    opening.role = "user";
    opening.content = call.prompt;
    conversation.push_back(std::move(opening));
    // The captures are references, so each request carries the conversation as it stands when the
    // lambda is called, including turns appended since the last one.
    auto request = [&](bool forced) {
        ai::ChatRequest r;
        r.messages = conversation;
        r.system = call.system;
        r.model = call.model;
        r.max_tokens = static_cast<std::int32_t>(call.max_tokens);
        r.enable_thinking = false;
        r.cancel = call.cancel;
        if (forced) {
            r.tools = {answer_tool};
            r.tool_choice = ai::ToolChoice::named(std::string(structured_output_tool));
        } else {
            r.tools = call.tools;
            r.tools.push_back(answer_tool);
        }
        return r;
    };

    std::optional<ai::ToolCall> candidate;
    // With max_iterations at 8 the model gets up to eight free turns; with 0 the loop is skipped
    // and the first request is already a forced one.
    for (std::uint32_t turn = 0; turn < call.max_iterations && !candidate; ++turn) {
        auto answer = collect_response(provider, request(false), call, permits);
        // Tested before the error, so that a cancelled stream yields plain "cancelled" and not
        // "provider error: cancelled".
        if (call.cancel.is_cancelled()) return std::unexpected(std::string(kCancelled));
        if (!answer) return std::unexpected("provider error: " + answer.error());
        // A turn of text alone is not added to the conversation; the forced request that follows
        // starts from the same history.
        if (answer->calls.empty()) break;
        if (const auto* found = first_answer(answer->calls)) {
            // Other tool calls made in the same turn as the answer are not run.
            candidate = *found;
            break;
        }
        conversation.push_back(assistant_turn(answer->text, answer->calls));
        for (const auto& c : answer->calls) {
            if (call.cancel.is_cancelled()) return std::unexpected(std::string(kCancelled));
            ToolRunResult r = execute ? execute(c) : ToolRunResult{"no tool executor", true};
            if (call.activity) call.activity->fetch_add(1);
            // A failing tool does not end the call: the failure goes back to the model as text
            // with a prefix, under the id of the call it belongs to.
            conversation.push_back(tool_turn(c.id, r.is_error ? "Tool error: " + r.text : r.text, false));
        }
    }

    // The counter rises once per rejected answer. With max_retries at 2, answers are checked at 0,
    // 1 and 2, so the third misfit ends the call. A candidate from the free turns is the first one
    // checked.
    for (std::uint32_t retries = 0;; ++retries) {
        if (!candidate) {
            auto forced = collect_response(provider, request(true), call, permits);
            if (call.cancel.is_cancelled()) return std::unexpected(std::string(kCancelled));
            if (!forced) return std::unexpected("provider error: " + forced.error());
            const auto* found = first_answer(forced->calls);
            if (!found) return std::unexpected(std::string("model produced no StructuredOutput call"));
            candidate = *found;
        }
        const json value = *candidate->input;
        const auto issues = core::validate_json_schema(*call.schema, value);
        if (issues.empty()) return value;
        if (retries >= call.max_retries) {
            std::string joined;
            for (std::size_t i = 0; i < issues.size(); ++i)
                joined += (i ? "; " : "") + issues[i].path + ": " + issues[i].message;
            return std::unexpected("schema validation failed: " + joined);
        }
        std::string lines;
        for (std::size_t i = 0; i < issues.size(); ++i)
            lines += (i ? "\n" : "") + std::string("- ") + issues[i].path + ": " + issues[i].message;
        // The model sees its own answer and, as that call's result, what is wrong with it.
        conversation.push_back(assistant_turn("", {*candidate}));
        conversation.push_back(tool_turn(candidate->id,
                                         "Output does not match required schema:\n" + lines + "\nCall " +
                                             std::string(structured_output_tool) + " again with a corrected shape.",
                                         true));
        // Clearing the candidate makes the next round ask the model again; otherwise the same
        // rejected value would be checked until the retries ran out.
        candidate.reset();
    }
}

}  // namespace orvo::agent::orchestration
