/*
 * Turns an app's request body into one provider call and returns the events either gathered or as
 * server-sent frames. Both ways fill in the defaults with model_chat_request and then go through
 * open_stream, which picks the provider, takes the permit and starts the stream. They differ in
 * what stops them: complete ends its call by its own token, while stream uses the client's
 * disconnect signal. resolve_app_agent stands apart and only looks up agent rows.
 */
#include "server/apps/app_api_model.h"

#include <nlohmann/json.hpp>

#include "agent/concurrency/concurrency_controller.h"
#include "agent/run_request.h"
#include "db/agent_queries.h"
#include "net/http_types.h"
#include "wire/requests.h"

namespace orvo::server::apps {

namespace {

using nlohmann::json;

constexpr std::int32_t kDefaultMaxTokens = 2000;
constexpr double kDefaultTemperature = 0.7;

// Compact output escapes line breaks inside strings, so a payload stays on one "data:" line.
// Invalid UTF-8 is replaced, where the default handler would throw in the middle of a stream.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

wire::answers::AppRavikCompleteAnswerUsage usage_record(const ai::TokenUsage& u) {
    return {.cache_creation_input_tokens = u.cache_creation_input_tokens,
            .cache_read_input_tokens = u.cache_read_input_tokens,
            .input_tokens = u.input_tokens,
            .output_tokens = u.output_tokens,
            .overhead_tokens = u.overhead_tokens};
}

// The blank line ends the event for the client. False means the write failed and the caller should
// stop sending.
bool frame(net::StreamWriter& out, const std::string& payload) { return out.write("data: " + payload + "\n\n"); }

}  // namespace

const core::JsonRecord<ModelRequest>& json_record(core::JsonTag<ModelRequest>) {
    using R = ModelRequest;
    // The body of both routes (app_ravik_complete and app_ravik_stream): one schema, one record.
    static const core::JsonRecord<R> record("RavikRequest", {
        core::json_required(std::string(wire::app_ravik_complete::messages), &R::messages),
        core::json_field(std::string(wire::app_ravik_complete::max_tokens), &R::max_tokens),
        core::json_field(std::string(wire::app_ravik_complete::temperature), &R::temperature),
        core::json_field(std::string(wire::app_ravik_complete::system), &R::system),
        core::json_field(std::string(wire::app_ravik_complete::model), &R::model),
    });
    return record;
}

ai::ChatRequest model_chat_request(ModelRequest request) {
    ai::ChatRequest out;
    out.messages = std::move(request.messages);
    // An absent system text or model reaches the provider request as an empty string, so the two
    // cases look alike from here on.
    out.system = std::move(request.system).value_or("");
    out.model = std::move(request.model).value_or("");
    out.max_tokens = request.max_tokens.value_or(kDefaultMaxTokens);
    out.temperature = request.temperature.value_or(kDefaultTemperature);
    return out;
}

types::Result<AgentRef> resolve_app_agent(const db::Store& store, std::string_view agent_id,
                                          std::optional<std::string_view> target) {
    auto row = db::get_agent(store, agent_id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::unexpected(types::CoreError::not_found());
    // The app flag is demanded of the calling agent even when a target is given, and before the
    // target is looked up, so a caller that is not an app learns nothing about other agents.
    if (!(*row)->is_app || *(*row)->is_app == 0) return std::unexpected(types::CoreError::unauthorized());
    if (!target) return AgentRef{(*row)->id, (*row)->name};
    auto other = db::get_agent(store, *target);
    if (!other) return std::unexpected(std::move(other.error()));
    if (!*other) return std::unexpected(types::CoreError::not_found());
    return AgentRef{(*other)->id, (*other)->name};
}

namespace {

// Members are destroyed in reverse order: the event stream goes first and the permit after it.
// Swapping them would give the permit back while the stream still exists.
struct Opened {
    std::optional<agent::concurrency::Permit> permit;  // held while the provider answers
    ai::StreamReceiver events;
};

// The first provider's event stream, under a model-call permit.
std::expected<Opened, std::string> open_stream(const agent::ProviderList* providers,
                                               agent::concurrency::ConcurrencyController* permits,
                                               ai::ChatRequest request, const core::CancellationToken& cancel) {
    ai::ProviderHandle provider;
    if (providers) {
        auto list = providers->snapshot();
        if (!list.empty()) provider = list.front();
    }
    // An absent provider list and an empty one end here alike, before a permit is taken.
    if (!provider) return std::unexpected(std::string("no providers available"));
    std::optional<agent::concurrency::Permit> permit;
    // Without a controller the call runs with no permit; with one, an empty result is reported as
    // cancelled.
    if (permits) {
        permit = permits->acquire_llm_permit(cancel);
        if (!permit) return std::unexpected(std::string("cancelled"));
    }
    // The same token covers the wait for a permit and the provider's stream, so one cancellation
    // reaches both.
    request.cancel = cancel;
    auto stream = provider->stream(request);
    if (!stream) return std::unexpected("provider stream failed: " + stream.error().to_string());
    return Opened{std::move(permit), std::move(*stream)};
}

}  // namespace

types::Result<wire::answers::AppRavikCompleteAnswer> AppModel::complete(ModelRequest request) const {
    // The provider stops as soon as this returns.
    core::CancellationToken cancel;
    core::CancelOnDrop stop(cancel);
    auto opened = open_stream(providers_.get(), permits_.get(), model_chat_request(std::move(request)), cancel);
    if (!opened) return std::unexpected(types::CoreError::internal(opened.error()));
    wire::answers::AppRavikCompleteAnswer answer;
    while (auto ev = opened->events.recv()) {
        // Pieces are joined in order, "Hel" and "lo" giving "Hello"; events of other kinds add no
        // text, though their usage and error still count.
        if (ev->kind == ai::StreamEventKind::Text) answer.text += ev->text;
        if (ev->usage) answer.usage = usage_record(*ev->usage);
        // An error discards the text gathered so far; the caller gets either a whole answer or a
        // failure.
        if (ev->error) return std::unexpected(types::CoreError::internal(*ev->error));
    }
    return answer;
}

void AppModel::stream(ModelRequest request, net::StreamWriter& out) const {
    auto opened = open_stream(providers_.get(), permits_.get(), model_chat_request(std::move(request)), out.gone());
    if (!opened) {
        // A failure to start is told inside the stream as its only frame, since this method
        // returns no status.
        frame(out, dump(json{{"done", true}, {"error", opened.error()}}));
        return;
    }
    // The loop ends both when the provider has finished and when the client has gone; the check
    // after it tells the two apart.
    while (auto ev = opened->events.recv_until(out.gone())) {
        if (ev->error) {
            frame(out, dump(json{{"done", true}, {"error", *ev->error}}));
            return;
        }
        if (!frame(out, dump(json{{"done", false}, {"text", ev->text}}))) return;
    }
    // The end marker is sent bare, not as JSON, and only after a stream without an error.
    if (!out.closed()) frame(out, "[DONE]");
}

}  // namespace orvo::server::apps
