#pragma once
// Embedding providers: a batch of texts in, one vector of 32-bit floats per
// text out. Two services speak it: an OpenAI-compatible embeddings endpoint
// (the public API or the Ravik gateway) and a local Ollama server. Each call
// makes up to three attempts, 500 ms and then 2000 ms apart.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/provider_error.h"
#include "net/http_client.h"

namespace orvo::ai {

using Embedding = std::vector<float>;
using EmbeddingResult = std::expected<std::vector<Embedding>, ProviderError>;

class EmbeddingProvider {
public:
    virtual ~EmbeddingProvider() = default;
    // "openai" or "ollama".
    virtual std::string id() const = 0;
    // The model the vectors come from.
    virtual std::string model() const = 0;
    // The vector length the model produces.
    virtual std::uint32_t dimensions() const = 0;
    // One vector per text, in order. A service that answers with another
    // number of vectors than texts fails the call.
    virtual EmbeddingResult embed(const std::vector<std::string>& texts) const = 0;
};

using EmbeddingHandle = std::shared_ptr<EmbeddingProvider>;

inline constexpr std::string_view openai_embedding_model = "text-embedding-3-small";

class OpenAIEmbeddingProvider final : public EmbeddingProvider {
public:
    OpenAIEmbeddingProvider(std::string api_key, std::string base_url);

    std::string id() const override { return "openai"; }
    std::string model() const override { return model_; }
    std::uint32_t dimensions() const override { return dimensions_; }
    EmbeddingResult embed(const std::vector<std::string>& texts) const override;

    // Set while the provider is being built, before it is shared.
    void set_model(std::string model) { model_ = std::move(model); }
    void set_dimensions(std::uint32_t d) { dimensions_ = d; }
    void set_headers(std::vector<std::pair<std::string, std::string>> h) { headers_ = std::move(h); }

    const std::string& base_url() const { return base_url_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

private:
    std::string api_key_;
    std::string model_{openai_embedding_model};
    std::string base_url_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::shared_ptr<net::HttpClient> client_;
    std::uint32_t dimensions_ = 1536;
};

class OllamaEmbeddingProvider final : public EmbeddingProvider {
public:
    OllamaEmbeddingProvider(std::string base_url, std::string model);

    std::string id() const override { return "ollama"; }
    std::string model() const override { return model_; }
    std::uint32_t dimensions() const override { return dimensions_; }
    EmbeddingResult embed(const std::vector<std::string>& texts) const override;

private:
    std::string base_url_;
    std::string model_;
    std::shared_ptr<net::HttpClient> client_;
    std::uint32_t dimensions_ = 768;
};

// The public OpenAI API with text-embedding-3-small (1536 dimensions).
OpenAIEmbeddingProvider new_openai_embedding_provider(std::string api_key);
// Any OpenAI-compatible endpoint ("/embeddings" is appended to `base_url`).
OpenAIEmbeddingProvider new_openai_compatible_embedding_provider(std::string api_key, std::string base_url);
// The same provider with its extra headers replaced.
OpenAIEmbeddingProvider with_headers(OpenAIEmbeddingProvider provider,
                                     std::vector<std::pair<std::string, std::string>> headers);
// A local Ollama server ("/api/embed" is appended to `base_url`), 768 dimensions.
OllamaEmbeddingProvider new_ollama_embedding_provider(std::string base_url, std::string model);

// The gateway: its base URL with "/v1", the model orvoloop/orvo-embed-small
// (1536 dimensions), the bot id as "X-Bot-ID" and as the key when no key is given.
OpenAIEmbeddingProvider new_ravik_embedding_provider(std::string api_key, std::string_view gateway_base_url,
                                                     std::string bot_id);

// "429 Too Many Requests": the status and its standard reason phrase.
std::string status_with_reason(int status);

}  // namespace orvo::ai
