// The app's pieces in-process: the crash line, the environment file reader,
// the log filter check and the /health probe.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/crash.h"
#include "app/dotenv.h"
#include "app/logging.h"
#include "app/server_thread.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"

namespace orvo::app {
namespace {

namespace fs = std::filesystem;
using orvo::test::read_file;
using orvo::test::TempDir;

TEST(CrashLog, LineAndLocation) {
    // The message follows the location after a colon and a space, and each line ends with a
    // newline, which keeps appended records apart.
    EXPECT_EQ(crash_line("src/app/main.cpp:12:5", "boom 42"), "PANIC at src/app/main.cpp:12:5: boom 42\n");
    // An empty message is replaced by fixed wording, so the line still says that something failed.
    EXPECT_EQ(crash_line("a.cpp:1:1", ""), "PANIC at a.cpp:1:1: failure without a message\n");
    // Line and column come from this same object, so edits above it do not break the test. Only
    // the end of the text is compared, because the compiler may store the path with a longer
    // prefix.
    auto here = std::source_location::current();
    auto text = location_text(here);
    EXPECT_TRUE(text.ends_with("tests/app/app_parts_test.cpp:" + std::to_string(here.line()) + ":" +
                               std::to_string(here.column())))
        << text;
}

TEST(CrashLog, RecordAppendsWhenTheLogsFolderExistsOnly) {
    TempDir home;
    ::setenv("ORVO_HOME", home.path().c_str(), 1);
    // The logs folder does not exist yet, so this record is dropped. The comparison at the end
    // shows that it is not kept and written later either.
    record_panic("first failure", "x.cpp:1:2");
    EXPECT_FALSE(fs::exists(home / "logs")) << "the hook must not create the folder";
    fs::create_directories(home / "logs");
    record_panic("second failure", "x.cpp:3:4");
    record_panic("third failure", "x.cpp:5:6");
    ::unsetenv("ORVO_HOME");
    // The exact comparison proves two things: the second record is appended rather than
    // overwriting the first, and the failure from before the folder existed is absent.
    EXPECT_EQ(read_file(home / "logs" / "orvo-crash.log"),
              "PANIC at x.cpp:3:4: second failure\nPANIC at x.cpp:5:6: third failure\n");
}

// Loading a file changes the environment of the whole test process. The fixture therefore removes
// every name its files may set, even after a failed assertion, so that no later test inherits a
// value.
class DotenvFile : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* n : {"ORVO_T_A", "ORVO_T_B", "ORVO_T_C", "ORVO_T_D", "ORVO_T_E", "ORVO_T_F", "ORVO_T_G",
                              "ORVO_T_AFTER", "ORVO_T_SET"}) {
            ::unsetenv(n);
        }
    }
    TempDir dir_;
};

TEST_F(DotenvFile, ValuesQuotesReferencesAndTheFirstBadLine) {
    ::setenv("ORVO_T_SET", "from-environment", 1);
    // Each line exercises one rule. Blanks around name and value are dropped, single quotes keep $
    // as it is, and double quotes expand both reference forms and turn backslash-n into a line
    // break. An export prefix and a trailing comment are ignored, and a carriage return after =
    // still leaves an empty value.
    auto file = dir_.write(".env",
                           "# comment\n"
                           "ORVO_T_A=plain\n"
                           "  ORVO_T_B = 'single $ORVO_T_A'  \n"
                           "ORVO_T_C=\"double ${ORVO_T_A} and $ORVO_T_A\"\n"
                           "export ORVO_T_D=exported # trailing comment\n"
                           "ORVO_T_SET=from-file\n"
                           "ORVO_T_E=\r\n"
                           "ORVO_T_F=\"line\\nbreak\"\n"
                           "not a line\n"
                           "ORVO_T_AFTER=never\n");
    load_dotenv_file(file);
    struct Want {
        const char* name;
        const char* value;
    };
    const Want wants[] = {{"ORVO_T_A", "plain"},           {"ORVO_T_B", "single $ORVO_T_A"},
                          {"ORVO_T_C", "double plain and plain"}, {"ORVO_T_D", "exported"},
                          {"ORVO_T_SET", "from-environment"}, {"ORVO_T_E", ""},
                          {"ORVO_T_F", "line\nbreak"}};
    for (const auto& w : wants) {
        const char* v = std::getenv(w.name);
        // The null check must stop the test before the string comparison. It also separates a
        // variable set to an empty value, as ORVO_T_E must be, from one that was never set.
        ASSERT_NE(v, nullptr) << w.name;
        EXPECT_STREQ(v, w.value) << w.name;
    }
    // This assignment is well formed but stands after the line that does not parse. Reading ends
    // at the bad line, while the values set before it stay.
    EXPECT_EQ(std::getenv("ORVO_T_AFTER"), nullptr);
}

TEST_F(DotenvFile, NearestTrustworthyFileUpwards) {
    auto deep = dir_.path() / "a" / "b" / "c";
    fs::create_directories(deep);
    // No folder from c up to the temporary root holds a .env yet, so the result is empty rather
    // than a path that does not exist.
    EXPECT_EQ(find_dotenv(deep), std::nullopt);
    auto top = dir_.write(".env", "X=1\n");
    EXPECT_EQ(find_dotenv(deep), top);
    // With files at both a/.env and the root, the one fewer levels above the starting folder wins.
    auto mid = dir_.write("a/.env", "X=2\n");
    EXPECT_EQ(find_dotenv(deep), mid);
    ::chmod(mid.c_str(), 0620);
    EXPECT_EQ(find_dotenv(deep), top) << "a group-writable file is passed over";
    // This folder is nearer than both files. a/.env is still group-writable from the step above,
    // so the search has to pass over two candidates before it reaches the top one.
    fs::create_directories(dir_.path() / "a" / "b" / ".env");
    EXPECT_EQ(find_dotenv(deep), top) << "a folder named .env is not a file";
}

