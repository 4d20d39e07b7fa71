#pragma once
// The real program with a scripted OpenAI-compatible vendor and a local
// embedding service standing in for Ollama, both configured before a
// restart (the embedding provider is chosen at start-up), and chats over
// /ws read to their end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/eventually.h"
#include "support/fake_embedding_server.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {

class MemoryProgram : public ::testing::Test {
protected:
    explicit MemoryProgram(orvo::test::FakeHttpServer::Handler vendor_answer)
        : vendor_answer_(std::move(vendor_answer)) {}

    void SetUp() override {
        using nlohmann::json;
        vendor_.set_handler(vendor_answer_);
        ASSERT_TRUE(orvo_.running()) << orvo_.error();
        auto created = orvo::test::add_compatible_provider(orvo_, vendor_.url("/v1"), "sk-e2e");
        ASSERT_TRUE(created);
        ASSERT_EQ(created->status, 200) << created->body;
        const json local = {{"name", "local embeddings"},
                            {"provider", "ollama"},
                            {"authType", "local"},
                            {"baseUrl", embeddings_.base_url()}};
        auto r = http_.send(net::HttpRequest::post_json(orvo_.base_url() + "/api/v1/providers", local.dump()));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        // The embedding provider is chosen at start-up.
        ASSERT_TRUE(orvo_.restart()) << orvo_.error();
    }

    // One chat on the session, read to its end.
    void chat(const std::string& session, const std::string& prompt) {
        using nlohmann::json;
        using namespace std::chrono_literals;
        orvo::test::WsSession ws(orvo_.port());
        ASSERT_TRUE(ws.ok()) << ws.failure();
        ws.send(json{{"type", "chat"},
                     {"message_id", "m-" + std::to_string(++sent_)},
                     {"data", {{"prompt", prompt}, {"session_id", session}}}}
                    .dump());
        while (true) {
            auto t = ws.next_text(60s);
            ASSERT_TRUE(t) << orvo_.output();
            auto f = json::parse(*t);
            if (f.value("type", "") == "chat_error") ADD_FAILURE() << f.dump();
            if (f.value("type", "") == "chat_complete" || f.value("type", "") == "chat_error") break;
        }
        ws.close();
    }

    // Whether a text holding `value` was sent to the embedding service.
    bool embedded(std::string_view value) const {
        for (const auto& batch : embeddings_.embedded_batches()) {
            for (const auto& text : batch) {
                if (text.find(value) != std::string::npos) return true;
            }
        }
        return false;
    }

    // Waits for the condition, checking every 100 ms, at most a minute.
    template <class F>
    bool eventually(F&& done) {
        return orvo::test::eventually(std::forward<F>(done), std::chrono::seconds(60), std::chrono::milliseconds(100));
    }

    orvo::test::FakeHttpServer vendor_;
    orvo::test::FakeEmbeddingServer embeddings_;
    orvo::test::OrvoProcess orvo_;
    net::HttpClient http_;

private:
    orvo::test::FakeHttpServer::Handler vendor_answer_;
    int sent_ = 0;
};

}  // namespace orvo::server::test
