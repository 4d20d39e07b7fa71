/*
 * Builds a one-message chat request and runs it against a provider, folding the streamed events
 * into one text. A caller picks the provider first, checks it for null, and only then passes it on
 * with the request.
 */
#include "server/workflows/model_answer.h"

#include "agent/run_request.h"

namespace orvo::server {

ai::ProviderHandle first_provider(const agent::ProviderList* providers) {
    if (!providers) return nullptr;
    auto list = providers->snapshot();
    return list.empty() ? nullptr : list.front();
}

ai::ChatRequest side_request(std::string system, std::string message, std::int32_t max_tokens) {
    ai::ChatRequest request;
    ai::Message user;
    user.role = "user";
    user.content = std::move(message);
    request.messages.push_back(std::move(user));
    request.system = std::move(system);
    request.max_tokens = max_tokens;
    return request;
}

// The provider is used without a null check. Only a failure to open the stream gives an error
// result; an error event later still returns the text so far, with the flag set.
WorkflowResult<ModelAnswer> model_answer(const ai::ProviderHandle& provider, const ai::ChatRequest& request) {
    auto stream = provider->stream(request);
    if (!stream) return std::unexpected(WorkflowError::provider(stream.error().to_string()));
    ModelAnswer answer;
    while (auto event = stream->recv()) {
        if (event->kind == ai::StreamEventKind::Text) {
            answer.text += event->text;
        } else if (event->kind == ai::StreamEventKind::Done) {
            break;
        } else if (event->kind == ai::StreamEventKind::Error) {
            answer.stream_error = true;
            break;
        }
    }
    return answer;
}

}  // namespace orvo::server
