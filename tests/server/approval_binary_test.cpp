// The real program with file access switched off: a model's os read waits
// for the user's approval over /ws; "once" runs it, "deny" refuses it with
// the declined text, "always" is remembered for the next run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One server-sent event: the blank line ends it, and dump() without indentation keeps the JSON on
// the single data line.
std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

// The closing chunk of a choice: an empty delta with the reason, "tool_calls" when the client
// should run a tool or "stop" when the answer is finished.
std::string finish(const char* reason) {
    return sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", reason}}})}});
}

// A request without a tool result asks for an os read of the file its last
// user message names; one that carries the result says "Read it."
class ReadingModel {
public:
    explicit ReadingModel(std::string path) : path_(std::move(path)) {}

    // The reply is worked out from the request alone and nothing is stored between calls, so
    // repeated or extra requests cannot shift the script out of step.
    orvo::test::ScriptedResponse operator()(const orvo::test::RecordedRequest& req) const {
        if (req.method != "POST" || req.target != "/v1/chat/completions") {
            return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})",
                                                      "application/json");
        }
        // Side calls get an empty finished answer. Without this branch they would be answered with
        // a file read that the chat under test did not ask for.
        if (orvo::test::is_side_call(req.body)) {
            return orvo::test::ScriptedResponse::split_at(finish("stop") + "data: [DONE]\n\n", {});
        }
        const json body = json::parse(req.body, nullptr, false);
        bool answered = false;
        if (body.is_object() && body.contains("messages")) {
            const auto& messages = body["messages"];
            // Only the newest exchange counts: a tool result after the
            // person's last message (reminders are not theirs).
            for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
                // The messages are walked from the newest back. After the tool ran they end with
                // user, assistant, tool, so "tool" is met first and the read counts as answered.
                // In the next chat the new user message comes after the old result, so the walk
                // stops there and a new read is requested. This matters because the four chats
                // share one session.
                const std::string role = it->value("role", "");
                if (role == "tool") {
                    answered = true;
                    break;
                }
                // A user message that carries a reminder does not end the walk. If it did, a
                // reminder placed after the tool result would hide that result and the model would
                // ask for the same read again. The whole message is dumped, so the tag is found
                // whether the content is a string or a list of parts.
                if (role == "user" && it->dump().find("<system-reminder>") == std::string::npos) break;
            }
        }
        std::string out;
        if (!answered) {
            // The arguments are dumped to a string because the chat completions format carries
            // them as JSON text inside the JSON.
            const json call = {
                {"index", 0},
                {"id", "call_0"},
                {"type", "function"},
                {"function",
                 {{"name", "os"},
                  {"arguments", json{{"resource", "file"}, {"action", "read"}, {"path", path_}}.dump()}}}};
            out += sse({{"choices", json::array({{{"index", 0}, {"delta", {{"tool_calls", json::array({call})}}}}})}});
            out += finish("tool_calls");
        } else {
            out += sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", "Read it."}}}}})}});
            out += finish("stop");
        }
        return orvo::test::ScriptedResponse::split_at(out + "data: [DONE]\n\n", {});
    }

private:
    std::string path_;
};

// The result stays null when no tool result arrives. Calling value() on null throws, so such a
// chat fails its test instead of passing on a default.
struct Outcome {
    bool asked = false;
    json result;
};

// One chat: answers the approval request (if one comes) with `answer`.
Outcome chat(orvo::test::WsTestClient& ws, const std::string& message_id, const json& answer) {
    // The session and the prompt are the same for every chat, and only the message id and the
    // prepared answer differ. Whether a request appears therefore depends on what earlier answers
    // left behind.
    ws.send(json{{"type", "chat"},
                 {"message_id", message_id},
                 {"data", {{"prompt", "Read the notes file"}, {"session_id", "e2e-approval"}}}}
                .dump());
    Outcome out;
    while (true) {
        // The limit applies to each frame and not to the whole chat, so a long run passes as long
        // as frames keep coming.
        auto t = ws.next_text(60s);
        if (!t) {
            ADD_FAILURE() << "no chat_complete";
            return out;
        }
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        if (type == "approval_request") {
            out.asked = true;
            // The prepared answer is copied and given the id of this very request, which ties the
            // response to the read that is waiting.
            json data = answer;
            data["request_id"] = f["data"]["request_id"];
            ws.send(json{{"type", "approval_response"}, {"data", data}}.dump());
        }
        // A later tool result overwrites an earlier one, so the last one is returned.
        if (type == "tool_result") out.result = f["data"];
        // An error is recorded but the loop goes on, so frames up to chat_complete are still read
        // and do not spill into the next chat on this socket.
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") return out;
    }
}

TEST(ApprovalProgram, FileReadWithFileAccessOffWaitsForTheUser) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const auto notes = orvo.home() / "notes.txt";
    {
        // The inner block closes the stream, which flushes the text to disk before the program
        // reads the file.
        std::ofstream f(notes);
        f << "the quiet harbour\n";
    }
    orvo::test::FakeHttpServer vendor;
    vendor.set_handler(ReadingModel(notes.string()));
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-e2e-secret");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;
    net::HttpClient http;
    // Switching the file permission off is what makes the read wait for an approval.
    auto off = http.send(net::HttpRequest::put_json(orvo.base_url() + "/api/v1/user/me/permissions",
                                                    R"({"permissions":{"file":false}})"));
    ASSERT_TRUE(off);
    ASSERT_EQ(off->status, 200) << off->body;

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();

    // The order of the chats matters. The denied chat must be asked again, which shows that a
    // single approval is not remembered, and "always" comes after both because it ends the asking.
    const auto once = chat(ws, "m-once", {{"approved", true}});
    EXPECT_TRUE(once.asked);
    // The default is the opposite of the expected value, so a result without is_error fails here.
    // The denied case uses false for the same reason.
    EXPECT_EQ(once.result.value("is_error", true), false) << once.result.dump();
    EXPECT_NE(once.result.value("result", "").find("the quiet harbour"), std::string::npos) << once.result.dump();

    const auto deny = chat(ws, "m-deny", {{"approved", false}});
    EXPECT_TRUE(deny.asked);
    EXPECT_EQ(deny.result.value("is_error", false), true);
    // The full text is compared, as the model reads it. The three escaped bytes are the UTF-8 form
    // of the long dash.
    EXPECT_EQ(deny.result.value("result", ""),
              "The user declined to allow this action (the \"File Access\" capability is off). Tell the user it "
              "needs their approval and stop \xE2\x80\x94 do not retry or work around it.");

    const auto always = chat(ws, "m-always", {{"approved", true}, {"always", true}});
    EXPECT_TRUE(always.asked);
    EXPECT_EQ(always.result.value("is_error", true), false);

    // The prepared answer is a refusal. Had the program asked, the read would have been declined,
    // so the file's text in the result confirms that the remembered approval was used.
    const auto after = chat(ws, "m-after", {{"approved", false}});
    EXPECT_FALSE(after.asked);
    EXPECT_NE(after.result.value("result", "").find("the quiet harbour"), std::string::npos) << after.result.dump();
    ws.close();
    ASSERT_TRUE(orvo.stop());
}

}  // namespace
}  // namespace orvo::server::test
