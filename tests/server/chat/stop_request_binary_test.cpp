// The real program and a fake OpenAI-compatible service whose model answers
// every request with another tool call: the user types "stop" while the run
// works, the run ends before its third model call with the stop notice, and
// nothing asks the model to answer the "stop" itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/sessions/session_manager.h"
#include "db/chat_queries.h"
#include "db/chat_queue_queries.h"
#include "db/store.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

orvo::test::ScriptedResponse stream_of(std::string body) {
    return orvo::test::ScriptedResponse::split_at(body + "data: [DONE]\n\n", {});
}

// Answers every turn with a new tool_search call (each with its own query,
// so no repetition guard steps in). The second turn's answer is held until
// the test lets it go: by then the test's message is handled. With a limit,
// the turns after that many tool calls answer with text naming the turn.
class ToolLoopModel {
public:
    explicit ToolLoopModel(int tool_turns = 0) : tool_turns_(tool_turns) {}

    orvo::test::ScriptedResponse answer(const orvo::test::RecordedRequest& req) {
        if (req.method != "POST" || req.target != "/v1/chat/completions") {
            return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})",
                                                      "application/json");
        }
        const json end = {{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}};
        if (orvo::test::is_side_call(req.body)) return stream_of(sse(end));
        std::unique_lock lk(mu_);
        const int turn = ++turns_;
        cv_.notify_all();
        if (turn == 2) cv_.wait_for(lk, 30s, [&] { return released_; });
        lk.unlock();
        if (tool_turns_ > 0 && turn > tool_turns_) {
            std::string out =
                sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", "answer " + std::to_string(turn)}}}}})}});
            return stream_of(out + sse(end));
        }
        const std::string id = "call_" + std::to_string(turn);
        const std::string args = json{{"query", "tool number " + std::to_string(turn)}}.dump();
        std::string out = sse(
            {{"choices",
              json::array({{{"index", 0},
                            {"delta",
                             {{"tool_calls", json::array({{{"index", 0},
                                                           {"id", id},
                                                           {"type", "function"},
                                                           {"function", {{"name", "tool_search"}, {"arguments", args}}}}})}}}}})}});
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}})}});
        return stream_of(std::move(out));
    }

    bool wait_for_turn(int n) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, 60s, [&] { return turns_ >= n; });
    }
    void release() {
        std::lock_guard lk(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    const int tool_turns_;
    std::mutex mu_;
    std::condition_variable cv_;
    int turns_ = 0;
    bool released_ = false;
};

std::vector<json> frames_until(orvo::test::WsTestClient& ws, const std::string& type, const orvo::test::OrvoProcess& orvo) {
    auto read = orvo::test::read_frames_until(ws, [&](const json& f) { return orvo::test::is_frame(f, type); });
    if (!read.reached) ADD_FAILURE() << "no " << type << "; frames so far: " << read.dump() << "\n" << orvo.output();
    return std::move(read.frames);
}

std::size_t count_of(const std::vector<json>& frames, const std::string& type) {
    return static_cast<std::size_t>(
        std::count_if(frames.begin(), frames.end(), [&](const json& f) { return f.value("type", "") == type; }));
}

// The stored conversation of `key` after the program ended: each row's
// role, with the text of the user's rows.
std::vector<std::string> stored_rows(const orvo::test::OrvoProcess& orvo, const std::string& key) {
    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    if (!store) {
        ADD_FAILURE() << store.error().to_string();
        return {};
    }
    agent::SessionManager sessions(agent::sqlite_session_store(*store));
    auto session_id = sessions.session_id_for_key(key);
    if (!session_id) {
        ADD_FAILURE() << session_id.error().to_string();
        return {};
    }
    auto messages = db::get_chat_messages(**store, sessions.resolve_chat_id(*session_id));
    if (!messages) {
        ADD_FAILURE() << messages.error().to_string();
        return {};
    }
    std::vector<std::string> rows;
    for (const auto& m : *messages) rows.push_back(m.role + (m.role == "user" ? ":" + m.content : ""));
    return rows;
}

// The program with the scripted service as its one provider, and an
// interface client greeted on its /ws socket.
class ToolLoopProgram {
public:
    explicit ToolLoopProgram(int tool_turns = 0) : model_(tool_turns) {
        vendor_.set_handler([this](const orvo::test::RecordedRequest& r) { return model_.answer(r); });
    }
    void start() {
        ASSERT_TRUE(orvo_.running()) << orvo_.error();
        auto created = orvo::test::add_compatible_provider(orvo_, vendor_.url("/v1"), "sk-e2e-secret");
        ASSERT_TRUE(created);
        ASSERT_EQ(created->status, 200) << created->body << "\n" << orvo_.output();
        ws_.emplace(orvo_.port());
        ASSERT_TRUE(ws_->ok()) << ws_->failure();
    }
    std::tuple<ToolLoopModel&, orvo::test::FakeHttpServer&, orvo::test::OrvoProcess&, orvo::test::WsTestClient&>
    parts() {
        return {model_, vendor_, orvo_, *ws_};
    }

private:
    ToolLoopModel model_;
    orvo::test::FakeHttpServer vendor_;
    orvo::test::OrvoProcess orvo_;
    std::optional<orvo::test::WsSession> ws_;
};

TEST(StopRequestProgram, TypingStopEndsARunThatKeepsCallingTools) {
    ToolLoopProgram p;
    ASSERT_NO_FATAL_FAILURE(p.start());
    auto [model, vendor, orvo, ws] = p.parts();
    ws.send(R"({"type":"chat","message_id":"m-work","data":{"prompt":"Look at every tool","session_id":"e2e-stop"}})");
    // The first tool batch ran; the second answer is being waited for.
    ASSERT_TRUE(model.wait_for_turn(2)) << orvo.output();

    ws.send(R"({"type":"chat","message_id":"m-stop","data":{"prompt":" Stop ","session_id":"e2e-stop"}})");
    // Frames are handled in order: once this one is answered, the stop
    // frame has been dealt with.
    ws.send(R"({"type":"check_stream","data":{"session_id":"e2e-stop"}})");
    auto seen = frames_until(ws, "stream_status", orvo);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back()["data"]["status"], "running") << seen.back().dump();
    model.release();

    auto rest = frames_until(ws, "chat_complete", orvo);
    seen.insert(seen.end(), rest.begin(), rest.end());
    ws.close();
    ASSERT_FALSE(rest.empty());

    // One run only: the stop was acknowledged but started none of its own.
    EXPECT_EQ(count_of(seen, "chat_ack"), 2u) << json(seen).dump();
    EXPECT_EQ(count_of(seen, "chat_created"), 1u) << json(seen).dump();
    EXPECT_EQ(count_of(seen, "tool_result"), 2u) << json(seen).dump();
    std::vector<json> errors;
    for (const auto& f : seen) {
        if (f.value("type", "") == "chat_error") errors.push_back(f["data"]);
    }
    ASSERT_EQ(errors.size(), 1u) << json(seen).dump();
    EXPECT_EQ(errors[0]["error"], "Stopped at your request.");
    EXPECT_EQ(errors[0]["session_id"], "e2e-stop");
    const json& complete = rest.back()["data"];
    EXPECT_EQ(complete.value("stop_reason", ""), "user_requested_stop") << complete.dump();
    EXPECT_EQ(complete.value("stop_notice", ""), "Stopped at your request.") << complete.dump();
    EXPECT_EQ(complete["session_id"], "e2e-stop");

    // Two model calls: the third iteration stopped before its own.
    EXPECT_EQ(orvo::test::turn_requests(vendor.requests()).size(), 2u);

    ASSERT_TRUE(orvo.stop());
    EXPECT_EQ(orvo::test::turn_requests(vendor.requests()).size(), 2u);
    // The stop arrived while the second answer was awaited; no answer to it
    // was stored.
    EXPECT_EQ(stored_rows(orvo, "e2e-stop"), (std::vector<std::string>{"user:Look at every tool", "assistant", "tool",
                                                                        "user: Stop ", "assistant", "tool"}));
}

