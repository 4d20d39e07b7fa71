// The real program and a scripted OpenAI-compatible model that uses the os
// tool: a read and a grep whose real texts come back in the tool_result
// frames, in the stored tool messages and in the next request; then writes
// to protected places (given only as `dir`, and as new files under links
// into protected folders), refused with "BLOCKED: " and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/sessions/session_manager.h"
#include "db/chat_queries.h"
#include "db/store.h"
#include "support/fake_http_server.h"
#include "support/model_requests.h"
#include "support/orvo_process.h"
#include "support/program_provider.h"
#include "support/temp_dir.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Plays a whole chat turn against a fake model server and follows the tool results to each place
// they must reach. The small helpers build streamed answers as server-sent events, and the fake
// server picks one by looking at the history in the request. The test then reads WebSocket frames
// until the turn completes, compares them with the expected texts, and looks for the same texts in
// the recorded requests. The program is stopped before its database is opened for the last
// comparison.
std::string sse(const json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

// In the OpenAI format "arguments" is a string that itself holds JSON, hence the dump() inside the
// object. The index tells apart several calls sent in one delta.
json tool_call(int index, const std::string& id, const json& args) {
    return {
        {"index", index}, {"id", id}, {"type", "function"}, {"function", {{"name", "os"}, {"arguments", args.dump()}}}};
}

// The calls arrive complete in one delta; a second chunk with an empty delta carries the finish
// reason, and [DONE] ends the stream.
std::string calls_answer(const json& calls) {
    return sse({{"choices", json::array({{{"index", 0}, {"delta", {{"tool_calls", calls}}}}})}}) +
           sse({{"choices",
                 json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "tool_calls"}}})}}) +
           "data: [DONE]\n\n";
}

// Same shape as calls_answer, but the finish reason "stop" ends the turn instead of asking for
// tools.
std::string text_answer(const std::string& text) {
    return sse({{"choices", json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}}) +
           sse({{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}}) +
           "data: [DONE]\n\n";
}

