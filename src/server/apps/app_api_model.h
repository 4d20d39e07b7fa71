#pragma once
// An app's direct use of the configured model: one conversation sent to the
// first provider, without tools, under one model-call permit, answered whole
// (complete) or as server-sent events (stream).
//
//   AppModel model{providers, concurrency};
//   auto answer = model.complete(request);          // its text and usage
//   model.stream(request, writer);                   // data: frames
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/provider.h"
#include "types/error.h"
#include "wire/answers.h"

namespace orvo::agent {
class ProviderList;
}
namespace orvo::agent::concurrency {
class ConcurrencyController;
}
namespace orvo::net {
class StreamWriter;
}
namespace orvo::db {
class Store;
}

namespace orvo::server::apps {

// The request body; a member given twice, a "max_tokens" outside the 32-bit
// range or with a fraction, or no "messages" makes it unreadable (422).
struct ModelRequest {
    std::vector<ai::Message> messages;
    std::optional<std::int32_t> max_tokens;  // 2000 when absent
    std::optional<double> temperature;       // 0.7 when absent
    std::optional<std::string> system;
    std::optional<std::string> model;
};
const core::JsonRecord<ModelRequest>& json_record(core::JsonTag<ModelRequest>);

// The provider request: no tools, the defaults filled in.
ai::ChatRequest model_chat_request(ModelRequest request);

// The (id, name) of the app's agent, or of `target` when given (which need
// not be an app): NotFound without a row, Unauthorized when `agent_id` is
// not an app.
struct AgentRef {
    std::string id;
    std::string name;
};
types::Result<AgentRef> resolve_app_agent(const db::Store& store, std::string_view agent_id,
                                          std::optional<std::string_view> target = std::nullopt);

class AppModel {
public:
    AppModel(std::shared_ptr<agent::ProviderList> providers,
             std::shared_ptr<agent::concurrency::ConcurrencyController> permits)
        : providers_(std::move(providers)), permits_(std::move(permits)) {}

    // {"text": every text piece, "usage": the last usage or null}; Internal
    // "no providers available", "provider stream failed: ..." or an event's
    // error message.
    types::Result<wire::answers::AppRavikCompleteAnswer> complete(ModelRequest request) const;
    // Frames {"done":false,"text":...} per event, then [DONE]; a failure to
    // start, or an event carrying an error, ends the stream with
    // {"done":true,"error":...} instead. Stops when the client goes.
    void stream(ModelRequest request, net::StreamWriter& out) const;

private:
    std::shared_ptr<agent::ProviderList> providers_;
    std::shared_ptr<agent::concurrency::ConcurrencyController> permits_;
};

}  // namespace orvo::server::apps
