// The real program on loopback ephemeral ports with temporary data
// directories: first start, restart recovery, signals, a taken port, the
// loopback rule, close-on-exec descriptors and the same-user check.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time.h"
#include "db/store.h"
#include "net/http_client.h"
#include "server_process.h"
#include "support/eventually.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using orvo::test::pick_free_port;
using orvo::test::read_file;
using orvo::test::TempDir;

void exec_sql(const std::filesystem::path& db_path, const std::string& sql) {
    auto conn = db::Connection::open(db_path.string());
    ASSERT_TRUE(conn) << conn.error().message;
    auto r = conn->exec_batch(sql);
    ASSERT_TRUE(r) << r.error().message;
}

std::string query_text(const std::filesystem::path& db_path, const std::string& sql) {
    auto conn = db::Connection::open(db_path.string());
    if (!conn) return "<open failed>";
    auto r = conn->query_one(sql, {}, [](const db::Row& row) { return row.get_string(0); });
    return r ? *r : "<" + r.error().message + ">";
}

TEST(ServerBinary, FirstStartCreatesDataDirectoryAndStopsCleanlyOnSigterm) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(orvo.home() / "data/orvo.db"));
    auto bot_id = read_file(orvo.home() / "bot_id");
    EXPECT_EQ(bot_id.size(), 36u);
    struct stat st{};
    ASSERT_EQ(::stat((orvo.home() / "bot_id").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400);

    auto started = std::chrono::steady_clock::now();
    auto status = orvo.stop(std::chrono::seconds(20));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(exit_code(status), 0) << orvo.output();
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_TRUE(in_order(orvo.output(), {"received SIGTERM", "shutdown signal received, draining in-flight extractions...",
                                         "extractions drained, stopping app sidecars...",
                                         "app sidecars stopped, disconnecting comm plugins...",
                                         "comm plugins disconnected", "server shut down cleanly"}))
        << orvo.output();
}

// What a first request needs is there as soon as /health answers on a new
// folder: the chats and the settings are served, a chat can be made.
void expect_chats_and_settings_served(const std::string& base) {
    net::HttpClient http;
    auto chats = http.get(base + "/api/v1/chats");
    ASSERT_TRUE(chats);
    EXPECT_EQ(chats->status, 200) << chats->body;
    auto settings = http.get(base + "/api/v1/agent/settings");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->status, 200) << settings->body;
    auto made = http.send(net::HttpRequest::post_json(base + "/api/v1/chats", R"({"title":"first"})"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 200) << made->body;
    auto listed = http.get(base + "/api/v1/chats");
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->body.find("\"first\""), std::string::npos) << listed->body;
}

TEST(ServerBinary, ANewFolderServesChatsAndSettingsAsSoonAsHealthAnswers) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    expect_chats_and_settings_served(orvo.base_url());
}

