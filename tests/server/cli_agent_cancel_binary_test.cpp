// The real program driving a stand-in for the claude command-line agent
// that leaves a background child behind which ignores SIGTERM and holds the
// agent's output streams: the interface's "cancel" frame ends the run, and
// the background child with it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/eventually.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"
#include "support/ws_session.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Answers --version, and the program's side calls (which go to the same
// agent) at once; the run's own request starts the background child, writes
// its pid, says it is working and waits far longer than the test.
std::string fake_claude(const std::filesystem::path& log) {
    return "#!/bin/sh\n"
           "if [ \"$1\" = \"--version\" ]; then echo '2.0.0 (Claude Code)'; exit 0; fi\n"
           "input=$(cat)\n"
           "case \"$input\" in *'A long job'*) ;; *) echo '{\"type\":\"result\",\"subtype\":\"success\",\"result\":\"{}\"}'; exit 0;; esac\n"
           "case \"$input\" in *'You are classifying'*|*'word title'*|*'fact extractor'*|*'these tool operations'*)\n"
           "  echo '{\"type\":\"result\",\"subtype\":\"success\",\"result\":\"{}\"}'; exit 0;; esac\n"
           "(trap '' TERM; exec sleep 600) &\n"
           "echo $! > '" + (log / "bg.tmp").string() + "'\n"
           "mv '" + (log / "bg.tmp").string() + "' '" + (log / "bg").string() + "'\n"
           "echo '{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\",\"index\":0,"
           "\"delta\":{\"type\":\"text_delta\",\"text\":\"working\"}}}'\n"
           "sleep 600\n";
}

// Gone, or only waiting to be reaped.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(stat, s);
    return s.empty() || s.find(") Z") != std::string::npos;
}

TEST(CliAgentCancelProgram, CancellingTheRunEndsTheAgentsBackgroundChild) {
    orvo::test::TempDir tools;
    std::filesystem::create_directories(tools / "bin");
    std::filesystem::create_directories(tools / "log");
    const auto script = tools.write("bin/claude", fake_claude(tools / "log"));
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    orvo::test::OrvoProcess orvo({.env = {{"PATH", (tools / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}}});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;
    auto on = http.send(net::HttpRequest::put_json(orvo.base_url() + "/api/v1/models/cli/claude-code", R"({"active":true})"));
    ASSERT_TRUE(on);
    ASSERT_EQ(on->status, 200) << on->body;

    orvo::test::WsSession ws(orvo.port());
    ASSERT_TRUE(ws.ok()) << ws.failure();
    ws.send(R"({"type":"chat","message_id":"m-long","data":{"prompt":"A long job","session_id":"e2e-cli"}})");
    const auto pid_file = tools / "log" / "bg";
    ASSERT_TRUE(orvo::test::eventually([&] { return std::filesystem::exists(pid_file); }, 60s)) << orvo.output();
    pid_t bg = 0;
    std::ifstream(pid_file) >> bg;
    ASSERT_GT(bg, 0);

    ws.send(R"({"type":"cancel","data":{"session_id":"e2e-cli"}})");
    // Far below the 600 s the child would sleep on its own.
    const bool gone = orvo::test::eventually([&] { return ended(bg); }, 30s);
    EXPECT_TRUE(gone) << orvo.output();
    if (!gone) ::kill(bg, SIGKILL);
    bool completed = false;
    while (!completed) {
        auto t = ws.next_text(60s);
        ASSERT_TRUE(t) << "the run did not end\n" << orvo.output();
        const auto type = json::parse(*t).value("type", "");
        completed = type == "chat_complete" || type == "chat_error";
    }
    ws.close();
    ASSERT_TRUE(orvo.stop());
}

}  // namespace
}  // namespace orvo::server::test
