/*
 * Turns batches of texts into embedding vectors over HTTP. Both embed() methods serialise the body
 * once and pass run_attempts() a callback that builds the request; that shared loop sends,
 * retries, parses and checks the number of vectors. A Flavour tells it which service is answering.
 * The factory functions at the end set key, base URL, model and headers, which has to happen
 * before a provider is shared, since embed() reads those fields without a lock.
 */
#include "ai/embedding.h"

#include <chrono>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "ai/http.h"
#include "ai/http_headers.h"
#include "ai/providers/openai.h"
#include "ai/secret_redaction.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/runtime.h"

namespace orvo::ai {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const core::Logger& log() {
    static const core::Logger l("orvo_ai::embedding");
    return l;
}

// An HTTP token: visible ASCII without separators.
bool is_valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    // Bytes outside ASCII fail the upper bound, so a name holding 0xC3 is refused, as are space
    // (0x20) and DEL (0x7F).
    for (unsigned char c : name) {
        if (c <= 0x20 || c >= 0x7F) return false;
        if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return true;
}

// Indexed by the attempt that just failed, so it needs attempts - 1 entries: attempt 0 waits 500
// ms, attempt 1 waits 2000 ms, attempt 2 is the last and reads nothing. Raising attempts alone
// would read past the end.
constexpr std::chrono::milliseconds retry_waits[] = {500ms, 2000ms};
constexpr int attempts = 3;

// Reads one vector: every element a number.
std::optional<Embedding> read_vector(const json& v, std::string& error) {
    if (!v.is_array()) {
        error = "invalid type: expected a sequence of numbers";
        return std::nullopt;
    }
    Embedding out;
    out.reserve(v.size());
    for (const auto& x : v) {
        if (!x.is_number()) {
            error = "invalid type: expected f32";
            return std::nullopt;
        }
        out.push_back(x.get<float>());
    }
    return out;
}

// Keeps the order of the `data` array, because vectors are matched with texts by position. One
// malformed entry fails the whole answer, so no partial batch gets out.
std::expected<std::vector<Embedding>, std::string> parse_openai(std::string_view body) {
    auto v = core::parse_json(body);
    if (!v) return std::unexpected(v.error().message);
    if (!v->is_object()) return std::unexpected("invalid type: expected struct EmbeddingResponse");
    auto data = v->find("data");
    if (data == v->end()) return std::unexpected("missing field `data`");
    if (!data->is_array()) return std::unexpected("invalid type: expected a sequence");
    std::vector<Embedding> out;
    std::string error;
    for (const auto& d : *data) {
        if (!d.is_object()) return std::unexpected("invalid type: expected struct EmbeddingData");
        auto e = d.find("embedding");
        if (e == d.end()) return std::unexpected("missing field `embedding`");
        auto vec = read_vector(*e, error);
        if (!vec) return std::unexpected(error);
        out.push_back(std::move(*vec));
    }
    return out;
}

// Here the vectors sit directly in the list, with no object around each: [[0.1,0.2],[0.3,0.4]]
// gives two vectors of length 2. An empty list parses and is left to the count check.
std::expected<std::vector<Embedding>, std::string> parse_ollama(std::string_view body) {
    auto v = core::parse_json(body);
    if (!v) return std::unexpected(v.error().message);
    if (!v->is_object()) return std::unexpected("invalid type: expected struct OllamaEmbedResponse");
    auto list = v->find("embeddings");
    if (list == v->end()) return std::unexpected("missing field `embeddings`");
    if (!list->is_array()) return std::unexpected("invalid type: expected a sequence");
    std::vector<Embedding> out;
    std::string error;
    for (const auto& e : *list) {
        auto vec = read_vector(e, error);
        if (!vec) return std::unexpected(error);
        out.push_back(std::move(*vec));
    }
    return out;
}

struct Flavour {
    bool openai;
    std::string_view retry_message;
};

// The attempts of one call. `build` gives the request of an attempt, or
// the reason it cannot be built.
EmbeddingResult run_attempts(const net::HttpClient& client, const Flavour& f,
                             const std::function<std::expected<net::HttpRequest, std::string>()>& build,
                             std::size_t expected_count) {
    // Only unbuildable requests, transport failures and error statuses lead to another round; the
    // last round returns on every path. A call that fails throughout asks for 2500 ms of waiting
    // in total.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const bool last = attempt == attempts - 1;
        // The answer of this attempt, or why there is none.
        std::expected<net::HttpResponse, std::string> answer;
        // Each attempt builds its request anew. A build error is stored like a transport error, so
        // it is logged and retried on the same schedule.
        if (auto request = build(); !request) {
            answer = std::unexpected(request.error());
        } else if (auto r = client.send(*request); !r) {
            // A transport message may quote the request, so its secrets are taken out before the
            // text reaches the log or the caller.
            answer = std::unexpected(request_secrets(*request).redact(r.error().message));
        } else {
            answer = std::move(*r);
        }
        if (!answer) {
            if (last) {
                return std::unexpected(ProviderError::request(
                    std::string(f.openai ? "embedding request: " : "ollama embedding request: ") + answer.error()));
            }
            log().warn(f.retry_message, {{"attempt", attempt}, {"error", answer.error()}});
            core::sleep_for(retry_waits[attempt]);
            continue;
        }
        const int status = answer->status;
        // A refused key ends the call without using up the remaining attempts. For Ollama these
        // two statuses are retried like other errors.
        if (f.openai && (status == 401 || status == 403)) {
            return std::unexpected(ProviderError::auth("embedding auth error: " + status_with_reason(status)));
        }
        // An ok answer settles the call either way: a body that does not parse or holds the wrong
        // number of vectors is not retried.
        if (answer->ok()) {
            auto parsed = f.openai ? parse_openai(answer->body) : parse_ollama(answer->body);
            if (!parsed) return std::unexpected(ProviderError::request("parse error: " + parsed.error()));
            // Three texts answered with two vectors must fail, since nothing tells which text was
            // left out.
            if (parsed->size() != expected_count) {
                return std::unexpected(ProviderError::request("embedding count mismatch: " + std::to_string(expected_count) +
                                                              " texts, " + std::to_string(parsed->size()) + " vectors"));
            }
            return std::move(*parsed);
        }
        if (last) {
            return std::unexpected(ProviderError::request(
                std::string(f.openai ? "embedding error: " : "ollama embedding error: ") + status_with_reason(status)));
        }
        log().warn(f.retry_message, {{"attempt", attempt}, {"status", status}});
        core::sleep_for(retry_waits[attempt]);
    }
    return std::unexpected(ProviderError::request("embedding request: no attempt made"));
}

}  // namespace