// The user messages of a model request, in order.
std::vector<std::string> user_texts(const orvo::test::RecordedRequest& req) {
    std::vector<std::string> out;
    const json body = json::parse(req.body);
    for (const auto& m : body["messages"]) {
        if (m.value("role", "") == "user" && m["content"].is_string()) out.push_back(m["content"].get<std::string>());
    }
    return out;
}

std::size_t count_text(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

// A message typed while a run of the same conversation works waits for
// that run and is then answered by a run of its own: the running run's
// later requests do not carry it, the next run's request ends with it, and
// the conversation stores it once, after the first run's answer.
TEST(StopRequestProgram, AMessageTypedWhileARunWorksIsTheNextTurn) {
    ToolLoopProgram p(2);  // two tool turns, then text
    ASSERT_NO_FATAL_FAILURE(p.start());
    auto [model, vendor, orvo, ws] = p.parts();
    ws.send(R"({"type":"chat","message_id":"m-1","data":{"prompt":"Look at every tool","session_id":"e2e-next"}})");
    ASSERT_TRUE(model.wait_for_turn(2)) << orvo.output();
    ws.send(R"({"type":"chat","message_id":"m-2","data":{"prompt":"Also count them","session_id":"e2e-next"}})");
    ws.send(R"({"type":"check_stream","data":{"session_id":"e2e-next"}})");
    auto seen = frames_until(ws, "stream_status", orvo);
    model.release();
    for (int runs = 0; runs < 2;) {
        auto more = frames_until(ws, "chat_complete", orvo);
        ASSERT_FALSE(more.empty());
        seen.insert(seen.end(), more.begin(), more.end());
        if (more.back().value("type", "") != "chat_complete") break;
        ++runs;
    }
    ws.close();
    EXPECT_EQ(count_of(seen, "chat_ack"), 2u) << json(seen).dump();
    EXPECT_EQ(count_of(seen, "chat_created"), 2u) << json(seen).dump();
    EXPECT_EQ(count_of(seen, "chat_complete"), 2u) << json(seen).dump();
    std::string streamed;
    for (const auto& f : seen) {
        if (f.value("type", "") == "chat_stream") streamed += f["data"].value("content", "");
    }
    EXPECT_EQ(streamed, "answer 3answer 4");

    const auto requests = orvo::test::turn_requests(vendor.requests());
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(count_text(user_texts(requests[i]), "Also count them"), 0u) << "request " << i;
    }
    const auto last = user_texts(requests[3]);
    EXPECT_EQ(count_text(last, "Also count them"), 1u) << json(last).dump();
    EXPECT_EQ(count_text(last, "Look at every tool"), 1u) << json(last).dump();

    ASSERT_TRUE(orvo.stop());
    EXPECT_EQ(stored_rows(orvo, "e2e-next"),
              (std::vector<std::string>{"user:Look at every tool", "assistant", "tool", "assistant", "tool",
                                        "assistant", "user:Also count them", "assistant"}));
    // Nothing is left queued that the next start would store again.
    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    auto queued = db::list_queued_chat_messages(**store);
    ASSERT_TRUE(queued) << queued.error().to_string();
    EXPECT_TRUE(queued->empty());
}

}  // namespace
}  // namespace orvo::server::test
