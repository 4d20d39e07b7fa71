/*
 * Sends one chat request to the Messages API and hands back the streamed answer. The request is
 * first turned into a JSON body, then packed with the headers, the read limit and the error
 * mappers into a StreamExchange, which run_stream_exchange carries out. The answer's bytes go
 * through an AnthropicStreamParser made for that one exchange, so calls share no parsing state.
 */
#include "ai/providers/anthropic.h"

#include "ai/http.h"
#include "ai/providers/anthropic_request.h"
#include "ai/providers/anthropic_stream.h"
#include "core/log.h"

namespace orvo::ai {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_ai::providers::anthropic");
    return l;
}

}  // namespace

AnthropicProvider::AnthropicProvider(std::string api_key, std::string model, std::string base_url)
    : api_key_(std::move(api_key)), model_(std::move(model)), base_url_(std::move(base_url)), client_(build_streaming_client()) {}

StreamResult AnthropicProvider::stream(const ChatRequest& req) {
    AnthropicBody built = build_anthropic_body(req, model_);
    log().info("sending Anthropic request",
               {{"model", built.model}, {"messages", built.message_count}, {"tools", req.tools.size()}});
    // A key that fails this test ends the call here, before an exchange is set up, and it is never
    // put in a header.
    if (!is_valid_header_value(api_key_)) {
        return std::unexpected(ProviderError::request("the API key is not a valid header value"));
    }

    StreamExchange ex;
    ex.client = client_;
    ex.request.method = "POST";
    // The caller's token ends the transfer, mid-stream included.
    if (req.cancel) ex.request.cancel = *req.cancel;
    ex.request.read_timeout = read_limit_;
    ex.request.url = base_url_ + "/v1/messages";
    ex.request.headers.add("x-api-key", api_key_);
    ex.request.headers.add("anthropic-version", "2023-06-01");
    ex.request.headers.add("content-type", "application/json");
    ex.request.body = std::move(built.body);
    ex.transport_error = [](const net::HttpError& e) { return ProviderError::request(e.message); };
    ex.http_error = [](int status, std::string_view body, const HeaderLookup& headers) {
        return anthropic_http_error(status, body, retry_after_header(headers));
    };
    ex.rate_limit = [](const HeaderLookup& h) { return anthropic_rate_limit(h); };

    // A factory is passed instead of a finished parser, because the parser needs the `emit`
    // callback at construction and that exists only inside the exchange.
    return run_stream_exchange(std::move(ex), [](std::function<bool(StreamEvent)> emit) {
        return std::make_unique<AnthropicStreamParser>(std::move(emit));
    });
}

std::shared_ptr<AnthropicProvider> new_anthropic_provider(std::string api_key, std::string model, std::string base_url) {
    if (base_url.empty()) base_url = anthropic_public_base_url;
    return std::make_shared<AnthropicProvider>(std::move(api_key), std::move(model), std::move(base_url));
}

}  // namespace orvo::ai
