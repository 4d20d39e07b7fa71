/*
 * Runs the stdio transport against a small scripted server whose mode decides how it behaves:
 * plain, noisy, silent, failing or dying. Most tests go through started(), which spawns the server
 * and performs the handshake, so initialize takes request id 1 and the first request after it id
 * 2. What the transport wrote is read back from a log file the server keeps, and how it ended is
 * heard through on_closed(). Both can lag behind the call under test, so several tests poll with a
 * limit.
 */
#include "mcp/stdio_transport.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp_test_support.h"
#include "support/temp_dir.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace orvo::mcp {
namespace {

// Spawns a server and completes the handshake. Only a failed spawn gives null; a failed initialize
// is recorded as a test failure but the transport is still returned. Tests that expect either
// failure call spawn() themselves.
std::shared_ptr<StdioTransport> started(const StdioServerConfig& cfg, StdioTransport::Options o = {}) {
    auto t = StdioTransport::spawn(cfg, o);
    EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().to_string());
    if (!t) return nullptr;
    auto ready = (*t)->initialize();
    EXPECT_TRUE(ready.has_value()) << (ready ? "" : ready.error().to_string());
    return *t;
}

// Folds a failed call into the returned text, so a comparison with the expected echo fails and
// shows the reason.
std::string call_text(StdioTransport& t, const std::string& message) {
    auto r = t.call_tool("echo", {{"message", message}});
    if (!r) return "error: " + r.error().to_string();
    return (*r)["content"][0]["text"].get<std::string>();
}

// A file that does not exist yet gives an empty list, which lets callers poll before the server
// has written anything. A last line without its newline is returned as well.
std::vector<std::string> lines_of(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Servers whose output carries what a plain server never sends: each still
// answers the call with its own text.
TEST(StdioTransport, AnswersArriveThroughServerNoise) {
    const char* modes[] = {"normal", "crlf", "noise", "ping", "stderr"};
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        auto t = started(test::fake_server(mode));
        ASSERT_TRUE(t);
        // The ids start at 2 because initialize used 1. They matter in "ping" mode, where the
        // expected text contains the id.
        for (int id = 2; id <= 3; ++id) {
            std::string m = "hi" + std::to_string(id);
            std::string expect = "Echo: " + m;
            // In this mode the server sends requests of its own before it answers and echoes the
            // client's replies. Its ping gets an empty result, its other request "Method not
            // found". That second request bears the same id as the pending call, 2 and then 3, so
            // the client must not mistake it for the answer.
            if (std::string(mode) == "ping")
                expect += R"( pong={"id":"srv-1","jsonrpc":"2.0","result":{}} refused={"error":{"code":-32601,"message":"Method not found"},"id":)" +
                          std::to_string(id) + R"(,"jsonrpc":"2.0"})";
            EXPECT_EQ(call_text(*t, m), expect);
        }
    }
}

TEST(StdioTransport, WritesCompactSortedLinesWithIdsFromOne) {
    orvo::test::TempDir dir;
    auto cfg = test::fake_server("normal");
    cfg.env["FAKE_MCP_LOG"] = (dir / "log").string();
    auto t = started(cfg);
    ASSERT_TRUE(t);
    auto tools = t->list_tools();
    ASSERT_TRUE(tools);
    auto lines = lines_of(dir / "log");
    // One line each for initialize, the initialized notification and tools/list.
    ASSERT_EQ(lines.size(), 3u);
    // The lines are compared as text, so key order, spacing and the client version are all part of
    // what is checked.
    EXPECT_EQ(lines[0],
              R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"orvo","version":"0.12.14"},"protocolVersion":"2025-06-18"}})");
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    // The notification between the two requests has no id and uses up no number, so this request
    // is 2.
    EXPECT_EQ(lines[2], R"({"id":2,"jsonrpc":"2.0","method":"tools/list","params":{}})");
    // The entry without a name is skipped, the others keep their order.
    ASSERT_EQ(tools->size(), 3u);
    EXPECT_EQ((*tools)[0].name, "echo");
    EXPECT_TRUE((*tools)[0].input_schema.has_value());
    EXPECT_EQ((*tools)[1].name, "env");
    // A tool listed without a schema leaves the field empty; no default schema is put in its
    // place.
    EXPECT_FALSE((*tools)[1].input_schema.has_value());
}