std::string status_with_reason(int status) {
    static const std::pair<int, const char*> phrases[] = {
        {400, "Bad Request"},          {401, "Unauthorized"},        {402, "Payment Required"},
        {403, "Forbidden"},            {404, "Not Found"},           {405, "Method Not Allowed"},
        {408, "Request Timeout"},      {409, "Conflict"},            {413, "Payload Too Large"},
        {415, "Unsupported Media Type"}, {422, "Unprocessable Entity"}, {429, "Too Many Requests"},
        {500, "Internal Server Error"}, {501, "Not Implemented"},     {502, "Bad Gateway"},
        {503, "Service Unavailable"},  {504, "Gateway Timeout"},
    };
    // A status outside the table comes back as the bare number: 418 gives "418".
    for (const auto& [code, phrase] : phrases) {
        if (code == status) return std::to_string(status) + " " + phrase;
    }
    return std::to_string(status);
}

// The client's 30 s limit holds for each attempt, not for the call: three timeouts plus the waits
// come to about 92.5 s.
OpenAIEmbeddingProvider::OpenAIEmbeddingProvider(std::string api_key, std::string base_url)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)), client_(build_request_client()) {}

EmbeddingResult OpenAIEmbeddingProvider::embed(const std::vector<std::string>& texts) const {
    json body = json::object();
    // The object only holds the two values so that each can be dumped on its own; the text sent is
    // joined by hand. With the replace handler, invalid UTF-8 becomes U+FFFD, where the default
    // handler would throw.
    body["input"] = texts;
    body["model"] = model_;
    // "input" before "model", as the wire format has it.
    std::string text = R"({"input":)" + body["input"].dump(-1, ' ', false, json::error_handler_t::replace) +
                       R"(,"model":)" + body["model"].dump(-1, ' ', false, json::error_handler_t::replace) + "}";
    // Capturing by reference works because run_attempts() calls this only before embed() returns.
    auto build = [&]() -> std::expected<net::HttpRequest, std::string> {
        net::HttpRequest r = net::HttpRequest::post_json(base_url_ + "/embeddings", text);
        // These errors name the header but leave out its value, so the key stays out of the retry
        // log.
        if (!is_valid_header_value(api_key_)) return std::unexpected("invalid header value for Authorization");
        r.headers.add("Authorization", "Bearer " + api_key_);
        for (const auto& [name, value] : headers_) {
            if (!is_valid_header_name(name)) return std::unexpected("invalid header name: " + name);
            if (!is_valid_header_value(value)) return std::unexpected("invalid header value for " + name);
            r.headers.add(name, value);
        }
        return r;
    };
    return run_attempts(*client_, {true, "embedding retry"}, build, texts.size());
}

