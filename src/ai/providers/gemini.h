#pragma once
// The provider for Google's Gemini streaming content-generation API
// (server-sent events), provider id "google".
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ai/provider.h"
#include "core/json_value.h"

namespace orvo::ai {

// The vendor's public API base; "/v1beta/models/..." follows it.
inline constexpr std::string_view gemini_public_base_url = "https://generativelanguage.googleapis.com";

class GeminiProvider final : public Provider {
public:
    GeminiProvider(std::string api_key, std::string model, std::string base_url);

    std::string id() const override { return "google"; }
    std::string name() const override { return "google"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return true; }
    bool supports_images() const override { return true; }
    StreamResult stream(const ChatRequest& request) override;
    // The longest silence of an answer (stream_read_limit unless a test
    // shortens it); set before the provider is shared.
    void set_read_limit(std::chrono::milliseconds limit) { read_limit_ = limit; }

    const std::string& model() const { return model_; }
    std::string own_model() const override { return model_; }

private:
    std::string api_key_;
    std::string model_;
    std::string base_url_;
    std::chrono::milliseconds read_limit_ = stream_read_limit;
};

std::shared_ptr<GeminiProvider> new_gemini_provider(std::string api_key, std::string model,
                                                    std::string base_url = {});

struct GeminiBody {
    core::JsonValue body;
    std::string model;            // the model the request goes to
    std::size_t content_count = 0;
};

// The request body for `request`; `default_model` when it names none.
GeminiBody build_gemini_body(const ChatRequest& request, const std::string& default_model);

// A tool's JSON Schema in the vendor's schema dialect.
nlohmann::json to_gemini_schema(const nlohmann::json& schema);

// "<base>/v1beta/models/<model>:streamGenerateContent?alt=sse", the model
// percent-encoded as one path segment. The key travels in a header, never
// in the URL.
std::string gemini_stream_url(std::string_view base_url, std::string_view model);

// The error of an answer whose status is not 2xx. A rate limit and a
// context overflow carry the vendor's message; a rate limit also the wait
// the answer asked for.
ProviderError gemini_http_error(int status, std::string_view body,
                                std::optional<std::chrono::seconds> retry_after = std::nullopt);

}  // namespace orvo::ai
