// A chat of the real program whose scripted model browses: the web tool's
// browser actions reach a fake extension on /ws/extension (a relay and its
// extension in one), or the extension's framing through the real relay,
// whose answers come back to the model and the chat; the chat's end tells
// the extension to hide its indicators and close the session's tabs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/sessions/session_manager.h"
#include "db/store.h"
#include "net/http_client.h"
#include "support/eventually.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/openai_sse.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string web_call_answer(const std::string& id, const json& args) {
    json call = {{"index", 0}, {"id", id}, {"type", "function"}, {"function", {{"name", "web"}, {"arguments", args.dump()}}}};
    return orvo::test::sse({{"choices", json::array({{{"index", 0}, {"delta", {{"tool_calls", json::array({call})}}}}})}}) +
           orvo::test::sse_finish("tool_calls") + "data: [DONE]\n\n";
}

// The extension's side of /ws/extension: it says hello, answers each
// request (an action or a batch) as `answer` says ({"leave":true}: it disconnects instead) and
// keeps every frame it was sent.
class FakeExtension {
public:
    FakeExtension(const orvo::test::OrvoProcess& orvo, std::function<json(const json&)> answer)
        : answer_(std::move(answer)) {
        net::Headers headers;
        headers.set("X-Orvo-Extension-Secret", orvo::test::read_file(orvo.home() / ".extension-secret"));
        ws_ = std::make_unique<orvo::test::WsTestClient>(orvo.port(), "/ws/extension", headers);
        if (!ws_->ok()) return;
        ws_->send(R"({"browser":"chrome","relay":true,"type":"hello"})");
        reader_ = std::thread([this] {
            while (auto text = ws_->next_text(120s)) {
                json frame = json::parse(*text);
                {
                    std::lock_guard lock(mu_);
                    frames_.push_back(frame);
                }
                const std::string type = frame.value("type", "");
                if (type != "execute_tool" && type != "execute_batch") continue;
                json reply = {{"type", "tool_response"}, {"id", frame["id"]}};
                json a = answer_(frame);
                if (a.contains("leave")) {
                    ws_->client().close();
                    continue;
                }
                if (a.contains("error")) {
                    reply["error"] = a["error"];
                } else {
                    reply["result"] = a;
                }
                ws_->send(reply.dump());
            }
        });
    }
    ~FakeExtension() {
        if (ws_) ws_->client().close();
        if (reader_.joinable()) reader_.join();
    }
    bool ok() const { return ws_ && ws_->ok(); }
    std::vector<json> frames() {
        std::lock_guard lock(mu_);
        return frames_;
    }
    bool received(const std::string& type) {
        for (const auto& f : frames())
            if (f.value("type", "") == type) return true;
        return false;
    }

private:
    std::function<json(const json&)> answer_;
    std::unique_ptr<orvo::test::WsTestClient> ws_;
    std::thread reader_;
    std::mutex mu_;
    std::vector<json> frames_;
};

// The id of the chat session with `key`, from the program's database.
std::string session_id_of(const orvo::test::OrvoProcess& orvo, const std::string& key) {
    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    if (!store) return "(no store: " + store.error().to_string() + ")";
    agent::SessionManager sessions(agent::sqlite_session_store(*store));
    auto id = sessions.session_id_for_key(key);
    return id ? *id : "(no session: " + id.error().to_string() + ")";
}

bool extension_connected(const orvo::test::OrvoProcess& orvo) {
    net::HttpClient http;
    auto r = http.get(orvo.base_url() + "/api/v1/browser/status");
    return r && r->status == 200 && json::parse(r->body)["extensionConnected"] == true;
}

// A model that makes one web call, then answers `text` once it has the
// call's result.
void script_model(orvo::test::FakeHttpServer& vendor, std::string call_id, json web_args, std::string text) {
    vendor.set_handler([call_id, web_args, text](const orvo::test::RecordedRequest& req) {
        if (orvo::test::is_side_call(req.body))
            return orvo::test::ScriptedResponse::split_at(orvo::test::sse_text_answer(""), {});
        if (req.body.find(R"("role":"tool")") == std::string::npos)
            return orvo::test::ScriptedResponse::split_at(web_call_answer(call_id, web_args), {});
        return orvo::test::ScriptedResponse::split_at(orvo::test::sse_text_answer(text), {});
    });
}

