/*
 * Serves embedding vectors computed from the words of a text, so similarity tests need no real
 * model. The HTTP server's handler hands each request to `answer`, which tests the failure switch
 * first, then checks the path and body, records the batch and builds the reply in the shape the
 * path calls for. The vectors come from `deterministic_embedding`, which depends on nothing but
 * its arguments. The recorded batches and times share one mutex, because handler and test may
 * touch them from different threads.
 */
#include "support/fake_embedding_server.h"

#include <cctype>
#include <cmath>
#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

namespace orvo::test {

namespace {

// Bytes are taken as unsigned, so a negative char can't sign-extend into the hash, and the
// multiplication wraps modulo 2^64 by definition. The same word therefore gives the same seed in
// each run.
std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

std::vector<float> deterministic_embedding(std::string_view text, std::size_t dimensions) {
    std::vector<double> sum(dimensions, 0.0);
    std::string word;
    auto add_word = [&] {
        if (word.empty()) return;
        // A fresh generator per word makes its direction independent of position: "Red, red fox"
        // sums red twice and fox once, in whatever order they stand.
        std::mt19937_64 rng(fnv1a(word));
        std::normal_distribution<double> g(0.0, 1.0);
        for (auto& x : sum) x += g(rng);
        word.clear();
    };
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            add_word();
        }
    }
    // The last word has no separator after it to trigger the add.
    add_word();
    double n = 0;
    for (double x : sum) n += x * x;
    n = std::sqrt(n);
    std::vector<float> out(dimensions, 0.0f);
    if (n == 0) {
        if (dimensions) out[0] = 1.0f;  // a text without words still gets a direction
        return out;
    }
    for (std::size_t i = 0; i < dimensions; ++i) out[i] = static_cast<float>(sum[i] / n);
    return out;
}

FakeEmbeddingServer::FakeEmbeddingServer() {
    http_.set_handler([this](const RecordedRequest& req) { return answer(req); });
}

std::vector<std::vector<std::string>> FakeEmbeddingServer::embedded_batches() const {
    std::lock_guard lk(mu_);
    return batches_;
}

std::vector<std::chrono::steady_clock::time_point> FakeEmbeddingServer::batch_times() const {
    std::lock_guard lk(mu_);
    return times_;
}

ScriptedResponse FakeEmbeddingServer::answer(const RecordedRequest& req) {
    using nlohmann::json;
    const std::chrono::milliseconds delay(delay_ms_.load());
    // Comes before the body is looked at, so a failed request leaves no entry in `batches_` or
    // `times_`.
    if (failing_) {
        auto r = ScriptedResponse::text(500, R"({"error":"embedding service unavailable"})", "application/json");
        r.delay_before_headers = delay;
        return r;
    }
    const bool ollama = req.target == "/api/embed";
    const bool openai = req.target.size() >= 11 && req.target.ends_with("/embeddings");
    // With exceptions off, broken JSON yields a discarded value, which is no object and so ends in
    // the 400 below.
    json body = json::parse(req.body, nullptr, false);
    if (req.method != "POST" || (!ollama && !openai) || !body.is_object() || !body.contains("input")) {
        return ScriptedResponse::text(400, R"({"error":"bad request"})", "application/json");
    }
    const std::string model = body.value("model", "");
    const std::size_t dims = model == "nomic-embed-text" ? 768 : 1536;
    std::vector<std::string> texts;
    if (body["input"].is_string()) {
        texts.push_back(body["input"].get<std::string>());
    } else if (body["input"].is_array()) {
        // Entries that aren't strings are embedded as their JSON text, so 42 becomes "42".
        for (const auto& t : body["input"]) texts.push_back(t.is_string() ? t.get<std::string>() : t.dump());
    }
    {
        // Both lists grow under one lock, so entry i of each belongs to the same request.
        std::lock_guard lk(mu_);
        batches_.push_back(texts);
        times_.push_back(std::chrono::steady_clock::now());
    }
    json out;
    if (ollama) {
        out["model"] = model;
        out["embeddings"] = json::array();
        for (const auto& t : texts) out["embeddings"].push_back(deterministic_embedding(t, dims));
    } else {
        out["object"] = "list";
        out["model"] = model;
        out["data"] = json::array();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            out["data"].push_back(
                {{"object", "embedding"}, {"index", i}, {"embedding", deterministic_embedding(texts[i], dims)}});
        }
    }
    auto resp = ScriptedResponse::text(200, out.dump(), "application/json");
    resp.delay_before_headers = delay;
    return resp;
}

}  // namespace orvo::test
