#pragma once
// A local embedding service on a loopback port speaking both wire formats
// the embedding providers use: Ollama's POST /api/embed ({"model","input"}
// in, {"embeddings": [[...], ...]} out) and the OpenAI-style POST
// .../embeddings ({"input","model"} in, {"data": [{"embedding": [...]}]}
// out). Vectors are deterministic: each lower-cased word of a text adds a
// fixed pseudo-random direction seeded by the word, and the sum is
// normalised, so texts that share words lie close together. The length is
// 768 for "nomic-embed-text" and 1536 for every other model.
//
// It can be made to fail every request (status 500) or to answer late.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http_server.h"

namespace orvo::test {

// The vector the service gives `text` with `dimensions` values.
std::vector<float> deterministic_embedding(std::string_view text, std::size_t dimensions);

class FakeEmbeddingServer {
public:
    FakeEmbeddingServer();

    // "http://127.0.0.1:<port>" (the Ollama base URL; "/v1" for the gateway).
    std::string base_url() const { return http_.url(""); }
    std::uint16_t port() const { return http_.port(); }

    void set_failing(bool on) { failing_ = on; }
    void set_delay(std::chrono::milliseconds d) { delay_ms_ = d.count(); }

    // The texts of every request that was answered with vectors, in order.
    std::vector<std::vector<std::string>> embedded_batches() const;
    // When each of those requests arrived.
    std::vector<std::chrono::steady_clock::time_point> batch_times() const;
    std::vector<RecordedRequest> requests() const { return http_.requests(); }
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        return http_.wait_for_requests(n, timeout);
    }

private:
    ScriptedResponse answer(const RecordedRequest& req);

    std::atomic<bool> failing_{false};
    std::atomic<std::int64_t> delay_ms_{0};
    mutable std::mutex mu_;
    std::vector<std::vector<std::string>> batches_;
    std::vector<std::chrono::steady_clock::time_point> times_;
    // Last: made after what its handler uses, and stopped (its threads
    // joined) before any of that goes.
    FakeHttpServer http_;
};

}  // namespace orvo::test
