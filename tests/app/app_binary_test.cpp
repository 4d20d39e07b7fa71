// The program's start-up as a whole: its exit statuses, the crash log, the
// hand-over to a running instance and the log file, with the real binary on
// loopback ephemeral ports.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app/server_thread.h"
#include "app_process.h"
#include "support/eventually.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"

namespace orvo::app::test {
namespace {

namespace fs = std::filesystem;
using orvo::test::read_file;
using orvo::test::TempDir;

// A YAML-breaking value: the configuration cannot be built.
constexpr const char* kBadDomain = "\"";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A listener that takes connections into its backlog and never answers.
struct SilentListener {
    int fd = -1;
    std::uint16_t port = 0;
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 64);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~SilentListener() { ::close(fd); }
};

TEST(AppBinary, VersionPrintsAndStartsNothing) {
    TempDir tmp;
    auto home = tmp.path() / "home";
    auto r = run_to_end({.args = {"--version"}, .env = {{"ORVO_HOME", home.string()}}});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "Orvo 0.12.14\n");
    EXPECT_FALSE(fs::exists(home));
}

TEST(AppBinary, HelpPrintsTheUsageAndStartsNothing) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        TempDir tmp;
        auto home = tmp.path() / "home";
        auto r = run_to_end({.args = {flag}, .env = {{"ORVO_HOME", home.string()}}});
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.output.starts_with("Usage: orvo [--version] [--help]\n")) << r.output;
        EXPECT_NE(r.output.find("--version"), std::string::npos);
        EXPECT_FALSE(fs::exists(home));
    }
}

TEST(AppBinary, RelayArgumentChoosesTheRelayAndOthersDoNot) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // With a broken configuration desktop mode stops at once with 101.
    const Case cases[] = {
        {{"chrome-extension://"}, 1},
        {{"--flag", "chrome-extension://abcdef/"}, 1},
        {{"chrome-extension:/"}, 101},
        {{"Chrome-Extension://abcdef/"}, 101},
        {{}, 101},
    };
    // A secret holding a control byte ends the relay before it connects, so
    // the relay's own failure shows at once.
    for (const auto& c : cases) {
        TempDir tmp;
        auto home = tmp.path() / "home";
        fs::create_directories(home);
        std::ofstream(home / ".extension-secret") << "bad\x01secret";
        auto r = run_to_end({.args = c.args, .env = {{"ORVO_HOME", home.string()}, {"APP_DOMAIN", kBadDomain}}});
        ASSERT_EQ(r.code, c.code) << r.output;
        if (c.code == 1) {
            EXPECT_EQ(r.output,
                      "[orvo-relay] starting native messaging bridge\n"
                      "[orvo-relay] error: relay secret is not a valid header value\n");
            EXPECT_FALSE(fs::exists(home / "logs")) << "the relay prepared the desktop process";
        }
    }
}

TEST(AppBinary, BadConfigurationExits101AndIsInTheCrashLog) {
    TempDir tmp;
    auto home = tmp.path() / "home";
    auto r = run_to_end({.env = {{"ORVO_HOME", home.string()}, {"APP_DOMAIN", kBadDomain}}});
    ASSERT_EQ(r.code, 101) << r.output;
    auto crash = lines_of(read_file(home / "logs" / "orvo-crash.log"));
    ASSERT_EQ(crash.size(), 1u);
    EXPECT_TRUE(std::regex_match(crash[0], std::regex(R"(PANIC at src/app/main\.cpp:\d+:\d+: failed to load config: .+)")))
        << crash[0];
    EXPECT_NE(r.output.find(crash[0] + "\n"), std::string::npos) << "the line is on standard error too";
    auto log = read_file(home / "logs" / "orvo.log");
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(\n?\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ERROR orvo: PANIC: failed to load config: .* location=src/app/main\.cpp:\d+:\d+\n)")))
        << log;
    EXPECT_FALSE(fs::exists(home / "data" / "orvo.db"));
}

TEST(AppBinary, UnusableDataDirectoryExits101AndSaysWhy) {
    TempDir tmp;
    auto file = tmp.write("not-a-folder", "x");
    auto r = run_to_end({.env = {{"ORVO_HOME", file.string()}, {"ORVO_PORT", std::to_string(orvo::test::pick_free_port())}}});
    ASSERT_EQ(r.code, 101) << r.output;
    EXPECT_TRUE(std::regex_search(r.output, std::regex(R"(PANIC at src/app/main\.cpp:\d+:\d+: failed to (load settings|create data directory): )")))
        << r.output;
    EXPECT_EQ(r.output.find("starting Orvo server thread"), std::string::npos);
}

