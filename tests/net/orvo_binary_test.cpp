// The real program, started as a child process: it serves /health on the
// port it is given and exits cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/orvo_process.h"

namespace orvo {
namespace {

TEST(OrvoBinary, ServesHealthAndStopsOnSigterm) {
    test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;
    auto r = http.get(orvo.base_url() + "/health");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->headers.value_or("content-type").starts_with("application/json"));
    auto body = nlohmann::json::parse(r->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << r->body;
    EXPECT_EQ(body.value("status", ""), "ok") << r->body;

    auto status = orvo.stop();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status)) << orvo.output();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << orvo.output();
}

}  // namespace
}  // namespace orvo