// A first start killed at any point leaves a folder the next start
// completes: it serves, with one database, one identity and the same keys
// from then on.
TEST(ServerBinary, AFirstStartKilledAnywhereIsCompletedByTheNext) {
    // Killed once the file named is there ("" for at once, "listening" once
    // /health answered).
    for (const char* marker : {"", "data/orvo.db", "bot_id", ".extension-secret", "listening"}) {
        SCOPED_TRACE(marker);
        TempDir scratch;
        const auto home = scratch.path() / "home";
        {
            ServerProcess first(home, pick_free_port());
            ASSERT_TRUE(first.started());
            if (std::string_view(marker) == "listening") {
                ASSERT_TRUE(first.wait_ready()) << first.output();
            } else if (*marker) {
                ASSERT_TRUE(orvo::test::eventually([&] { return std::filesystem::exists(home / marker); }))
                    << first.output();
            }
            first.signal(SIGKILL);
            first.wait_exit(std::chrono::seconds(20));
        }
        ServerProcess second(home, pick_free_port());
        ASSERT_TRUE(second.wait_ready()) << second.output();
        expect_chats_and_settings_served("http://127.0.0.1:" + std::to_string(second.port()));
        EXPECT_EQ(query_text(home / "data/orvo.db", "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(read_file(home / "bot_id").size(), 36u);
        const std::string bot_id = read_file(home / "bot_id");
        const std::string key = read_file(home / ".mcp-api-key");
        second.signal(SIGTERM);
        ASSERT_EQ(exit_code(second.wait_exit(std::chrono::seconds(20))), 0) << second.output();

        ServerProcess third(home, pick_free_port());
        ASSERT_TRUE(third.wait_ready()) << third.output();
        EXPECT_EQ(read_file(home / "bot_id"), bot_id);
        EXPECT_EQ(read_file(home / ".mcp-api-key"), key);
        std::vector<std::string> leftovers;
        for (const auto& e : std::filesystem::directory_iterator(home / "data"))
            if (e.path().filename().string().find("tmp") != std::string::npos) leftovers.push_back(e.path());
        EXPECT_TRUE(leftovers.empty());
    }
}

TEST(ServerBinary, ServerDescriptionNamesThePortItListensOn) {
    // The program is started through ORVO_PORT, on a port other than the default.
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;
    auto r = http.get(orvo.base_url() + "/server.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    auto body = nlohmann::json::parse(r->body, nullptr, false);
    EXPECT_EQ(body["port"], std::to_string(orvo.port())) << r->body;
}

TEST(ServerBinary, SecondStartRecoversThePreviousRun) {
    TempDir scratch;
    auto home = scratch.path() / "home";
    auto db_path = home / "data/orvo.db";
    std::string first_bot_id;
    {
        ServerProcess first(home, pick_free_port());
        ASSERT_TRUE(first.wait_ready()) << first.output();
        first_bot_id = read_file(home / "bot_id");
        first.signal(SIGTERM);
        ASSERT_EQ(exit_code(first.wait_exit(std::chrono::seconds(20))), 0) << first.output();
    }
    // What a run killed in the middle leaves behind.
    auto now = std::to_string(core::now_unix());
    exec_sql(db_path,
             "INSERT INTO workflow_runs (id, workflow_id, trigger_type, status) VALUES ('run-1', 'w', 'manual', 'running');"
             "INSERT INTO chats (id, title) VALUES ('chat-1', 't');"
             "INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES ('m1', 'chat-1', 'user', 'hi', " +
                 now + ");");

    ServerProcess second(home, pick_free_port());
    ASSERT_TRUE(second.wait_ready()) << second.output();
    EXPECT_EQ(query_text(db_path, "SELECT status || '/' || error FROM workflow_runs WHERE id = 'run-1'"),
              "cancelled/server restart");
    EXPECT_EQ(query_text(db_path,
                         "SELECT content FROM chat_messages WHERE chat_id = 'chat-1' AND role = 'assistant'"),
              "I was interrupted by a restart before I could finish — want me to pick up where I left off? "
              "Just say \"continue\".");
    EXPECT_EQ(read_file(home / "bot_id"), first_bot_id);
    auto out = second.output();
    EXPECT_NE(out.find("cancelled orphaned workflow runs from previous session"), std::string::npos) << out;
    EXPECT_NE(out.find("restart recovery: noted interrupted chats"), std::string::npos) << out;

    second.signal(SIGINT);
    EXPECT_EQ(exit_code(second.wait_exit(std::chrono::seconds(20))), 0) << second.output();
    EXPECT_NE(second.output().find("received Ctrl+C"), std::string::npos);
}

TEST(ServerBinary, TakenPortGivesNonZeroExitAndSaysWhy) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    auto port = ntohs(addr.sin_port);

    TempDir scratch;
    ServerProcess orvo(scratch.path() / "home", port);
    auto status = orvo.wait_exit(std::chrono::seconds(30));
    ::close(fd);
    ASSERT_TRUE(status.has_value()) << orvo.output();
    EXPECT_NE(exit_code(status), 0);
    EXPECT_NE(orvo.output().find("server exited with error: port " + std::to_string(port) +
                                 " cannot be used: another program is listening on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << orvo.output();
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "home/data/orvo.db"));
}

TEST(ServerBinary, NonLoopbackHostIsRefusedUnlessAllowed) {
    TempDir scratch;
    auto port = pick_free_port();
    ServerProcess orvo(scratch.path() / "home", port, {{"ORVO_HOST", "0.0.0.0"}, {"ORVO_ALLOW_REMOTE", "TRUE"}});
    auto status = orvo.wait_exit(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << orvo.output();
    EXPECT_EQ(exit_code(status), 1);
    EXPECT_NE(orvo.output().find("Refusing to bind to 0.0.0.0:" + std::to_string(port)), std::string::npos)
        << orvo.output();
}

TEST(ServerBinary, EveryOpenDescriptorIsCloseOnExec) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto fdinfo = std::filesystem::path("/proc") / std::to_string(orvo.pid()) / "fdinfo";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fdinfo)) {
        int fd = std::stoi(entry.path().filename().string());
        if (fd <= 2) continue;
        std::ifstream in(entry.path());
        std::string key;
        std::string flags;
        while (in >> key) {
            if (key == "flags:") {
                in >> flags;
                break;
            }
        }
        if (flags.empty()) continue;  // closed meanwhile
        ++checked;
        EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u)
            << "fd " << fd << " -> " << std::filesystem::read_symlink(std::filesystem::path("/proc") /
                                                                      std::to_string(orvo.pid()) / "fd" /
                                                                      std::to_string(fd));
    }
    EXPECT_GT(checked, 0);
}

TEST(ServerBinary, ConnectionFromAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to another user id";
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    auto port = orvo.port();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another user's process on this machine: only system calls here.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(0);
        const char req[] = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        (void)::write(fd, req, sizeof req - 1);
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[64];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ::_exit(n > 0 ? 1 : 0);  // any answer at all is a failure
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's connection was answered";
    // This user's programs are still served.
    net::HttpClient http;
    auto r = http.get(orvo.base_url() + "/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace orvo::server::test
