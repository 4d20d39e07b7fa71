// The real program, started as a child process: it serves /health on the
// port it is given and exits cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

#include "net/http_client.h"
#include "support/eventually.h"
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

std::string mapped_files(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// libcurl and the libraries it brings (TLS, Kerberos, LDAP, ...) come with
// the first outgoing request, not with the start: building the router and
// the start-up's own URL checks parse URLs without it.
TEST(OrvoBinary, AnIdleProgramMapsNoLibcurl) {
    test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    ASSERT_TRUE(test::eventually([&] { return orvo.output().find("Server is ready") != std::string::npos; }))
        << orvo.output();
    const std::string maps = mapped_files(orvo.pid());
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
    for (const char* lib : {"orvo-curl.so", "libcurl", "libgnutls", "libldap", "libgssapi"}) {
        EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " is mapped";
    }
    ASSERT_TRUE(orvo.stop().has_value());
}

}  // namespace
}  // namespace orvo
