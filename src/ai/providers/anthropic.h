#pragma once
// The provider for the Anthropic Messages API.
#include <chrono>
#include <memory>
#include <string>

#include "ai/provider.h"
#include "net/http_client.h"

namespace orvo::ai {

// The public Anthropic API; the provider appends "/v1/messages".
inline constexpr std::string_view anthropic_public_base_url = "https://api.anthropic.com";

class AnthropicProvider final : public Provider {
public:
    AnthropicProvider(std::string api_key, std::string model, std::string base_url);

    std::string id() const override { return "anthropic"; }
    std::string name() const override { return "anthropic"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return true; }
    bool supports_images() const override { return true; }
    StreamResult stream(const ChatRequest& request) override;
    // The longest silence of an answer (stream_read_limit unless a test
    // shortens it); set before the provider is shared.
    void set_read_limit(std::chrono::milliseconds limit) { read_limit_ = limit; }

    const std::string& model() const { return model_; }
    std::string own_model() const override { return model_; }
    const std::string& base_url() const { return base_url_; }

private:
    std::string api_key_;
    std::string model_;
    std::string base_url_;
    std::chrono::milliseconds read_limit_ = stream_read_limit;
    std::shared_ptr<net::HttpClient> client_;
};

// The public Anthropic API unless `base_url` names another (a setting, or a
// test's local server).
std::shared_ptr<AnthropicProvider> new_anthropic_provider(std::string api_key, std::string model,
                                                          std::string base_url = {});

}  // namespace orvo::ai
