#pragma once
// The provider for a local Ollama server's chat API (newline-delimited
// JSON), provider id "ollama".
#include <memory>
#include <string>
#include <string_view>

#include "ai/provider.h"
#include "net/http_client.h"

namespace orvo::ai {

inline constexpr std::string_view ollama_default_base_url = "http://localhost:11434";
inline constexpr std::string_view ollama_default_model = "qwen3:4b";

class OllamaProvider final : public Provider {
public:
    OllamaProvider(std::string base_url, std::string model, std::shared_ptr<net::HttpClient> client);

    std::string id() const override { return "ollama"; }
    std::string name() const override { return "ollama"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return true; }
    StreamResult stream(const ChatRequest& request) override;

    const std::string& base_url() const { return base_url_; }
    const std::string& model() const { return model_; }
    std::string own_model() const override { return model_; }

private:
    std::string base_url_;
    std::string model_;
    std::shared_ptr<net::HttpClient> client_;
};

// Empty texts take the defaults above; the client waits at most 300 s.
std::shared_ptr<OllamaProvider> new_ollama_provider(std::string base_url, std::string model);

struct OllamaBody {
    std::string body;  // compact JSON, members in the wire order
    std::string model;
    std::size_t message_count = 0;
};

OllamaBody build_ollama_body(const ChatRequest& request, const std::string& default_model);

}  // namespace orvo::ai