// Sends the prompt on a new interface socket and reads up to chat_complete:
// the tool_result frame's data and every frame's text.
struct ChatOutcome {
    json tool_result;
    std::string frames;
};
ChatOutcome chat(const orvo::test::OrvoProcess& orvo, const std::string& prompt, const std::string& session) {
    ChatOutcome out;
    orvo::test::WsSession ws(orvo.port());
    EXPECT_TRUE(ws.ok()) << ws.failure();
    ws.send(json({{"type", "chat"}, {"message_id", "m-" + session}, {"data", {{"prompt", prompt}, {"session_id", session}}}})
                .dump());
    while (auto t = ws.next_text(90s)) {
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        out.frames += *t;
        if (type == "tool_result") out.tool_result = f["data"];
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") return out;
    }
    ADD_FAILURE() << "no chat_complete\n" << orvo.output();
    return out;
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
    ASSERT_TRUE(orvo::test::eventually([&] { return extension_connected(orvo); }));
    orvo::test::FakeHttpServer vendor;
    script_model(vendor, "call_nav", {{"resource", "browser"}, {"action", "navigate"}, {"url", "https://a.test/"}},
                 "Page A greets you.");
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-browser-e2e");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    const auto outcome = chat(orvo, "Open page A", "e2e-browse");

    // The navigate request, exactly as the extension reads it.
    const auto frames = extension.frames();
    auto first_request = std::find_if(frames.begin(), frames.end(),
                                      [](const json& f) { return f.value("type", "") == "execute_tool"; });
    ASSERT_NE(first_request, frames.end()) << json(frames).dump();
    const json& nav = *first_request;
    EXPECT_EQ(nav.dump(), json({{"args", {{"url", "https://a.test/"}}},
                                {"id", nav["id"]},
                                {"session_id", nav["session_id"]},
                                {"tool", "navigate"},
                                {"type", "execute_tool"}})
                              .dump());
    bool read_page = false;
    for (const auto& f : frames) read_page = read_page || f.value("tool", "") == "read_page";
    EXPECT_TRUE(read_page) << json(frames).dump();

    // The extension's answers reached the chat and the model.
    const json& tool_result = outcome.tool_result;
    ASSERT_TRUE(tool_result.is_object());
    EXPECT_EQ(tool_result.value("tool_id", ""), "call_nav");
    EXPECT_EQ(tool_result.value("is_error", true), false) << tool_result.dump();
    const std::string shown = tool_result.value("result", "");
    EXPECT_NE(shown.find("Navigated to https://a.test/"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Welcome to page A"), std::string::npos) << shown;
    const auto turns = orvo::test::turn_requests(vendor.requests());
    ASSERT_GE(turns.size(), 2u);
    EXPECT_NE(turns[1].body.find("Navigated to https://a.test/"), std::string::npos);
    EXPECT_NE(outcome.frames.find("Page A greets you."), std::string::npos) << outcome.frames;

    // The chat's end: the extension hides its indicators and closes the tabs.
    EXPECT_TRUE(orvo::test::eventually([&] {
        return extension.received("hide_indicators") && extension.received("close_session_tabs");
    })) << json(extension.frames()).dump();

    // Every frame names the chat's session by its id.
    ASSERT_TRUE(orvo.stop());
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
    ASSERT_TRUE(orvo::test::eventually([&] { return extension_connected(orvo); }));
    orvo::test::FakeHttpServer vendor;
    script_model(vendor, "call_click", {{"resource", "browser"}, {"action", "click"}, {"ref", "ref_1"}},
                 "It went away.");
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-browser-leave");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    const json tool_result = chat(orvo, "Click it", "e2e-leave").tool_result;
    // Its own text: a wait that ran out would say it timed out.
    ASSERT_TRUE(tool_result.is_object());
    EXPECT_EQ(tool_result.value("is_error", false), true) << tool_result.dump();
    EXPECT_NE(tool_result.value("result", "").find("Extension disconnected while waiting"), std::string::npos)
        << tool_result.dump();
}

// The same through the real relay: the program started as the browser's
// native-messaging host carries the action to the extension's framing on
// its standard output and the extension's answer back to the server.
TEST(BrowserChatBinary, TheRelayCarriesTheActionBothWays) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    orvo::test::RelayProcess relay(orvo, "chrome-extension://abcdefghijklmnopabcdefghijklmnop/");
    ASSERT_TRUE(relay.started());
    ASSERT_TRUE(relay.saw_line("[orvo-relay] connected to server at ws://127.0.0.1:" + std::to_string(orvo.port()) +
                               "/ws/extension"))
        << relay.diagnostics();
    ASSERT_TRUE(orvo::test::eventually([&] { return extension_connected(orvo); }));
    orvo::test::FakeHttpServer vendor;
    script_model(vendor, "call_nav", {{"resource", "browser"}, {"action", "navigate"}, {"url", "https://b.test/"}},
                 "Page B is open.");
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-browser-relay");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    auto outcome = std::async(std::launch::async, [&] { return chat(orvo, "Open page B", "e2e-relay"); });
    // The extension's side: each request answered, until the chat's end
    // commands come.
    bool hidden = false, closed = false;
    while (!(hidden && closed)) {
        auto message = relay.next_message(90s);
        ASSERT_TRUE(message) << relay.diagnostics();
        const json frame = json::parse(*message);
        const std::string type = frame.value("type", "");
        hidden = hidden || type == "hide_indicators";
        closed = closed || type == "close_session_tabs";
        if (type != "execute_tool") continue;
        json result = frame.value("tool", "") == "navigate" ? json{{"text", "Navigated to https://b.test/"}}
                                                            : json{{"pageContent", "Page B text"}};
        ASSERT_TRUE(relay.send(json({{"type", "tool_response"}, {"id", frame["id"]}, {"result", result}}).dump()));
    }
    const json tool_result = outcome.get().tool_result;
    ASSERT_TRUE(tool_result.is_object());
    EXPECT_EQ(tool_result.value("is_error", true), false) << tool_result.dump();
    EXPECT_NE(tool_result.value("result", "").find("Navigated to https://b.test/"), std::string::npos)
        << tool_result.dump();
    EXPECT_TRUE(relay.saw_line("[orvo-relay] server\u2192ext: type=execute_tool"));
    EXPECT_TRUE(relay.saw_line("[orvo-relay] ext\u2192server: type=tool_response"));
}

// A model that reads the page twice in a row and then sends two steps as
// one batch: the second read comes from the bridge's short page cache, so
// the extension is asked once; the batch reaches it as one request, and
// the page snapshot after it is read afresh.
TEST(BrowserChatBinary, ARepeatedPageReadIsAskedOnceAndABatchIsOneRequest) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto batched = std::make_shared<std::atomic<bool>>(false);
    FakeExtension extension(orvo, [batched](const json& request) -> json {
        if (request.value("type", "") == "execute_batch") {
            *batched = true;
            return {{"results", json::array({{{"result", {{"text", "Clicked"}}}}, {{"result", {{"text", "Typed 2 chars"}}}}})}};
        }
        if (request.value("tool", "") == "read_page")
            return {{"pageContent", *batched ? "The page after the batch" : "The page text"}};
        return {{"error", "not supported here"}};
    });
    ASSERT_TRUE(extension.ok());
    ASSERT_TRUE(orvo::test::eventually([&] { return extension_connected(orvo); }));
    orvo::test::FakeHttpServer vendor;
    const json read = {{"resource", "browser"}, {"action", "read_page"}};
    const json batch = {{"resource", "browser"},
                        {"action", "browser_batch"},
                        {"actions", json::array({{{"action", "click"}, {"ref", "ref_1"}},
                                                 {{"action", "type"}, {"text", "hi"}}})}};
    vendor.set_handler([read, batch](const orvo::test::RecordedRequest& req) {
        if (orvo::test::is_side_call(req.body))
            return orvo::test::ScriptedResponse::split_at(orvo::test::sse_text_answer(""), {});
        // The round is the number of tool results the request already holds.
        std::size_t rounds = 0;
        for (auto at = req.body.find(R"("role":"tool")"); at != std::string::npos;
             at = req.body.find(R"("role":"tool")", at + 1))
            ++rounds;
        if (rounds == 0) return orvo::test::ScriptedResponse::split_at(web_call_answer("call_r1", read), {});
        if (rounds == 1) return orvo::test::ScriptedResponse::split_at(web_call_answer("call_r2", read), {});
        if (rounds == 2) return orvo::test::ScriptedResponse::split_at(web_call_answer("call_b", batch), {});
        return orvo::test::ScriptedResponse::split_at(orvo::test::sse_text_answer("Done."), {});
    });
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-browser-batch");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    const auto outcome = chat(orvo, "Read it twice, then fill it", "e2e-batch");
    EXPECT_NE(outcome.frames.find("Done."), std::string::npos) << outcome.frames;

    const auto frames = extension.frames();
    // The reads before the batch, and after it (the snapshot of the page
    // the batch changed, which the cache must not answer).
    std::size_t reads = 0, reads_after = 0, batches = 0;
    const json* batch_frame = nullptr;
    for (const auto& f : frames) {
        if (f.value("tool", "") == "read_page") ++(batch_frame ? reads_after : reads);
        if (f.value("type", "") == "execute_batch") {
            ++batches;
            batch_frame = &f;
        }
    }
    EXPECT_EQ(reads, 1u) << json(frames).dump();
    EXPECT_EQ(reads_after, 1u) << json(frames).dump();
    ASSERT_EQ(batches, 1u) << json(frames).dump();
    const json& steps = (*batch_frame)["actions"];
    ASSERT_TRUE(steps.is_array() && steps.size() == 2) << batch_frame->dump();
    EXPECT_EQ(steps[0].value("tool", ""), "click");
    EXPECT_EQ(steps[1].value("tool", ""), "type");
    // Both reads answered the model with the page's text.
    const auto turns = orvo::test::turn_requests(vendor.requests());
    ASSERT_GE(turns.size(), 4u);
    EXPECT_NE(turns[1].body.find("The page text"), std::string::npos);
    const std::string& third = turns[2].body;
    const auto first_read = third.find("The page text");
    ASSERT_NE(first_read, std::string::npos);
    EXPECT_NE(third.find("The page text", first_read + 1), std::string::npos) << third;
    EXPECT_NE(turns[3].body.find("Typed 2 chars"), std::string::npos) << turns[3].body;
    EXPECT_NE(turns[3].body.find("The page after the batch"), std::string::npos) << turns[3].body;
}