OllamaEmbeddingProvider::OllamaEmbeddingProvider(std::string base_url, std::string model)
    : base_url_(std::move(base_url)), model_(std::move(model)), client_(build_request_client()) {}

EmbeddingResult OllamaEmbeddingProvider::embed(const std::vector<std::string>& texts) const {
    // Two separate dumps keep "model" first; a json object would sort its keys and put "input"
    // ahead.
    const std::string text = R"({"model":)" + json(model_).dump(-1, ' ', false, json::error_handler_t::replace) +
                             R"(,"input":)" + json(texts).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
    auto build = [&]() -> std::expected<net::HttpRequest, std::string> {
        return net::HttpRequest::post_json(base_url_ + "/api/embed", text);
    };
    return run_attempts(*client_, {false, "ollama embedding retry"}, build, texts.size());
}

OpenAIEmbeddingProvider new_openai_embedding_provider(std::string api_key) {
    return OpenAIEmbeddingProvider(std::move(api_key), std::string(openai_public_base_url));
}

OpenAIEmbeddingProvider new_openai_compatible_embedding_provider(std::string api_key, std::string base_url) {
    return OpenAIEmbeddingProvider(std::move(api_key), std::move(base_url));
}

// Takes the provider by value, so a caller's own object keeps its headers; a copy shares the HTTP
// client with its original.
OpenAIEmbeddingProvider with_headers(OpenAIEmbeddingProvider provider,
                                     std::vector<std::pair<std::string, std::string>> headers) {
    provider.set_headers(std::move(headers));
    return provider;
}

OllamaEmbeddingProvider new_ollama_embedding_provider(std::string base_url, std::string model) {
    return OllamaEmbeddingProvider(std::move(base_url), std::move(model));
}

OpenAIEmbeddingProvider new_ravik_embedding_provider(std::string api_key, std::string_view gateway_base_url,
                                                     std::string bot_id) {
    // Copied, not moved: the bot id is still needed for the header below.
    if (api_key.empty()) api_key = bot_id;
    auto p = new_openai_compatible_embedding_provider(std::move(api_key), std::string(gateway_base_url) + "/v1");
    p.set_model("orvoloop/orvo-embed-small");
    // Changes what dimensions() reports, and with it the cache key of a CachedEmbeddingProvider;
    // embed() does not send it.
    p.set_dimensions(1536);
    return with_headers(std::move(p), {{"X-Bot-ID", std::move(bot_id)}});
}

}  // namespace orvo::ai
