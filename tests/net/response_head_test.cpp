// The response head the server writes in one buffer against the bytes Beast
// writes for the message built from the same response, for a table of
// statuses, versions, keep-alive choices and header fields.
#include <gtest/gtest.h>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sstream>
#include <string>

#include "net/response_head.h"

namespace {

using namespace orvo::net;
using orvo::net::detail::append_response_head;
namespace http = boost::beast::http;

// Statuses sent with neither body nor length. Integer division catches the whole 1xx range: 101 /
// 100 is 1.
bool no_body(int status) { return status / 100 == 1 || status == 204 || status == 304; }

// The message as the server built it with Beast: the fields copied in order
// (length and transfer coding dropped, "Connection: close" read), then the
// keep-alive choice, then the length.
std::string beast_bytes(const Response& resp, unsigned version, bool keep, bool head) {
    http::response<http::string_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(resp.status));
    for (const auto& [name, value] : resp.headers) {
        // The length is worked out from the body further down, so the 999 in one of the cases must
        // not reach the message.
        if (iequals(name, "content-length") || iequals(name, "transfer-encoding")) continue;
        if (iequals(name, "connection")) {
            if (iequals(value, "close")) keep = false;
            continue;
        }
        // insert() keeps fields of the same name side by side where set() would replace the
        // earlier one, so both cookies survive.
        res.insert(name, value);
    }
    // Comes after the loop because a "close" field may have cleared keep. Beast writes a
    // Connection field only where the choice differs from the version's default: "close" for 1.1,
    // "keep-alive" for 1.0.
    res.keep_alive(keep);
    if (no_body(resp.status)) {
    } else if (head) {
        // A HEAD answer announces the size of the body it leaves out.
        res.content_length(resp.body.size());
    } else {
        res.body() = resp.body;
        // Derives Content-Length from the body, so the body has to be assigned first.
        res.prepare_payload();
    }
    std::ostringstream os;
    os << res;
    return os.str();
}

std::string our_bytes(const Response& resp, unsigned version, bool keep, bool head, bool& kept) {
    std::string out;
    std::optional<std::size_t> length;
    // An unset length means no Content-Length at all, which differs from an empty body with its
    // length of 0.
    if (!no_body(resp.status)) length = resp.body.size();
    append_response_head(out, resp, version, keep, length);
    // append_response_head() can change keep, so the value after the call is the server's decision
    // on the connection.
    kept = keep;
    if (length && !head) out += resp.body;
    return out;
}

Response with(int status, Headers headers, std::string body) {
    Response r;
    r.status = status;
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

// Sixteen responses, each in two versions, with two keep-alive choices, as GET and as HEAD, give
// 128 byte-for-byte comparisons.
TEST(ResponseHead, SameBytesAsBeast) {
    const Response cases[] = {
        Response::json(200, R"({"status":"ok","version":"0.0.0"})"),
        Response::text(404, "Not Found"),
        with(200, {}, ""),
        with(204, {{"X-A", "1"}}, ""),
        with(304, {{"ETag", "\"abc\""}}, "ignored"),
        with(101, {{"Upgrade", "websocket"}}, ""),
        with(418, {{"Content-Type", "text/plain"}}, "teapot"),
        with(599, {{"Content-Type", "text/plain"}}, "unknown status"),
        with(299, {}, "no standard reason"),
        with(200, {{"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}, {"X-Odd-Case", "v"}}, "two cookies"),
        with(200, {{"X-Spaced", "  padded value \t"}, {"X-Empty", ""}, {"X-Blank", "   "}}, "trimmed"),
        with(200, {{"Content-Length", "999"}, {"Transfer-Encoding", "chunked"}}, "given length dropped"),
        with(200, {{"Connection", "close"}, {"X-After", "1"}}, "asks to close"),
        with(200, {{"connection", "Keep-Alive"}}, "other connection value"),
        with(500, {{"Permissions-Policy", "camera=(self), usb=()"}, {"X-Frame-Options", "DENY"}}, "oops"),
        with(200, {}, std::string(70'000, 'x')),
    };
    for (const auto& resp : cases) {
        for (unsigned version : {10u, 11u}) {
            for (bool keep : {true, false}) {
                for (bool head : {false, true}) {
                    bool kept = false;
                    auto ours = our_bytes(resp, version, keep, head, kept);
                    auto theirs = beast_bytes(resp, version, keep, head);
                    EXPECT_EQ(ours, theirs) << "status " << resp.status << " version " << version << " keep " << keep
                                            << " head " << head;
                    bool asks_close = resp.headers.get("connection") &&
                                      iequals(*resp.headers.get("connection"), "close");
                    // A "close" field can only turn keep-alive off; the "Keep-Alive" case shows
                    // that another value does not turn it on when keep is false.
                    EXPECT_EQ(kept, keep && !asks_close) << "status " << resp.status;
                }
            }
        }
    }
}

TEST(ResponseHead, AppendsToWhatIsThere) {
    std::string out = "prefix";
    bool keep = true;
    // The head announces length 1 but the "x" itself is not appended, so the output stops at the
    // blank line. Version 11 with keep set needs no Connection field.
    append_response_head(out, Response::text(200, "x"), 11, keep, std::size_t{1});
    EXPECT_EQ(out, "prefixHTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 1\r\n\r\n");
    EXPECT_TRUE(keep);
}

}  // namespace
