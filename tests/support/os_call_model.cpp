/*
 * Plays both sides of a chat around the program: a scripted model turns marked text in a user
 * message into one streamed tool call, and the helpers send that text, approve requests and
 * collect the result. The model keeps no state between requests; the message history in each
 * request decides whether it calls the tool or finishes.
 */
#include "support/os_call_model.h"

#include <chrono>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/model_requests.h"
#include "support/program_provider.h"

namespace orvo::test {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kMarker = "CALL:";

// One server-sent event; the blank line ends it.
std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

std::string finish(const char* reason) {
    return sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", reason}}})}});
}

// Joins the text parts without a separator and skips other parts: the text parts "a" and "b"
// around an image give "ab". Content that is neither a string nor an array gives an empty string.
std::string text_of(const json& content) {
    if (content.is_string()) return content.get<std::string>();
    std::string out;
    if (content.is_array()) {
        for (const auto& part : content)
            if (part.is_object() && part.value("type", "") == "text") out += part.value("text", "");
    }
    return out;
}

}  // namespace

ScriptedResponse os_call_model(const RecordedRequest& req) {
    if (req.method != "POST" || req.target != "/v1/chat/completions")
        return ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})", "application/json");
    // Checked before the messages are searched, so a marker inside a side call starts no tool
    // call.
    if (is_side_call(req.body)) return ScriptedResponse::split_at(finish("stop") + "data: [DONE]\n\n", {});
    // With exceptions off, a malformed body becomes a discarded value; it is no object, so the
    // answer is "Done.".
    const json body = json::parse(req.body, nullptr, false);
    std::string arguments;
    bool answered = false;
    if (body.is_object() && body.contains("messages")) {
        const auto& messages = body["messages"];
        // Newest first, so the later of a tool result and a marked user message decides. The
        // history user CALL, assistant, tool ends in "Done."; add another user CALL and the search
        // meets that first, so the tool is called again.
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            const std::string role = it->value("role", "");
            if (role == "tool") {
                answered = true;
                break;
            }
            if (role != "user") continue;
            const std::string text = text_of(it->value("content", json()));
            if (auto at = text.find(kMarker); at != std::string::npos) {
                arguments = text.substr(at + kMarker.size());
                // dump() writes the arguments on one line with newlines in strings escaped, so the
                // cut drops only text that follows them.
                if (auto end = arguments.find('\n'); end != std::string::npos) arguments.resize(end);
                break;
            }
        }
    }
    std::string out;
    if (!answered && !arguments.empty()) {
        // Arguments holding "__tool" call that tool instead of os.
        std::string tool = "os";
        // The key is removed before the call is written: {"__tool":"x","a":1} calls x with
        // {"a":1}. Arguments that do not parse go to os unchanged.
        if (json args = json::parse(arguments, nullptr, false); args.is_object() && args.contains("__tool")) {
            tool = args["__tool"].get<std::string>();
            args.erase("__tool");
            arguments = args.dump();
        }
        const json call = {
            {"index", 0}, {"id", "call_0"}, {"type", "function"}, {"function", {{"name", tool}, {"arguments", arguments}}}};
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", {{"tool_calls", json::array({call})}}}}})}});
        out += finish("tool_calls");
    } else {
        out += sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", "Done."}}}}})}});
        out += finish("stop");
    }
    return ScriptedResponse::split_at(out + "data: [DONE]\n\n", {});
}

void send_os_call(WsTestClient& ws, const std::string& message_id, const json& arguments, const std::string& session_id) {
    ws.send(json{{"type", "chat"},
                 {"message_id", message_id},
                 {"data", {{"prompt", std::string(kMarker) + arguments.dump()}, {"session_id", session_id}}}}
                .dump());
}

bool approve_if_asked(WsTestClient& ws, const json& frame) {
    if (frame.value("type", "") != "approval_request") return false;
    json data = {{"approved", true}, {"request_id", frame["data"]["request_id"]}};
    ws.send(json{{"type", "approval_response"}, {"data", data}}.dump());
    return true;
}

json run_os_call(WsTestClient& ws, const std::string& message_id, const json& arguments, const std::string& session_id) {
    send_os_call(ws, message_id, arguments, session_id);
    // An object even when nothing came, so that a caller reading members
    // fails on what it misses instead of throwing.
    json result = json::object();
    std::vector<std::string> seen;
    while (true) {
        // The 90 s start anew for each wait, so a chat that keeps sending frames can run longer in
        // total.
        auto t = ws.next_text(90s);
        if (!t) {
            std::string types;
            for (const auto& s : seen) types += (types.empty() ? "" : ", ") + s;
            ADD_FAILURE() << "no chat_complete for " << arguments.dump() << " within 90 s; frames: [" << types << "]";
            return result;
        }
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        seen.push_back(type);
        approve_if_asked(ws, f);
        // With several tool results in one chat, the last one is returned.
        if (type == "tool_result") result = f["data"];
        // Fails the test but keeps reading, until chat_complete or a wait that brings nothing.
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") return result;
    }
}

OsCallProgram::OsCallProgram(OrvoProcess::Options options) : orvo(std::move(options)) {
    if (!orvo.running()) {
        error_ = "the program did not start: " + orvo.error();
        return;
    }
    // Set before the provider is added, so the model can answer as soon as the program learns its
    // address.
    vendor.set_handler(os_call_model);
    auto created = add_compatible_provider(orvo, vendor.url("/v1"), "sk-e2e-secret");
    if (!created || created->status != 200) {
        error_ = "the provider was not added: " + (created ? created->body : created.error().message);
        return;
    }
    ws.emplace(orvo.port());
    if (!ws->ok()) error_ = "the interface socket did not open: " + ws->failure();
}

}  // namespace orvo::test