TEST(AppBinary, PortHeldByAnotherProgramExits1AndIsNotTakenForOurs) {
    SilentListener foreign;
    TempDir tmp;
    auto home = tmp.path() / "home";
    auto r = run_to_end({.env = {{"ORVO_HOME", home.string()}, {"ORVO_PORT", std::to_string(foreign.port)}}});
    ASSERT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("server exited with error: "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Server is ready"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("already running"), std::string::npos) << r.output;
}

TEST(AppBinary, SecondLaunchHandsOverBeforeTheServerStarts) {
    TempDir tmp;
    auto home = tmp.path() / "home";
    auto port = orvo::test::pick_free_port();
    std::map<std::string, std::string> env{{"ORVO_HOME", home.string()}, {"ORVO_PORT", std::to_string(port)}};
    AppProcess first({.env = env});
    ASSERT_TRUE(first.wait_ready(port)) << first.output();
    // The first instance's own readiness probe runs on its own clock: wait
    // for its "ready" line, so that the log order checked below is the
    // order this test made, not a race between the two processes.
    const auto log_path = home / "logs" / "orvo.log";
    orvo::test::eventually([&] { return read_file(log_path).find("orvo: Server is ready") != std::string::npos; },
                           std::chrono::seconds(60), std::chrono::milliseconds(20));
    ASSERT_NE(read_file(log_path).find("orvo: Server is ready"), std::string::npos) << read_file(log_path);

    auto second = run_to_end({.env = env});
    EXPECT_EQ(second.code, 0) << second.output;
    EXPECT_NE(second.output.find("Orvo is already running"), std::string::npos) << second.output;
    for (const char* step : {"starting Orvo server thread", "orvo_db", "orvo_server"}) {
        EXPECT_EQ(second.output.find(step), std::string::npos) << step << "\n" << second.output;
    }
    EXPECT_TRUE(probe_health("127.0.0.1", port, std::chrono::seconds(5))) << "the running instance was disturbed";

    first.signal(SIGTERM);
    ASSERT_EQ(first.wait_exit(), 0) << first.output();

    // One log file for both processes, the first one's lines first, each in the line format.
    auto log = lines_of(read_file(log_path));
    std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [A-Za-z_:]+: .*)");
    std::vector<std::string> wanted = {" INFO orvo: orvo starting version=0.12.14",
                                       " INFO orvo: starting Orvo server thread",
                                       " INFO orvo: Server is ready",
                                       " INFO orvo: Orvo is already running",
                                       " INFO orvo: server shut down cleanly",
                                       " INFO orvo: server thread exited, terminating process"};
    std::size_t next = 0;
    for (const auto& l : log) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        if (next < wanted.size() && l.find(wanted[next]) != std::string::npos) ++next;
    }
    EXPECT_EQ(next, wanted.size()) << read_file(home / "logs" / "orvo.log");
}

// Every folder and file below `root` that gives group or other users any access.
std::vector<std::string> open_to_others(const fs::path& root) {
    std::vector<std::string> out;
    auto check = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 077) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            out.push_back(p.string() + " " + mode);
        }
    };
    check(root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        check(it->path());
    }
    return out;
}

