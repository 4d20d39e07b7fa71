// One DevTools connection over a real pair of pipes, with a thread in the
// browser's place: the caller learns why a command got no result from the
// error's kind, so a browser whose own message reads "timed out" is not
// taken for a command that ran out of time.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "browser/cdp_connection.h"
#include "browser/cdp_transport.h"
#include "core/process.h"

namespace orvo::browser {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A browser that answers "Works" with a result, "Fails" with its own error
// "timed out", "Slow" never, and ends the connection on "Quit".
class PipeBrowser {
public:
    PipeBrowser() {
        int to[2];
        int from[2];
        EXPECT_EQ(::pipe2(to, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(from, O_CLOEXEC), 0);
        conn_ = std::make_unique<CdpConnection>(pipe_transport(core::OwnedFd(to[1]), core::OwnedFd(from[0])));
        in_ = to[0];
        out_ = from[1];
        thread_ = std::thread([this] { serve(); });
    }
    ~PipeBrowser() {
        conn_.reset();
        thread_.join();
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
    }
    CdpConnection& conn() { return *conn_; }

private:
    void answer(const json& message) {
        std::string text = message.dump();
        text.push_back('\0');
        EXPECT_EQ(::write(out_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void serve() {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(in_, chunk, sizeof chunk);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (auto end = buffer.find('\0'); end != std::string::npos; end = buffer.find('\0')) {
                const json command = json::parse(buffer.substr(0, end));
                buffer.erase(0, end + 1);
                const auto id = command["id"].get<std::uint64_t>();
                const auto method = command["method"].get<std::string>();
                if (method == "Works") answer({{"id", id}, {"result", {{"ok", true}}}});
                if (method == "Fails") answer({{"id", id}, {"error", {{"code", -32000}, {"message", "timed out"}}}});
                if (method == "Quit") {
                    ::close(out_);
                    out_ = -1;
                }
            }
        }
    }

    std::unique_ptr<CdpConnection> conn_;
    int in_ = -1;
    int out_ = -1;
    std::thread thread_;
};

TEST(CdpConnection, EachFailureSaysItsKind) {
    PipeBrowser browser;
    using Kind = CdpCallError::Kind;

    auto works = browser.conn().call("Works", json::object(), "", 5s);
    ASSERT_TRUE(works) << works.error().message;
    EXPECT_EQ((**works)["ok"], true);

    auto slow = browser.conn().call("Slow", json::object(), "", 50ms);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind, Kind::TimedOut);
    EXPECT_EQ(slow.error().message, "timed out");

    // The same words from the browser are the browser's error.
    auto fails = browser.conn().call("Fails", json::object(), "", 5s);
    ASSERT_FALSE(fails);
    EXPECT_EQ(fails.error().kind, Kind::Browser);
    EXPECT_EQ(fails.error().message, "timed out");

    auto quit = browser.conn().call("Quit", json::object(), "", 5s);
    ASSERT_FALSE(quit);
    EXPECT_EQ(quit.error().kind, Kind::Closed);
    EXPECT_EQ(quit.error().message, "connection closed");
    auto after = browser.conn().call("Works", json::object(), "", 5s);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, Kind::Closed);
}

}  // namespace
}  // namespace orvo::browser
