#include "sandbox/network_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>

#include "support/env_guard.h"

namespace sandbox = orvo::sandbox;

namespace {

sandbox::NetworkFilter filter_of(std::vector<std::string> allowed, std::vector<std::string> denied,
                                 std::shared_ptr<const sandbox::SandboxAskCallback> ask = nullptr) {
    sandbox::SandboxConfig c;
    c.allowed_domains = std::move(allowed);
    c.denied_domains = std::move(denied);
    return sandbox::NetworkFilter(sandbox::make_shared_config(std::move(c)), std::move(ask));
}

std::string decide(const sandbox::NetworkFilter& f, const std::string& host, std::uint16_t port, bool& allowed) {
    orvo::test::EnvGuard env;
    env.set("ORVO_DEBUG", "1");
    testing::internal::CaptureStderr();
    allowed = f(host, port);
    return testing::internal::GetCapturedStderr();
}

TEST(NetworkFilter, AppliesDeniedThenAllowedRules) {
    struct Case {
        std::vector<std::string> allowed, denied;
        std::string host;
        bool allow;
        std::string line;
    };
    const Case cases[] = {
        {{}, {}, "example.com", false, "[SandboxDebug] No matching config rule, denying: example.com\n"},
        {{"example.com"}, {"example.com"}, "example.com", false, "[SandboxDebug] Denied by config rule: example.com\n"},
        {{"*.example.com"}, {}, "API.Example.COM", true, "[SandboxDebug] Allowed by config rule: API.Example.COM\n"},
        {{"*.example.com"}, {}, "example.com", false, "[SandboxDebug] No matching config rule, denying: example.com\n"},
        {{"*"}, {}, "example.com", false, "[SandboxDebug] No matching config rule, denying: example.com\n"},
    };
    for (const auto& c : cases) {
        bool allowed = !c.allow;
        EXPECT_EQ(decide(filter_of(c.allowed, c.denied), c.host, 443, allowed), c.line) << c.host;
        EXPECT_EQ(allowed, c.allow) << c.host;
    }
}

TEST(NetworkFilter, AsksTheHookEveryTime) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto ask = std::make_shared<const sandbox::SandboxAskCallback>([calls](const sandbox::NetworkRequest& r) {
        ++*calls;
        return r.host == "yes.test" && r.port == 8080;
    });
    auto f = filter_of({}, {}, ask);
    bool allowed = false;
    EXPECT_EQ(
        decide(f, "no.test", 80, allowed),
        "[SandboxDebug] No matching config rule, asking user: no.test:80\n[SandboxDebug] User denied: no.test:80\n");
    EXPECT_FALSE(allowed);
    decide(f, "no.test", 80, allowed);
    EXPECT_EQ(*calls, 2);
    EXPECT_EQ(decide(f, "yes.test", 8080, allowed),
              "[SandboxDebug] No matching config rule, asking user: yes.test:8080\n[SandboxDebug] User allowed: "
              "yes.test:8080\n");
    EXPECT_TRUE(allowed);
}

TEST(NetworkFilter, RestrictedAddresses) {
    struct Case {
        const char* ip;
        bool restricted;
    };
    const Case cases[] = {
        {"127.0.0.1", true},        {"10.1.2.3", true},    {"172.16.0.1", true}, {"172.32.0.1", false},
        {"192.168.1.1", true},      {"169.254.1.1", true}, {"100.64.0.1", true}, {"0.0.0.0", true},
        {"8.8.8.8", false},         {"::1", true},         {"fe80::1", true},    {"fd00::1", true},
        {"::ffff:127.0.0.1", true}, {"2001:db8::1", false}};
    for (const auto& c : cases) {
        sockaddr_storage ss{};
        if (inet_pton(AF_INET, c.ip, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
            ss.ss_family = AF_INET;
        } else {
            ASSERT_EQ(inet_pton(AF_INET6, c.ip, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr), 1) << c.ip;
            ss.ss_family = AF_INET6;
        }
        EXPECT_EQ(sandbox::is_restricted_address(reinterpret_cast<sockaddr*>(&ss)), c.restricted) << c.ip;
    }
    EXPECT_TRUE(filter_of({"127.0.0.2"}, {}).names_address("127.0.0.2"));
    EXPECT_FALSE(filter_of({"127.0.0.2"}, {"127.0.0.2"}).names_address("127.0.0.2"));
    EXPECT_FALSE(filter_of({"*.local"}, {}).names_address("127.0.0.1"));
}

}  // namespace
