// The model gateway's warm-up: one HEAD request to the address exactly as
// configured, nothing for the unconfigured placeholder, and nothing logged
// when nobody answers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "server/providers/gateway_warmup.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"

namespace orvo::server {
namespace {

TEST(GatewayWarmup, WhichAddressesAreWarmed) {
    struct Case {
        const char* url;
        bool wanted;
    };
    // The verdict hangs on the last label of the host, with letter case and a closing dot ignored:
    // "RAVIK.Example.INVALID." is refused, while "invalid.example.com" is wanted because its last
    // label is "com".
    for (const auto& c : std::initializer_list<Case>{
             {"", false},
             {"https://ravik.orvoai.invalid", false},
             {"https://RAVIK.Example.INVALID./v1", false},
             {"http://invalid/", false},
             {"https://ravik.example.com", true},
             {"https://invalid.example.com", true},
             {"http://127.0.0.1:9/", true},
         }) {
        EXPECT_EQ(gateway_warmup_wanted(c.url), c.wanted) << c.url;
    }
}

TEST(GatewayWarmup, OneHeadRequestToTheAddressAsConfigured) {
    test::FakeHttpServer gateway;
    // The answer is an error status, so the count of one below also covers that a 503 brings no
    // second try before stop().
    gateway.enqueue(test::ScriptedResponse::text(503, "down"));
    GatewayWarmup warmup(gateway.url("/gateway/base?x=1"));
    EXPECT_TRUE(warmup.started());
    // Waiting first keeps the result independent of what stop() does with a request that has not
    // gone out yet.
    ASSERT_TRUE(gateway.wait_for_requests(1));
    warmup.stop();
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].target, "/gateway/base?x=1");
}

TEST(GatewayWarmup, NothingListeningLeavesNoTrace) {
    // A port that was just free: nothing listens there.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zero-initialised, so sin_port is 0 and bind() picks a free port; getsockname() then reads
    // back which one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

    // Made before the warm-up and read after its scope has closed, so the capture spans the whole
    // attempt.
    test::LogCapture logs;
    {
        GatewayWarmup warmup(url);
        EXPECT_TRUE(warmup.started());
    }  // waits for the task
    EXPECT_EQ(logs.text().find("127.0.0.1"), std::string::npos);
}

TEST(GatewayWarmup, ThePlaceholderStartsNothing) {
    GatewayWarmup warmup("https://ravik.orvoai.invalid");
    EXPECT_FALSE(warmup.started());
}

}  // namespace
}  // namespace orvo::server