TEST(StdioTransport, FollowsToolPages) {
    auto t = started(test::fake_server("paged"));
    ASSERT_TRUE(t);
    auto tools = t->list_tools();
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->size(), 3u);
    // The third tool is in the list only if the client went on asking after the first page.
    EXPECT_EQ((*tools)[2].name, "tool_3");
}

// A server whose output ends fails the waiting request at once, and every
// later one without waiting; the watcher hears once why it ended (at once
// when it is set afterwards), and nothing of the server is left running.
TEST(StdioTransport, DeadServerFailsRequestsAtOnceAndTellsTheWatcher) {
    // Each case pairs a way of ending with the reason the watcher should hear. The limit is 64 MiB
    // (64 << 20 = 67108864 bytes) except for "long_line", which lowers it to 1 MiB so that the
    // server's line goes over it.
    struct Case {
        const char* mode;
        std::size_t max_line;
        const char* reason;
    } cases[] = {{"exit_mid", std::size_t{64} << 20, "MCP server exited with status 3"},
                 {"not_utf8", std::size_t{64} << 20, "MCP server sent output that is not UTF-8"},
                 {"long_line", std::size_t{1} << 20, "MCP server sent a line over the limit"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        StdioTransport::Options o;
        o.max_line_bytes = c.max_line;
        auto t = started(test::fake_server(c.mode), o);
        ASSERT_TRUE(t);
        std::mutex mu;
        std::vector<std::string> heard;
        t->on_closed([&](const std::string& reason) {
            std::lock_guard lk(mu);
            heard.push_back(reason);
        });
        auto start = std::chrono::steady_clock::now();
        auto r = t->call_tool("echo", {{"message", "x"}});
        ASSERT_FALSE(r);
        // The caller gets the same text in each case; the particular cause goes to the watcher.
        EXPECT_EQ(r.error().to_string(), "MCP stdio 'tools/call': server closed the connection");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        auto again = t->call_tool("echo", {{"message", "y"}});
        ASSERT_FALSE(again);
        EXPECT_TRUE(t->closed());

        auto told = [&] {
            std::lock_guard lk(mu);
            return !heard.empty();
        };
        // The watcher may be told after the call has failed, so this waits up to 1000 x 10 ms.
        // told() takes mu itself, so the lock below must not be taken before the loop ends.
        for (int i = 0; i < 1000 && !told(); ++i) std::this_thread::sleep_for(10ms);
        std::lock_guard lk(mu);
        // Comparing the whole vector also catches a reason told twice.
        EXPECT_EQ(heard, (std::vector<std::string>{c.reason}));
        EXPECT_FALSE(test::group_has_live_process(t->pid()));
        std::string late;
        t->on_closed([&](const std::string& reason) { late = reason; });
        // No waiting is needed: a watcher set after the end is called inside on_closed() itself.
        EXPECT_EQ(late, c.reason);
    }
}

// A server ended by shutdown() is not told to the watcher.
TEST(StdioTransport, ShutdownIsNotTold) {
    auto t = started(test::fake_server("normal"));
    ASSERT_TRUE(t);
    bool told = false;
    t->on_closed([&](const std::string&) { told = true; });
    t->shutdown();
    for (int i = 0; i < 500 && !t->closed(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(t->closed());
    // told is a plain bool without a lock, so it is read only after the transport has been
    // released.
    t.reset();  // the reader has ended
    EXPECT_FALSE(told);
}

TEST(StdioTransport, TimeOutSendsCancellation) {
    orvo::test::TempDir dir;
    auto cfg = test::fake_server("silent");
    cfg.env["FAKE_MCP_LOG"] = (dir / "log").string();
    StdioTransport::Options o;
    // The limit applies to initialize as well, which this server still answers; only the tool call
    // is left hanging.
    o.request_timeout = 300ms;
    auto t = started(cfg, o);
    ASSERT_TRUE(t);
    auto r = t->call_tool("echo", {{"message", "x"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "MCP stdio 'tools/call': timed out");
    // The notification reaches the server after the time-out.
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
        lines = lines_of(dir / "log");
        if (lines.size() >= 4) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(lines.size(), 4u);
    // The fourth line follows initialize, initialized and tools/call. It names request 2, the call
    // that was given up.
    EXPECT_EQ(lines[3], R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"timed out","requestId":2}})");
}

TEST(StdioTransport, CancelledCallStopsWaitingAndTellsTheServer) {
    orvo::test::TempDir dir;
    auto cfg = test::fake_server("silent");
    cfg.env["FAKE_MCP_LOG"] = (dir / "log").string();
    auto t = started(cfg);
    ASSERT_TRUE(t);
    core::CancellationToken cancel;
    std::thread canceller([&] {
        // Three log lines mean the call has reached the server, so the cancellation meets a
        // request that is really waiting. After about 5 s the thread cancels anyway, so the test
        // cannot hang here.
        for (int i = 0; i < 500 && lines_of(dir / "log").size() < 3; ++i) std::this_thread::sleep_for(10ms);
        cancel.cancel();
    });
    auto r = t->call_tool("echo", {{"message", "x"}}, cancel);
    // The thread is joined before the assertions, because a failing ASSERT returns at once and
    // destroying a joinable std::thread ends the program.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "MCP stdio 'tools/call': cancelled");
    std::vector<std::string> lines;
    for (int i = 0; i < 200 && lines.size() < 4; ++i) {
        lines = lines_of(dir / "log");
        if (lines.size() < 4) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"cancelled","requestId":2}})");
}

TEST(StdioTransport, ErrorAnswersAndSpawnFailures) {
    auto t = StdioTransport::spawn(test::fake_server("error_init"));
    ASSERT_TRUE(t);
    auto ready = (*t)->initialize();
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().to_string(), "MCP stdio 'initialize' error: not today");

    auto missing = StdioTransport::spawn(StdioServerConfig{"/nonexistent/mcp-server", {}, {}});
    ASSERT_FALSE(missing);
    // Only the beginning is compared, since the rest of the text depends on the system's own
    // error.
    EXPECT_EQ(missing.error().to_string().rfind("spawn MCP stdio server '/nonexistent/mcp-server': ", 0), 0u)
        << missing.error().to_string();
}