TEST(AppBinary, WhatItWritesIsTheUsersAlone) {
    struct Case {
        const char* name;
        bool earlier_version;  // folders and files left world-readable by an earlier version
    };
    const Case cases[] = {{"first start", false}, {"loose files of an earlier version", true}};
    mode_t before = ::umask(022);  // what a desktop session usually gives
    for (const auto& c : cases) {
        TempDir tmp;
        auto home = tmp.path() / "home";
        if (c.earlier_version) {
            for (const auto& dir : {home, home / "data", home / "logs"}) {
                fs::create_directories(dir);
                ::chmod(dir.c_str(), 0755);
            }
            std::ofstream(home / "logs" / "orvo.log") << "2025-03-01T09:15:02.123456Z  INFO orvo: earlier run\n";
            std::ofstream(home / "data" / "orvo.db");  // an empty file is an empty database
            ::chmod((home / "logs" / "orvo.log").c_str(), 0644);
            ::chmod((home / "data" / "orvo.db").c_str(), 0644);
        }
        auto port = orvo::test::pick_free_port();
        AppProcess p({.env = {{"ORVO_HOME", home.string()}, {"ORVO_PORT", std::to_string(port)}}});
        ASSERT_TRUE(p.wait_ready(port)) << c.name << "\n" << p.output();
        // While it runs: the database with its write-ahead log and index, the log, the settings.
        for (const char* made : {"data/orvo.db", "data/orvo.db-wal", "data/orvo.db-shm", "logs/orvo.log",
                                 "settings.json"}) {
            EXPECT_TRUE(fs::exists(home / made)) << c.name << ": " << made;
        }
        auto loose = open_to_others(home);
        EXPECT_TRUE(loose.empty()) << c.name << ":\n" << ::testing::PrintToString(loose);
        p.signal(SIGTERM);
        ASSERT_EQ(p.wait_exit(), 0) << p.output();
        EXPECT_TRUE(open_to_others(home).empty()) << c.name;
    }
    ::umask(before);
}

TEST(AppBinary, FatalSignalIsRecordedInTheCrashLog) {
    TempDir tmp;
    auto home = tmp.path() / "home";
    auto port = orvo::test::pick_free_port();
    AppProcess p({.env = {{"ORVO_HOME", home.string()}, {"ORVO_PORT", std::to_string(port)}}});
    ASSERT_TRUE(p.wait_ready(port)) << p.output();
    p.signal(SIGSEGV);
    ASSERT_TRUE(p.wait_exit().has_value());
    ASSERT_TRUE(p.status().has_value());
    EXPECT_TRUE(WIFSIGNALED(*p.status()) && WTERMSIG(*p.status()) == SIGSEGV);
    EXPECT_EQ(read_file(home / "logs" / "orvo-crash.log"), "PANIC at unknown:0:0: fatal signal SIGSEGV\n");
    EXPECT_NE(p.output().find("PANIC at unknown:0:0: fatal signal SIGSEGV\n"), std::string::npos);
}

TEST(AppBinary, EnvironmentFileOfAParentFolder) {
    struct Case {
        const char* name;
        std::string dotenv_home;  // ORVO_HOME in .env
        mode_t mode;
        bool env_home;     // ORVO_HOME also in the environment
        bool env_domain;   // the bad domain in the environment rather than in .env
        const char* expect_in;  // which home gets the crash log: "dotenv", "env", "default"
    };
    const Case cases[] = {
        {"parent file is read", "dotenv", 0644, false, false, "dotenv"},
        {"environment wins", "dotenv", 0644, true, false, "env"},
        {"file others may write is passed over", "dotenv", 0666, false, true, "default"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        auto parent = tmp.path() / "project";
        auto child = parent / "sub" / "dir";
        fs::create_directories(child);
        auto dotenv_home = tmp.path() / "dotenv-home";
        auto env_home = tmp.path() / "env-home";
        auto user_home = tmp.path() / "user";
        std::string text = "# settings for this checkout\nORVO_HOME=\"" + dotenv_home.string() + "\"\n";
        if (!c.env_domain) text += "APP_DOMAIN='\"'\n";
        {
            std::ofstream(parent / ".env") << text;
        }
        ::chmod((parent / ".env").c_str(), c.mode);
        std::map<std::string, std::string> env{{"ORVO_HOME", kUnset}, {"HOME", user_home.string()},
                                               {"XDG_DATA_HOME", kUnset}};
        if (c.env_home) env["ORVO_HOME"] = env_home.string();
        if (c.env_domain) env["APP_DOMAIN"] = kBadDomain;
        auto r = run_to_end({.env = env, .cwd = child});
        ASSERT_EQ(r.code, 101) << c.name << "\n" << r.output;
        fs::path expected = std::string_view(c.expect_in) == "dotenv" ? dotenv_home
                            : std::string_view(c.expect_in) == "env" ? env_home
                                                                      : user_home / ".local/share/Orvo";
        EXPECT_TRUE(fs::exists(expected / "logs" / "orvo-crash.log")) << c.name << "\n" << r.output;
        for (const auto& other : {dotenv_home, env_home, user_home / ".local/share/Orvo"}) {
            if (other != expected) {
                EXPECT_FALSE(fs::exists(other / "logs")) << c.name << " " << other;
            }
        }
    }
}

}  // namespace
}  // namespace orvo::app::test
