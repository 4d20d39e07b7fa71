// Asks of the real program that no input can make a server fault: a name
// that cannot be a file name is 400, an unknown id 404, a code no code can
// be 400, each with its own text, and none of them leaves anything behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/orvo_process.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts the program once, sends it a row of requests it must refuse and compares the status and
// exact error text of each reply. The cases share one process, so a request that brought it down
// would fail the later ones too. The last check looks at the skills directory on disk.
TEST(InputRefusalProgram, NamesIdsAndCodesFromOutsideAreTheCallersFault) {
    orvo::test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    net::HttpClient http;
    const auto url = [&](const std::string& path) { return orvo.base_url() + "/api/v1" + path; };
    struct Case {
        const char* what;
        net::HttpRequest request;
        int status;
        std::string error;
    };
    std::vector<Case> cases;
    // Common file systems stop at 255 bytes for one name, far below the lengths in this case and
    // the next.
    cases.push_back({"a skill name of a million letters",
                     net::HttpRequest::post_json(url("/skills"),
                                                 json{{"name", std::string(1'000'000, 'A')}, {"content", "x"}}.dump()),
                     400, "validation error: invalid skill name"});
    cases.push_back({"an upload named with 5,000 letters",
                     net::HttpRequest::post_multipart(
                         url("/files/upload"), {{.name = "file", .data = "hello", .filename = std::string(5000, 'n') + ".txt",
                                                 .content_type = "text/plain"}}),
                     400, "validation error: invalid file name"});
    cases.push_back({"an unknown workflow run", net::HttpRequest::post_json(url("/workflows/nosuch/run"), "{}"), 404,
                     "workflow not found: nosuch"});
    cases.push_back({"an unknown plugin removed", net::HttpRequest::del(url("/plugins/nosuch")), 404,
                     "plugin 'nosuch' not found"});
    cases.push_back({"a connect code of a megabyte",
                     net::HttpRequest::post_json(url("/orvoai/connect"), json{{"code", std::string(1 << 20, 'C')}}.dump()),
                     400, "validation error: invalid connect code"});
    // dump() writes the line break as an escape, so the body is valid JSON and the refusal
    // concerns the decoded code, not the syntax.
    cases.push_back({"a connect code with a line break",
                     net::HttpRequest::post_json(url("/orvoai/connect"), json{{"code", "ORVO-AB12\nCD34"}}.dump()), 400,
                     "validation error: invalid connect code"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The request is moved out of its case, so each can be sent once.
        auto r = http.send(std::move(c.request));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body.substr(0, 300);
        EXPECT_EQ(json::parse(r->body, nullptr, false).value("error", ""), c.error);
    }
    // A directory that doesn't exist sets ec and makes is_empty return false, so the check passes
    // when skills is missing as well as when it is empty.
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(orvo.home() / "user" / "skills", ec) || ec);
}

}  // namespace
}  // namespace orvo::server::test
