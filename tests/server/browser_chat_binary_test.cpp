// A chat of the real program whose scripted model browses: the web tool's
// browser actions reach a fake extension on /ws/extension (a relay and its
// extension in one), whose answers come back to the model and the chat;
// the chat's end tells the extension to hide its indicators and close the
// session's tabs.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/session_manager.h"
#include "db/store.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/openai_sse.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/temp_dir.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The answer is one streamed chunk holding the whole tool call, then the finish reason, then the
// end marker. `arguments` is dumped to a string because the OpenAI format carries a call's
// arguments as JSON text, not as a nested object.
std::string web_call_answer(const std::string& id, const json& args) {
    json call = {{"index", 0}, {"id", id}, {"type", "function"}, {"function", {{"name", "web"}, {"arguments", args.dump()}}}};
    return orvo::test::sse({{"choices", json::array({{{"index", 0}, {"delta", {{"tool_calls", json::array({call})}}}}})}}) +
           orvo::test::sse_finish("tool_calls") + "data: [DONE]\n\n";
}

// The extension's side of /ws/extension: it says hello, answers each
// request as `answer` says ({"leave":true}: it disconnects instead) and
// keeps every frame it was sent.
class FakeExtension {
public:
    // The secret is read from the program's home, so `orvo` must already be running. A failed
    // connection starts no thread and leaves `ok()` false, which tests check before going on.
    FakeExtension(const orvo::test::OrvoProcess& orvo, std::function<json(const json&)> answer)
        : answer_(std::move(answer)) {
        net::Headers headers;
        headers.set("X-Orvo-Extension-Secret", orvo::test::read_file(orvo.home() / ".extension-secret"));
        ws_ = std::make_unique<orvo::test::WsTestClient>(orvo.port(), "/ws/extension", headers);
        if (!ws_->ok()) return;
        ws_->send(R"({"browser":"chrome","relay":true,"type":"hello"})");
        // The thread starts last, once `answer_` and `ws_` are set, because it uses both.
        // `answer_` runs on this thread, not on the test's.
        reader_ = std::thread([this] {
            // The loop ends when no text comes back, as after a close; the destructor's join
            // depends on that.
            while (auto text = ws_->next_text(120s)) {
                json frame = json::parse(*text);
                {
                    // The lock covers only the append, so `frames()` never waits for `answer_` or
                    // for a send.
                    std::lock_guard lock(mu_);
                    // A frame is stored before it is answered, so once a result shows up in the
                    // chat its request is already in `frames_`.
                    frames_.push_back(frame);
                }
                const std::string type = frame.value("type", "");
                // Other frames, such as `hide_indicators`, are kept but get no reply.
                if (type != "execute_tool") continue;
                // The reply repeats the request's id, which ties it to the action that is waiting.
                json reply = {{"type", "tool_response"}, {"id", frame["id"]}};
                json a = answer_(frame);
                // The request stays unanswered here; `continue` goes back to the read, which ends
                // the loop on the closed socket.
                if (a.contains("leave")) {
                    ws_->client().close();
                    continue;
                }
                // An `error` key is passed on as the reply's error; any other answer becomes the
                // result whole, so {"text":"x"} is sent as "result":{"text":"x"}. A result
                // therefore cannot have a top-level `error` or `leave` key.
                if (a.contains("error")) {
                    reply["error"] = a["error"];
                } else {
                    reply["result"] = a;
                }
                ws_->send(reply.dump());
            }
        });
    }
    // Closing comes before joining, since the reader may be blocked in a read. The join is needed
    // because destroying a joinable std::thread terminates the process; after a failed connection
    // there is no thread to join.
    ~FakeExtension() {
        if (ws_) ws_->client().close();
        if (reader_.joinable()) reader_.join();
    }
    bool ok() const { return ws_ && ws_->ok(); }
    // Returns a copy, so callers can walk it while the reader thread goes on appending.
    std::vector<json> frames() {
        std::lock_guard lock(mu_);
        return frames_;
    }
    // Takes no lock itself: `frames()` locks `mu_`, which is not recursive. Each call looks at a
    // new copy, so it can be polled.
    bool received(const std::string& type) {
        for (const auto& f : frames())
            if (f.value("type", "") == type) return true;
        return false;
    }

private:
    std::function<json(const json&)> answer_;
    std::unique_ptr<orvo::test::WsTestClient> ws_;
    std::thread reader_;
    // Guards `frames_`, which the reader thread writes and the test's thread reads.
    std::mutex mu_;
    std::vector<json> frames_;
};

