#pragma once
// The provider for every service that speaks the OpenAI Chat Completions
// API: OpenAI itself, DeepSeek, any configured base URL (compatible local
// servers included) and the hosted model gateway Ravik.
#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "ai/provider.h"
#include "net/http_client.h"

namespace orvo::ai {

// The public OpenAI API.
inline constexpr std::string_view openai_public_base_url = "https://api.openai.com/v1";
// The public DeepSeek API, for a profile that names no base URL.
inline constexpr std::string_view deepseek_public_base_url = "https://api.deepseek.com/v1";

class OpenAICompatibleProvider final : public Provider {
public:
    OpenAICompatibleProvider(std::string api_key, std::string model, std::string base_url);

    std::string id() const override { return id_; }
    std::string name() const override { return id_; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return true; }
    StreamResult stream(const ChatRequest& request) override;
    // The longest silence of an answer (stream_read_limit unless a test
    // shortens it); set before the provider is shared.
    void set_read_limit(std::chrono::milliseconds limit) { read_limit_ = limit; }

    // Set by the provider loader right after construction, before the
    // provider is shared ("deepseek", "ravik"; the gateway's bot id).
    void set_id(std::string id) { id_ = std::move(id); }
    void set_bot_id(std::optional<std::string> bot_id) { bot_id_ = std::move(bot_id); }
    void set_lane(std::optional<std::string> lane) { lane_ = std::move(lane); }

    const std::string& model() const { return model_; }
    std::string own_model() const override { return model_; }
    const std::string& base_url() const { return base_url_; }
    const std::optional<std::string>& bot_id() const { return bot_id_; }

private:
    std::shared_ptr<net::HttpClient> client() const;

    std::string api_key_;
    std::string model_;
    std::string base_url_;
    std::chrono::milliseconds read_limit_ = stream_read_limit;
    std::string id_ = "openai";
    std::optional<std::string> bot_id_;
    std::optional<std::string> lane_;
    mutable std::shared_mutex client_mu_;
    std::shared_ptr<net::HttpClient> client_;
};

std::shared_ptr<OpenAICompatibleProvider> new_openai_compatible_provider(std::string api_key, std::string model,
                                                                         std::string base_url);
// The public OpenAI API unless `base_url` names another (a setting, or a
// test's local server).
std::shared_ptr<OpenAICompatibleProvider> new_openai_provider(std::string api_key, std::string model,
                                                              std::string base_url = {});

}  // namespace orvo::ai