TEST(StdioTransport, ChildSeesOnlyAllowListedAndConfiguredVariables) {
    ::setenv("ORVO_TEST_MCP_SECRET", "do-not-leak", 1);
    auto cfg = test::fake_server("normal");
    cfg.env["CONFIGURED_VAR"] = "configured";
    auto t = started(cfg);
    ASSERT_TRUE(t);
    auto get = [&](const char* name) {
        auto r = t->call_tool("env", {{"name", name}});
        return r ? (*r)["content"][0]["text"].get<std::string>() : r.error().to_string();
    };
    EXPECT_EQ(get("CONFIGURED_VAR"), "configured");
    // The variable is set in this process, so "(unset)" shows that the child did not simply
    // inherit the environment.
    EXPECT_EQ(get("ORVO_TEST_MCP_SECRET"), "(unset)");
    ::unsetenv("ORVO_TEST_MCP_SECRET");
}

TEST(StdioTransport, PipelinedCallsEachGetTheirAnswer) {
    auto t = started(test::fake_server("normal"));
    ASSERT_TRUE(t);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int j = 0; j < 50; ++j) {
                // Each of the 400 messages is different, for example "3-17", so an answer handed
                // to the wrong thread shows up as a wrong text.
                std::string m = std::to_string(i) + "-" + std::to_string(j);
                if (call_text(*t, m) != "Echo: " + m) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(StdioTransport, ShutdownKillsTheProcessGroup) {
    // A shell that starts the server as its child: the group goes as a whole.
    StdioServerConfig cfg{"/bin/sh", {"-c", std::string(ORVO_FAKE_MCP_STDIO) + " normal; exit 0"}, {}};
    // The "exit 0" after the server's command leaves the shell something to do, so it stays alive
    // as the parent and the group has two processes.
    auto t = started(cfg);
    ASSERT_TRUE(t);
    // The pid is taken while the transport still exists. It serves as the group id too, since the
    // child leads its own group.
    int pgid = t->pid();
    t->shutdown();
    t.reset();
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = !test::group_has_live_process(pgid);
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace orvo::mcp