TEST(LogFilter, Validity) {
    struct Case {
        const char* text;
        bool valid;
    };
    // A filter is a comma-separated list of bare levels or target=level pairs, with blanks around
    // a piece allowed. One bad piece spoils the whole list: "info,bogus" is refused although
    // "info" alone is valid.
    const Case cases[] = {
        {"info", true},          {"debug", true},        {"warn,orvo_db=debug", true},
        {"orvo_server::scheduler=trace", true}, {" error , orvo=info ", true},
        {"", false},             {",", false},           {"verbose", false},
        {"orvo_db=loud", false}, {"=debug", false},     {"info,bogus", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_log_filter(c.text), c.valid) << c.text;
    ::setenv(kLogFilterVar, "nonsense", 1);
    // An invalid value is replaced as a whole by the default, the same result as for an unset
    // variable below. A valid value comes back unchanged.
    EXPECT_EQ(log_filter_from_env(), "info");
    ::setenv(kLogFilterVar, "warn,orvo=debug", 1);
    EXPECT_EQ(log_filter_from_env(), "warn,orvo=debug");
    ::unsetenv(kLogFilterVar);
    EXPECT_EQ(log_filter_from_env(), "info");
}

// Answers every connection with one canned text, then closes.
class CannedServer {
public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back. The
    // thread starts last because it uses the listening socket and the answer.
    explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                // A failed accept ends the loop. The flag covers a client that connects just as
                // the server is being stopped: its socket is closed without an answer.
                if (c < 0 || stop_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                // The request is read before answering because closing a socket with unread input
                // can reset the connection and lose the answer. MSG_NOSIGNAL keeps a client that
                // has already left from killing the test process with SIGPIPE.
                char buf[2048];
                (void)::recv(c, buf, sizeof buf, 0);
                (void)::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~CannedServer() {
        // The order matters. The flag is set first, shutdown then wakes the blocked accept, and
        // the descriptor is closed only after the join, so the thread can never use a number that
        // has been given out again.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    std::string answer_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Content-Length is computed from the body, so a reader can tell where the answer ends without
// waiting for the close.
std::string http(const char* status, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(HealthProbe, AcceptsOnlyAnOrvoAnswer) {
    struct Case {
        std::string answer;
        std::optional<std::string> version;
    };
    // An answer counts only with HTTP status 200, "status" equal to "ok" and a "version" that is a
    // string. Key order does not matter. The last two rows are a peer that does not speak HTTP and
    // one that closes without sending anything.
    const Case cases[] = {
        {http("200 OK", R"({"status":"ok","version":"0.12.14"})"), "0.12.14"},
        {http("200 OK", R"({"version":"9.9.9","status":"ok"})"), "9.9.9"},
        {http("200 OK", R"({"status":"ok"})"), std::nullopt},
        {http("200 OK", R"({"status":"fine","version":"0.12.14"})"), std::nullopt},
        {http("200 OK", R"({"status":"ok","version":12})"), std::nullopt},
        {http("404 Not Found", R"({"status":"ok","version":"0.12.14"})"), std::nullopt},
        {http("200 OK", "<html>hello</html>"), std::nullopt},
        {"SSH-2.0-OpenSSH_9.2\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case gets its own server and port, and the destructor stops it before the next case
        // starts.
        CannedServer server(c.answer);
        auto got = probe_health("127.0.0.1", server.port(), std::chrono::seconds(5));
        EXPECT_EQ(got.has_value(), c.version.has_value()) << c.answer;
        // Both sides are checked before they are dereferenced, because the expectation above
        // reports a mismatch without ending the test.
        if (got && c.version) {
            EXPECT_EQ(got->version, *c.version);
        }
    }
}

TEST(HealthProbe, SilentListenerAndClosedPortGiveNothing) {
    // This socket listens but never accepts. The kernel still completes the connection from the
    // backlog, so connecting succeeds and only the probe's 300 ms limit can end the wait for an
    // answer.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::uint16_t port = ntohs(a.sin_port);
    EXPECT_FALSE(probe_health("127.0.0.1", port, std::chrono::milliseconds(300)));
    ::close(fd);
    // A port no one listens on (and no other test can take meanwhile).
    orvo::test::ClosedPort closed;
    EXPECT_FALSE(probe_health("127.0.0.1", closed.port(), std::chrono::milliseconds(300)));
}

TEST(HealthProbe, ReadinessWaitGivesUpAfterItsAttempts) {
    CannedServer foreign(http("200 OK", R"({"status":"ok","version":"0.0.1"})"));
    // Another version's server is not ours.
    EXPECT_FALSE(wait_for_server("127.0.0.1", foreign.port(), 3, std::chrono::milliseconds(10)));
    // The version has to equal the program's own, so this text must change together with it.
    CannedServer ours(http("200 OK", R"({"status":"ok","version":"0.12.14"})"));
    EXPECT_TRUE(wait_for_server("127.0.0.1", ours.port(), 3, std::chrono::milliseconds(10)));
}

TEST(HealthProbe, ProbeHost) {
    EXPECT_EQ(probe_host("0.0.0.0"), "127.0.0.1");
    EXPECT_EQ(probe_host(""), "127.0.0.1");
    EXPECT_EQ(probe_host("localhost"), "127.0.0.1");
    EXPECT_EQ(probe_host("::"), "::1");
    EXPECT_EQ(probe_host("[::1]"), "::1");
    EXPECT_EQ(probe_host("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(probe_host("192.168.1.5"), "192.168.1.5");
}

}  // namespace
}  // namespace orvo::app