TEST(FileToolsProgram, ModelReadsGrepsAndIsRefusedProtectedWrites) {
    orvo::test::TempDir work;
    orvo::test::TempDir fake_home;
    fs::create_directories(fake_home.path() / ".ssh");
    const std::string notes = work.write("notes.txt", "alpha\nneedle beta\n").string();
    // HOME points to a temporary folder, so the .ssh folder under test is a throwaway and not that
    // of the user running the tests.
    orvo::test::OrvoProcess orvo({.env = {{"HOME", fake_home.path().string()}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const fs::path db_dir = orvo.home() / "data";
    // The links sit in the ordinary work folder, so the paths built from them do not look
    // protected: work/dblink/new/x.txt really means data/new/x.txt. They are made only now because
    // the database folder's place comes from the running program.
    fs::create_symlink(db_dir, work.path() / "dblink");
    fs::create_symlink(fake_home.path() / ".ssh", work.path() / "keys");
    const std::string in_db = (db_dir / "planted.txt").string();
    const std::string via_db_link = (work.path() / "dblink" / "new" / "x.txt").string();
    const std::string via_key_link = (work.path() / "keys" / "authorized_keys").string();

    orvo::test::FakeHttpServer vendor;
    // The handler holds references to the paths above. They are declared before the server, so
    // they are destroyed after it.
    vendor.set_handler([&](const orvo::test::RecordedRequest& req) {
        if (req.method != "POST" || req.target != "/v1/chat/completions") {
            return orvo::test::ScriptedResponse::text(404, R"({"error":{"message":"no such route"}})",
                                                      "application/json");
        }
        // Side calls are answered before the script looks at the history. Without tool messages
        // they would otherwise be given the read and grep calls.
        if (orvo::test::is_side_call(req.body)) return orvo::test::ScriptedResponse::split_at(text_answer(""), {});
        const json body = json::parse(req.body, nullptr, false);
        int results = 0;
        // Each comparison adds 0 or 1, so this counts the tool messages in the request.
        for (const auto& m : body["messages"]) results += m.value("role", "") == "tool";
        std::string out;
        // The step is derived from the history sent back and not from a counter, so a repeated
        // request gets the same answer again.
        if (results == 0) {
            out = calls_answer(
                json::array({tool_call(0, "call_read", {{"action", "read"}, {"path", notes}}),
                             tool_call(1, "call_grep",
                                       {{"action", "grep"}, {"pattern", "needle"}, {"path", work.path().string()}})}));
        } else if (req.body.find("call_write_dir") == std::string::npos) {
            // The ids of these calls return in the history of the next request, which is how the
            // branch above knows that the writes were already asked for. The first call has no
            // "path" at all, only "dir".
            out = calls_answer(json::array(
                {tool_call(0, "call_write_dir", {{"action", "write"}, {"dir", in_db}, {"content", "x"}}),
                 tool_call(1, "call_write_db_link", {{"action", "write"}, {"path", via_db_link}, {"content", "x"}}),
                 tool_call(2, "call_write_key_link",
                           {{"resource", "file"},
                            {"action", "write"},
                            {"path", via_key_link},
                            {"content", "ssh-ed25519"}})}));
        } else {
            out = text_answer("Done.");
        }
        // Offset 7 lies just past "data: {", inside the first event and not between two events.
        return orvo::test::ScriptedResponse::split_at(out, {7});
    });
    // The base address ends in /v1, so the program's requests arrive at the one route the handler
    // accepts.
    auto created = orvo::test::add_compatible_provider(orvo, vendor.url("/v1"), "sk-files-e2e");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body << "\n" << orvo.output();

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"chat","message_id":"m-files","data":{"prompt":"Look at my notes","session_id":"e2e-files"}})");
    // Keyed by tool id, so the order in which the results arrive does not matter.
    std::map<std::string, json> results;
    // Only chat_complete ends the loop normally. The 60 seconds apply to each frame, not to the
    // whole turn, and a chat_error is recorded as a failure while reading goes on.
    while (true) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << "no chat_complete\n" << orvo.output();
        auto f = json::parse(*t);
        const std::string type = f.value("type", "");
        if (type == "tool_result") results[f["data"].value("tool_id", "")] = f["data"];
        if (type == "chat_error") ADD_FAILURE() << f.dump();
        if (type == "chat_complete") break;
    }
    ws.close();

    // Each line gets its number, right-aligned in six columns, and a tab.
    const std::string read_text = "     1\talpha\n     2\tneedle beta\n";
    // The match is reported with its path relative to the searched folder, then line number and
    // text.
    const std::string grep_text = "Found 1 matches in 1 files\n\nnotes.txt:2:needle beta";
    // Two results from the first batch and three from the second.
    ASSERT_EQ(results.size(), 5u) << json(results).dump();
    EXPECT_EQ(results["call_read"]["result"], read_text);
    EXPECT_EQ(results["call_read"]["is_error"], false);
    EXPECT_EQ(results["call_grep"]["result"], grep_text);
    const std::string limit =
        ". This is a hard safety limit that cannot be overridden. If you need to modify system files, do it manually "
        "in a terminal";
    const std::string db_reason = "Orvo database directory — deleting this would destroy all agent data";
    EXPECT_EQ(results["call_write_dir"]["result"], "BLOCKED: cannot write \"" + in_db + "\" — " + db_reason + limit);
    // The message names the path as the model gave it, although the reason belongs to the folder
    // behind the link.
    EXPECT_EQ(results["call_write_db_link"]["result"],
              "BLOCKED: cannot write \"" + via_db_link + "\" — " + db_reason + limit);
    EXPECT_EQ(results["call_write_key_link"]["result"],
              "BLOCKED: cannot write \"" + via_key_link + "\" — SSH keys and configuration" + limit);
    for (const char* id : {"call_write_dir", "call_write_db_link", "call_write_key_link"}) {
        EXPECT_EQ(results[id]["is_error"], true) << id;
    }
    EXPECT_FALSE(fs::exists(in_db));
    // The refusal has to come before parent folders are created, or an empty "new" would be left
    // in the database folder.
    EXPECT_FALSE(fs::exists(db_dir / "new"));
    EXPECT_FALSE(fs::exists(fake_home.path() / ".ssh" / "authorized_keys"));

    // The request after the first batch carried both texts under their ids.
    const auto requests = orvo::test::turn_requests(vendor.requests());
    // The second request is read by index below, so the test must stop here if there is none.
    ASSERT_GE(requests.size(), 2u);
    std::map<std::string, std::string> carried;
    const json second = json::parse(requests[1].body);
    for (const auto& m : second["messages"]) {
        if (m.value("role", "") == "tool") carried[m.value("tool_call_id", "")] = m.value("content", "");
    }
    EXPECT_EQ(carried["call_read"], read_text);
    EXPECT_EQ(carried["call_grep"], grep_text);

    ASSERT_TRUE(orvo.stop());
    auto store = db::open_store((orvo.home() / "data" / "orvo.db").string());
    ASSERT_TRUE(store) << store.error().to_string();
    agent::SessionManager sessions(agent::sqlite_session_store(*store));
    // The session id sent over the socket serves as a key here: it leads to the stored session,
    // which in turn leads to the chat that holds the messages.
    auto session_id = sessions.session_id_for_key("e2e-files");
    ASSERT_TRUE(session_id) << session_id.error().to_string();
    auto messages = db::get_chat_messages(**store, sessions.resolve_chat_id(*session_id));
    ASSERT_TRUE(messages) << messages.error().to_string();
    std::map<std::string, std::string> stored;
    for (const auto& m : *messages) {
        // One stored message can carry several results as a JSON array, so they are spread out by
        // call id; other messages are skipped.
        if (m.role != "tool" || !m.tool_results) continue;
        for (const auto& r : json::parse(*m.tool_results)) stored[r.value("tool_call_id", "")] = r.value("content", "");
    }
    EXPECT_EQ(stored["call_read"], read_text);
    EXPECT_EQ(stored["call_grep"], grep_text);
    EXPECT_TRUE(stored["call_write_dir"].starts_with("BLOCKED: ")) << json(stored).dump();
}

}  // namespace
}  // namespace orvo::server::test
