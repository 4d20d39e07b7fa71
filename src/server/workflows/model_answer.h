#pragma once
// One side call to the first model provider without tools: the request
// (a system text, one user message, an output limit, the provider's own
// model) and its text answer, every text piece in order until the end
// item, an error item or the stream closing.
//
//   auto answer = model_answer(provider, side_request(system, message, 700));
//   if (!answer) log(answer.error().message());   // the provider's error display
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "ai/provider.h"
#include "server/workflows/workflow_error.h"

namespace orvo::agent {
class ProviderList;
}

namespace orvo::server {

struct ModelAnswer {
    std::string text;
    bool stream_error = false;  // an error item ended it; `text` is what came before
};

// The first provider of the list; none when there is none.
ai::ProviderHandle first_provider(const agent::ProviderList* providers);

ai::ChatRequest side_request(std::string system, std::string message, std::int32_t max_tokens);

WorkflowResult<ModelAnswer> model_answer(const ai::ProviderHandle& provider, const ai::ChatRequest& request);

}  // namespace orvo::server