// The id of the chat session with `key`, from the program's database.
std::string session_id_of(const orvo::test::OrvoProcess& orvo, const std::string& key) {
    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    // Failures come back as text in place of an id, so the caller's comparison fails and prints
    // the reason.
    if (!store) return "(no store: " + store.error().to_string() + ")";
    agent::SessionManager sessions(agent::sqlite_session_store(*store));
    auto id = sessions.session_id_for_key(key);
    return id ? *id : "(no session: " + id.error().to_string() + ")";
}

TEST(BrowserChatBinary, TheModelsBrowserActionIsDoneByTheExtension) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    FakeExtension extension(orvo, [](const json& request) -> json {
        const std::string tool = request.value("tool", "");
        if (tool == "navigate") return {{"text", "Navigated to https://a.test/"}};
        if (tool == "read_page") return {{"pageContent", "Welcome to page A"}};
        return {{"error", "not supported here"}};
    });
    ASSERT_TRUE(extension.ok());
    net::HttpClient http;
    // The hello is sent without waiting for an answer, so the chat must not start until the status
    // shows the extension.
    ASSERT_TRUE(orvo::test::eventually([&] {
        auto r = http.get(orvo.base_url() + "/api/v1/browser/status");
        return r && r->status == 200 && json::parse(r->body)["extensionConnected"] == true;
    }));

    orvo::test::FakeHttpServer vendor;
    vendor.set_handler([&](const orvo::test::RecordedRequest& req) {
        if (orvo::test::is_side_call(req.body))
            return orvo::test::ScriptedResponse::split_at(orvo::test::sse_text_answer(""), {});
        const json body = json::parse(req.body, nullptr, false);
        int results = 0;
        // Each tool message adds 1. The first request has none and gets the web call; the one
        // carrying the result counts 1 and gets the final text. The script keeps no state, so a
        // repeated request gets the same answer.
        for (const auto& m : body["messages"]) results += m.value("role", "") == "tool";
        if (results == 0)
            return orvo::test::ScriptedResponse::split_at(
                web_call_answer("call_nav", {{"resource", "browser"}, {"action", "navigate"}, {"url", "https://a.test/"}}),
                {});
        return orvo::test::ScriptedResponse::split_at(orvo::test::sse_text_answer("Page A greets you."), {});
    });
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-browser-e2e");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    orvo::test::WsTestClient ws(orvo.port(), "/ws");
    ASSERT_TRUE(ws.open_interface_session());
    // The `session_id` sent here is the key that `session_id_of` later turns into the stored id.
    ws.send(R"({"type":"chat","message_id":"m-browse","data":{"prompt":"Open page A","session_id":"e2e-browse"}})");
    json tool_result;
    std::string reply;
    while (true) {
        auto t = ws.next_text(90s);
        ASSERT_TRUE(t) << "no chat_complete\n" << orvo.output();
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        if (type == "tool_result") tool_result = f["data"];
        // The error is recorded but reading goes on, so later frames are still collected.
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        // Raw frames are joined, so a search finds a text only if one frame holds it whole.
        reply += *t;
        if (type == "chat_complete") break;
    }

    // The navigate request, exactly as the extension reads it.
    const auto frames = extension.frames();
    // Other kinds of frame may come before the first request, so its position is not assumed.
    auto first_request = std::find_if(frames.begin(), frames.end(),
                                      [](const json& f) { return f.value("type", "") == "execute_tool"; });
    ASSERT_NE(first_request, frames.end()) << json(frames).dump();
    const json& nav = *first_request;
    ASSERT_EQ(nav.value("type", ""), "execute_tool") << nav.dump();
    // nlohmann's json sorts object keys, so the order sent does not matter, but an extra field
    // fails. The two ids are copied from the frame, so their values are not checked here.
    EXPECT_EQ(nav.dump(), json({{"args", {{"url", "https://a.test/"}}},
                                {"id", nav["id"]},
                                {"session_id", nav["session_id"]},
                                {"tool", "navigate"},
                                {"type", "execute_tool"}})
                              .dump());
    // The model asked only for `navigate`; the program itself adds the page read.
    bool read_page = false;
    for (const auto& f : frames) read_page = read_page || f.value("tool", "") == "read_page";
    EXPECT_TRUE(read_page) << json(frames).dump();

    // The extension's answers reached the chat and the model.
    ASSERT_TRUE(tool_result.is_object());
    EXPECT_EQ(tool_result.value("tool_id", ""), "call_nav");
    // The default is true, so a missing `is_error` fails too.
    EXPECT_EQ(tool_result.value("is_error", true), false) << tool_result.dump();
    const std::string shown = tool_result.value("result", "");
    EXPECT_NE(shown.find("Navigated to https://a.test/"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Welcome to page A"), std::string::npos) << shown;
    const auto turns = orvo::test::turn_requests(vendor.requests());
    // The first turn was answered with the call; the second carries its result.
    ASSERT_GE(turns.size(), 2u);
    EXPECT_NE(turns[1].body.find("Navigated to https://a.test/"), std::string::npos);
    EXPECT_NE(reply.find("Page A greets you."), std::string::npos) << reply;

    // The chat's end: the extension hides its indicators and closes the tabs.
    EXPECT_TRUE(orvo::test::eventually([&] {
        // These commands may arrive after `chat_complete`, hence the polling.
        return extension.received("hide_indicators") && extension.received("close_session_tabs");
    })) << json(extension.frames()).dump();

    // Every frame names the chat's session by its id.
    ASSERT_TRUE(orvo.stop());
    // The program is stopped before its database is opened here. The extension's frames outlive
    // it.
    const std::string session_id = session_id_of(orvo, "e2e-browse");
    for (const auto& f : extension.frames()) EXPECT_EQ(f.value("session_id", ""), session_id) << f.dump();
}

// The extension going away while the model's action waits for it: the
// action fails with the disconnect (not after the bridge's minute), is not
// run again in the built-in browser, and the chat goes on.
TEST(BrowserChatBinary, AnExtensionLeavingMidRequestEndsTheActionAtOnce) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    FakeExtension extension(orvo, [](const json&) -> json { return {{"leave", true}}; });
    ASSERT_TRUE(extension.ok());
    net::HttpClient http;
    ASSERT_TRUE(orvo::test::eventually([&] {
        auto r = http.get(orvo.base_url() + "/api/v1/browser/status");
        return r && r->status == 200 && json::parse(r->body)["extensionConnected"] == true;
    }));
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler([&](const orvo::test::RecordedRequest& req) {
        if (orvo::test::is_side_call(req.body))
            return orvo::test::ScriptedResponse::split_at(orvo::test::sse_text_answer(""), {});
        // This matches the compact spelling, without spaces, of a tool message in the raw body.
        if (req.body.find("\"role\":\"tool\"") == std::string::npos)
            return orvo::test::ScriptedResponse::split_at(
                web_call_answer("call_click", {{"resource", "browser"}, {"action", "click"}, {"ref", "ref_1"}}), {});
        return orvo::test::ScriptedResponse::split_at(orvo::test::sse_text_answer("It went away."), {});
    });
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-browser-leave");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    orvo::test::WsTestClient ws(orvo.port(), "/ws");
    ASSERT_TRUE(ws.open_interface_session());
    ws.send(R"({"type":"chat","message_id":"m-leave","data":{"prompt":"Click it","session_id":"e2e-leave"}})");
    json tool_result;
    while (true) {
        auto t = ws.next_text(90s);
        ASSERT_TRUE(t) << "no chat_complete\n" << orvo.output();
        auto f = json::parse(*t);
        if (f.value("type", "") == "tool_result") tool_result = f["data"];
        // Getting here shows that the failed action did not end the chat.
        if (f.value("type", "") == "chat_complete") break;
    }
    // Its own text: a wait that ran out would say it timed out.
    ASSERT_TRUE(tool_result.is_object());
    // The default is false here, so a missing `is_error` cannot pass as the expected failure.
    EXPECT_EQ(tool_result.value("is_error", false), true) << tool_result.dump();
    EXPECT_NE(tool_result.value("result", "").find("Extension disconnected while waiting"), std::string::npos)
        << tool_result.dump();
}

}  // namespace
}  // namespace orvo::server::test
