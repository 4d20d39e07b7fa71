/*
 * Turns an app's request into a chat run and carries the run's events back through a bounded
 * channel. open_run builds the run request, starts it and keeps the receiving end together with
 * the run's cancellation token; invoke folds the events into one answer, while stream writes a
 * frame for each. Both hold a CancelOnDrop on that token, so every way out of them, early returns
 * included, cancels the run. A closed channel is the normal sign that the run has ended.
 */
#include "server/apps/app_api_agents.h"

#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/definitions/entity_config.h"
#include "agent/run_events.h"
#include "core/cancellation.h"
#include "core/channel.h"
#include "net/http_types.h"
#include "server/channels/channel_run.h"
#include "wire/requests.h"

namespace orvo::server::apps {

namespace {

using nlohmann::json;

// The run's events as they wait for the caller; the run waits while it is full.
constexpr std::size_t kRunEventCapacity = 64;

// Compact output stays on one line, as a data: frame needs, since line breaks inside strings are
// escaped. Invalid UTF-8 is replaced instead of raising an exception.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// The blank line ends the event, so the payload itself must hold no line break.
bool frame(net::StreamWriter& out, const std::string& payload) { return out.write("data: " + payload + "\n\n"); }

json shared_or_null(const agent::SharedJson& value) { return value ? *value : json(nullptr); }

// A started run: its events until it ends, and the token that stops it.
struct OpenRun {
    core::CancellationToken cancel;
    core::Receiver<agent::RunEvent> events;
};

OpenRun open_run(const RunStarter& starter, AgentInvokeRequest request, const AgentRef& agent) {
    auto run = app_agent_run_request(starter.store.get(), std::move(request), agent);
    auto [tx, rx] = core::channel<agent::RunEvent>(kRunEventCapacity);
    // The token is copied out before the run is moved into start_channel_run below; the caller
    // stops the run through this copy.
    OpenRun open{run.cancel, std::move(rx)};
    // A send fails once the caller has stopped reading (the channel closed).
    RunEventSink sink{[tx](const agent::RunEvent& e) { tx.send(e); }, [tx] { tx.close(); }};
    start_channel_run(starter, std::move(run), std::move(sink));
    return open;
}

// The text a frame shows for an event: its own text, where it has one.
std::string event_text(const agent::RunEvent& event) {
    // The last branch catches the kinds without a text of their own, such as ToolStart, so their
    // frames carry an empty text.
    return std::visit(agent::overloaded{
                          [](const agent::TextDelta& e) { return e.text; },
                          [](const agent::ThinkingDelta& e) { return e.text; },
                          [](const agent::ToolResult& e) { return e.content; },
                          [](const agent::ToolSummary& e) { return e.summary; },
                          [](const agent::QuotaWarning& e) { return e.message; },
                          [](const agent::ControlNotice& e) { return e.text; },
                          [](const auto&) { return std::string(); },
                      },
                      event);
}

std::string failure_text(const agent::RunFailed& e) {
    return e.message.empty() ? std::string("agent run failed") : e.message;
}

}  // namespace

const core::JsonRecord<AgentInvokeRequest>& json_record(core::JsonTag<AgentInvokeRequest>) {
    using R = AgentInvokeRequest;
    // The body of both routes (app_invoke_agent and app_stream_agent): one schema, one record.
    static const core::JsonRecord<R> record("InvokeRequest", {
        core::json_required(std::string(wire::app_invoke_agent::message), &R::message),
        core::json_field(std::string(wire::app_invoke_agent::agent), &R::agent),
        core::json_field(std::string(wire::app_invoke_agent::data), &R::data),
    });
    return record;
}

std::string app_data_context(const json& data) { return "App data context: " + dump(data); }

ChatRunRequest app_agent_run_request(const db::Store* store, AgentInvokeRequest request, const AgentRef& agent) {
    // For agent "a1" the session is "app:a1:api", so the app runs of one agent share one history.
    auto run = agent_chat_request(store, agent.id, "app:" + agent.id + ":api", "app");
    run.prompt = std::move(request.message);
    run.lane = "events";
    run.display_name = agent.name;
    run.origin = tools::Origin::App;
    // Absent data and an explicit null both leave the context untouched.
    if (request.data && !request.data->is_null()) run.context = app_data_context(*request.data);
    run.cancel = core::CancellationToken();
    return run;
}

types::Result<wire::answers::AppInvokeAgentAnswer> AppAgentRuns::invoke(AgentInvokeRequest request,
                                                                        const AgentRef& agent) const {
    auto run = open_run(starter_, std::move(request), agent);
    // The run stops as soon as this returns, whatever the way.
    core::CancelOnDrop stop(run.cancel);
    // One deadline covers the whole run: each wait gets only the time left, so a steady flow of
    // events does not extend it. With a limit of 10 minutes and 9 gone, the next wait lasts at
    // most 1.
    const auto deadline = std::chrono::steady_clock::now() + invoke_limit_;
    wire::answers::AppInvokeAgentAnswer answer;
    std::map<std::string, json> inputs;  // tool call id -> its input, for its result
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto ev = run.events.recv_for(std::max(left, std::chrono::milliseconds(0)));
        if (!ev) {
            if (ev.error() == core::RecvError::Timeout)
                return std::unexpected(types::CoreError::internal("agent invoke timed out"));
            break;  // the run has ended
        }
        if (auto* t = std::get_if<agent::TextDelta>(&*ev)) {
            answer.text += t->text;
        } else if (auto* call = std::get_if<agent::ToolStart>(&*ev)) {
            json input = shared_or_null(call->input);
            // Kept so that a later result can be matched to its call by id. A call t1 with input
            // {"q":1} and its result give two entries with id t1, both with that input; a result
            // without a known call gets null.
            inputs[call->tool_id] = input;
            answer.tools.push_back({.id = call->tool_id, .input = std::move(input), .name = call->name});
        } else if (auto* result = std::get_if<agent::ToolResult>(&*ev)) {
            auto known = inputs.find(result->tool_id);
            answer.tools.push_back({.id = result->tool_id,
                                    .input = known == inputs.end() ? json(nullptr) : known->second,
                                    .name = result->name});
        } else if (auto* failed = std::get_if<agent::RunFailed>(&*ev)) {
            return std::unexpected(types::CoreError::internal(failure_text(*failed)));
        }
    }
    return answer;
}

void AppAgentRuns::stream(AgentInvokeRequest request, const AgentRef& agent, net::StreamWriter& out) const {
    auto run = open_run(starter_, std::move(request), agent);
    core::CancelOnDrop stop(run.cancel);
    while (true) {
        // Wakes on an event, on the channel's close or when the client goes, so a run that sends
        // nothing for a while is still stopped once its client has left.
        auto ev = run.events.recv_until(out.gone());
        if (!ev) {
            if (ev.error() != core::RecvError::Closed) return;  // the client is gone
            break;
        }
        json payload{{"done", false}, {"text", event_text(*ev)}, {"type", agent::kind_name(*ev)}};
        // A failure does not end the loop; the closing frame still follows once the channel
        // closes.
        if (auto* failed = std::get_if<agent::RunFailed>(&*ev)) payload["error"] = failure_text(*failed);
        if (!frame(out, dump(payload))) return;
    }
    frame(out, R"({"text":"","done":true})");
}

}  // namespace orvo::server::apps