// The processes of a browser whose profile lies below `home`, the helpers
// included.
std::vector<std::string> browser_pids(const std::filesystem::path& home) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream cmd(e.path() / "cmdline");
        std::string s((std::istreambuf_iterator<char>(cmd)), {});
        if (s.find("--user-data-dir=" + home.string() + "/") != std::string::npos) out.push_back(e.path().filename());
    }
    return out;
}

// No extension: the model's navigate opens a local page in the program's
// own headless Chromium, its page text reaches the model, and no browser
// process is left once the program has stopped.
TEST(BrowserChatBinary, WithoutAnExtensionTheBuiltInBrowserOpensTheLocalPage) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;
    auto status = http.get(orvo.base_url() + "/api/v1/browser/status");
    ASSERT_TRUE(status && status->status == 200);
    if (json::parse(status->body)["builtInAvailable"] != true) GTEST_SKIP() << "no Chromium on PATH";
    orvo::test::FakeHttpServer page;
    page.set_handler([](const orvo::test::RecordedRequest&) {
        // The snapshot after a navigate lists the page's interactive elements.
        return orvo::test::ScriptedResponse::text(200, "<!doctype html><button id=t>hello local page</button>",
                                                  "text/html");
    });
    orvo::test::FakeHttpServer vendor;
    const std::string url = page.url("/p");
    script_model(vendor, "call_nav", {{"resource", "browser"}, {"action", "navigate"}, {"url", url}}, "It says hello.");
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-browser-builtin");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;

    const auto outcome = chat(orvo, "Open the local page", "e2e-builtin");
    const json& tool_result = outcome.tool_result;
    ASSERT_TRUE(tool_result.is_object()) << outcome.frames;
    EXPECT_EQ(tool_result.value("is_error", true), false) << tool_result.dump();
    const std::string shown = tool_result.value("result", "");
    EXPECT_NE(shown.find("hello local page"), std::string::npos) << shown;
    EXPECT_FALSE(page.requests().empty());
    // Its own profile in the program's data, not the user's.
    EXPECT_FALSE(browser_pids(orvo.home()).empty()) << "the browser ran under another profile";

    ASSERT_TRUE(orvo.stop());
    EXPECT_TRUE(orvo::test::eventually([&] { return browser_pids(orvo.home()).empty(); }))
        << json(browser_pids(orvo.home())).dump();
}

}  // namespace
}  // namespace orvo::server::test
