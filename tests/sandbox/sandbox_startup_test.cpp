// The real program's start-up: the process sandbox and its two filtering
// proxies, as a user's machine sees them.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "sandbox/proxy_heads.h"
#include "socket_helpers.h"
#include "support/eventually.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"

namespace sandbox = orvo::sandbox;
using orvo::sandbox_test::connect_tcp;
using orvo::sandbox_test::proxy_exchange;

namespace {

// Gives the digits that follow `text` as a port, or 0 when nothing matches. `text` goes into the
// pattern unescaped, so it must hold no regex metacharacters: with "[SandboxDebug]" in front, the
// brackets would be read as a character class.
std::uint16_t port_after(const std::string& output, const std::string& text) {
    std::smatch m;
    if (!std::regex_search(output, m, std::regex(text + "([0-9]+)"))) return 0;
    return static_cast<std::uint16_t>(std::stoi(m[1].str()));
}

// Takes ints so that a list can mix values above 127 with character literals; the cast turns 187
// into the byte 0xBB. Zero bytes are kept, where a string built from a plain literal would end at
// the first one.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int x : b) s.push_back(static_cast<char>(x));
    return s;
}

TEST(SandboxStartup, StartsBothProxiesOnLoopback) {
    orvo::test::OrvoProcess orvo({{{"ORVO_DEBUG", "1"}}, std::chrono::seconds(30)});
    ASSERT_TRUE(orvo.running()) << orvo.error();
    // The sandbox starts in the background: /health answers before it.
    ASSERT_TRUE(orvo::test::eventually([&] {
        return orvo.output().find("sandbox runtime initialized") != std::string::npos;
    })) << orvo.output();
    // One copy serves all the searches below, so the offsets compared belong to the same text even
    // if the process goes on writing.
    const std::string out = orvo.output();
    const auto http_at = out.find("[SandboxDebug] HTTP proxy listening on localhost:");
    const auto socks_at = out.find("[SandboxDebug] SOCKS proxy listening on localhost:");
    const auto done_at = out.find("[SandboxDebug] Network infrastructure initialized\n");
    ASSERT_NE(http_at, std::string::npos) << out;
    ASSERT_NE(socks_at, std::string::npos) << out;
    ASSERT_NE(done_at, std::string::npos) << out;
    // Position in the log stands for order in time: HTTP first, then SOCKS, then the line that
    // closes the network set-up.
    EXPECT_LT(http_at, socks_at);
    EXPECT_LT(socks_at, done_at);
    EXPECT_NE(out.find("sandbox runtime initialized"), std::string::npos) << out;
    EXPECT_EQ(out.find("Started macOS sandbox log monitor"), std::string::npos);

    const auto http = port_after(out, "HTTP proxy listening on localhost:");
    const auto socks = port_after(out, "SOCKS proxy listening on localhost:");
    ASSERT_NE(http, 0);
    ASSERT_NE(socks, 0);
    EXPECT_NE(http, socks);
    // Bound to 127.0.0.1 only: another loopback address finds nothing.
    for (auto port : {http, socks}) {
        int fd = connect_tcp("127.0.0.2", port);
        EXPECT_LT(fd, 0) << port;
        if (fd >= 0) ::close(fd);
    }
    // The start-up lists are empty: everything is refused.
    EXPECT_EQ(proxy_exchange(http, "CONNECT example.com:443 HTTP/1.1\r\n\r\n"), sandbox::kHttpBlocked);
    // A plain request with an absolute URL takes no tunnel, yet must get the same refusal as
    // CONNECT.
    EXPECT_EQ(proxy_exchange(http, "GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n"),
              sandbox::kHttpBlocked);
    EXPECT_EQ(proxy_exchange(http, "\x01\x02garbage"), sandbox::kHttpBadRequest);
    // The SOCKS5 greeting and the request go out in one write, so the proxy must keep the bytes
    // that follow the greeting. The port is 1 * 256 + 187 = 443. The reply accepts "no
    // authentication" (5, 0), then refuses with code 2, not allowed by the rules.
    EXPECT_EQ(proxy_exchange(socks, bytes({5,   1,   0,   5,   1,   0,   3,   11,  'e', 'x', 'a',
                                           'm', 'p', 'l', 'e', '.', 'c', 'o', 'm', 1,   187})),
              bytes({5, 0, 5, 2, 0, 1, 0, 0, 0, 0, 0, 0}));
    // Command 2 is BIND, which gets code 7, command not supported, instead of the rule refusal.
    EXPECT_EQ(proxy_exchange(socks, bytes({5, 1, 0, 5, 2, 0, 1, 1, 2, 3, 4, 0, 80})),
              bytes({5, 0, 5, 7, 0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST(SandboxStartup, AMissingDependencyGivesOneWarningAndNoListener) {
    const std::string cause = "sandbox dependency not available: bubblewrap (bwrap) not found";
    // The program adds the login shell's PATH to its own, and a login shell
    // reads the system profile, which names /usr/bin again: this home's
    // profiles put the empty PATH back after it.
    orvo::test::TempDir home;
    // As a login shell, bash reads .bash_profile and then skips .profile, while other Bourne-style
    // shells read .profile, so both are written.
    home.write(".bash_profile", "PATH=/nonexistent\n");
    home.write(".profile", "PATH=/nonexistent\n");
    struct Case {
        std::map<std::string, std::string> env;
        std::string warning;
    };
    // The cases differ only in ORVO_ALLOW_UNSANDBOXED_SCRIPTS, which changes the warning from
    // "refused" to "run unsandboxed"; the cause stays the same.
    const Case cases[] = {
        {{{"ORVO_DEBUG", "1"}, {"PATH", "/nonexistent"}, {"HOME", home.path().string()}},
         "sandbox init failed, scripts will be refused: " + cause},
        {{{"ORVO_DEBUG", "1"},
          {"PATH", "/nonexistent"},
          {"HOME", home.path().string()},
          {"ORVO_ALLOW_UNSANDBOXED_SCRIPTS", "true"}},
         "sandbox init failed, scripts will run unsandboxed: " + cause},
    };
    for (const auto& c : cases) {
        orvo::test::OrvoProcess orvo({c.env, std::chrono::seconds(30)});
        ASSERT_TRUE(orvo.running()) << orvo.error();
        // Waits for the part both warnings share, so a wrong ending fails at the check below
        // instead of running out the wait.
        ASSERT_TRUE(orvo::test::eventually([&] {
            return orvo.output().find("sandbox init failed") != std::string::npos;
        })) << orvo.output();
        const std::string out = orvo.output();
        const auto at = out.find(c.warning);
        ASSERT_NE(at, std::string::npos) << out;
        // Starting one past the match skips the warning already found, so a hit here would be a
        // second one.
        EXPECT_EQ(out.find("sandbox init failed", at + 1), std::string::npos);
        // The HTTP and SOCKS lines both contain this text, so one search rules out both listeners.
        EXPECT_EQ(out.find("proxy listening"), std::string::npos) << out;
        EXPECT_EQ(out.find("sandbox runtime initialized"), std::string::npos);
    }
}

}  // namespace
