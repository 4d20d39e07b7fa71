// HttpClient against the scripted fake server: bodies, streaming line by
// line over arbitrary splits, redirects, keep-alive, errors, time-outs and
// cancellation.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "net/http_client.h"
#include "net/http_server.h"
#include "support/fake_http_server.h"
#include "support/orvo_process.h"

namespace orvo::net {
namespace {

using test::FakeHttpServer;
using test::ScriptedChunk;
using test::ScriptedResponse;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Works out the expected lines from a whole body, independently of how the client puts split
// chunks together. A line break at the very end adds no empty line, and a last piece without one
// is kept.
std::vector<std::string> split_lines(std::string_view body) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < body.size()) {
        auto nl = body.find('\n', start);
        if (nl == std::string_view::npos) {
            out.emplace_back(body.substr(start));
            break;
        }
        auto line = body.substr(start, nl - start);
        // Only one carriage return directly before the line break is removed.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.emplace_back(line);
        start = nl + 1;
    }
    return out;
}

// Collects the lines of one streamed answer, or gives back the error. It also checks that lines
// handed to the callback are not kept a second time in the body.
std::expected<std::vector<std::string>, HttpError> stream(const HttpClient& http, const HttpRequest& req) {
    std::vector<std::string> lines;
    auto r = http.stream_lines(req, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    if (!r) return std::unexpected(r.error());
    EXPECT_TRUE(r->body.empty());
    return lines;
}

TEST(HttpClient, StreamKeepsAUtf8CharacterSplitAcrossChunksWhole) {
    const std::string body = "data: h\xC3\xA9llo\n\ndata: \xE2\x82\xAC end\n\n";
    const auto e_acute = body.find('\xC3');
    const auto euro = body.find('\xE2');
    FakeHttpServer fake;
    // One cut falls inside the two bytes of the first character, and two fall inside the three
    // bytes of the other, so no chunk holds either of them whole.
    fake.enqueue(ScriptedResponse::split_at(body, {e_acute + 1, euro + 1, euro + 2}));
    fake.enqueue(ScriptedResponse::every_byte(body));
    HttpClient http;
    // One client takes both answers in turn: the chosen cuts first, then a chunk for each byte.
    for (int i = 0; i < 2; ++i) {
        auto lines = stream(http, HttpRequest::get(fake.url("/sse")));
        ASSERT_TRUE(lines) << lines.error().message;
        EXPECT_EQ(*lines, (std::vector<std::string>{"data: h\xC3\xA9llo", "", "data: \xE2\x82\xAC end", ""}));
    }
}

// Shaped like a vendor's event stream.
const std::string kVendorStream =
    "event: message_start\n"
    "data: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_01\",\"role\":\"assistant\"}}\n"
    "\n"
    ": keep-alive comment\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"\xE3\x81\x93\xE3\x82\x93\"}}\n"
    "\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"\xF0\x9F\x98\x80 ok\"}}\n"
    "\n"
    "event: message_stop\n"
    "data: {\"type\":\"message_stop\"}\n"
    "\n";

// The same stream is sent with both kinds of line ending, one byte at a time. In the second form
// the carriage return and the line feed therefore arrive in different chunks and must still count
// as one break.
TEST(HttpClient, ReplaysAVendorStreamSplitAtEveryByte) {
    std::string crlf;
    for (char c : kVendorStream) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    for (const auto& body : {kVendorStream, crlf}) {
        FakeHttpServer fake;
        fake.enqueue(ScriptedResponse::every_byte(body));
        HttpClient http;
        auto lines = stream(http, HttpRequest::post_json(fake.url("/v1/messages"), R"({"stream":true})"));
        ASSERT_TRUE(lines) << lines.error().message;
        // The expected lines come from the plain form both times, so no carriage return may be
        // left over.
        EXPECT_EQ(*lines, split_lines(kVendorStream));
    }
}

TEST(HttpClient, StreamGivesALastLineWithoutNewlineAndStopsOnRequest) {
    FakeHttpServer fake;
    // The first line with its break takes eight bytes, so the cut at 9 leaves a lone brace at the
    // start of the second. That line has no break and is handed over when the body ends.
    fake.enqueue(ScriptedResponse::split_at("{\"a\":1}\n{\"b\":2}", {3, 9}, "application/x-ndjson"));
    ScriptedResponse endless = ScriptedResponse::split_at("one\ntwo\nthree\n", {4, 8});
    // Due 30 seconds later, this chunk would hold up a client that reads on after being told to
    // stop.
    endless.chunks.push_back({"never\n", 30s});
    fake.enqueue(endless);
    HttpClient http;
    auto lines = stream(http, HttpRequest::get(fake.url("/ndjson")));
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));

    std::vector<std::string> got;
    auto start = Clock::now();
    auto r = http.stream_lines(HttpRequest::get(fake.url("/endless")), [&](std::string_view l) {
        got.emplace_back(l);
        // False after the second line asks the client to stop.
        return got.size() < 2;
    });
    // Stopping from the callback is a success, not an error.
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
    // Below the 30 seconds of the last chunk, so the client did not wait for it.
    EXPECT_LT(Clock::now() - start, 20s);
}

// A caller needs the error text in one piece. With a status of 429 the body stays in the response,
// line break included, and the line callback is not called.
TEST(HttpClient, AnErrorStatusKeepsItsBodyInsteadOfStreaming) {
    FakeHttpServer fake;
    fake.enqueue(ScriptedResponse::text(429, "{\"error\":\"rate limited\"}\n", "application/json"));
    HttpClient http;
    int lines = 0;
    auto r = http.stream_lines(HttpRequest::get(fake.url("/sse")), [&](std::string_view) {
        ++lines;
        return true;
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 429);
    EXPECT_EQ(r->reason, "Too Many Requests");
    EXPECT_EQ(r->body, "{\"error\":\"rate limited\"}\n");
    EXPECT_EQ(lines, 0);
}

TEST(HttpClient, ChunksOfABinaryBodyArriveUnchangedAndStopOnRequest) {
    // The length of 7 is given because the text holds a zero byte, at which a plain C string would
    // end. The long run of 0xFF is not valid UTF-8, so any conversion to text would show.
    const std::string body = std::string("a\r\nb\0c\n", 7) + std::string(70000, '\xFF');
    FakeHttpServer fake;
    // The cuts separate the line break from what surrounds it; chunks must pass without the
    // trimming that lines get.
    fake.enqueue(ScriptedResponse::split_at(body, {1, 3, 5, 40000}, "application/octet-stream"));
    fake.enqueue(ScriptedResponse::split_at(body, {1, 3, 5, 40000}, "application/octet-stream"));
    fake.enqueue(ScriptedResponse::text(404, "gone"));
    HttpClient http;
    std::string got;
    std::string type;
    auto r = http.stream_chunks(
        HttpRequest::get(fake.url("/bin")),
        [&](std::string_view chunk) {
            got.append(chunk);
            return true;
        },
        [&](const HttpResponse& head) { type = head.headers.value_or("content-type"); });
    ASSERT_TRUE(r);
    EXPECT_EQ(got, body);
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(type, "application/octet-stream");
    std::size_t pieces = 0;
    // The count is 1 at the first chunk, so the callback returns false at once and no second piece
    // may follow.
    auto stopped = http.stream_chunks(HttpRequest::get(fake.url("/bin")), [&](std::string_view) { return ++pieces < 1; });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(pieces, 1u);
    // As with lines, the body of an error status is returned and not streamed.
    auto missing = http.stream_chunks(HttpRequest::get(fake.url("/bin")), [&](std::string_view) { return true; });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "gone");
}

// Head and lines go into one list, so the list shows their order as well as their content.
TEST(HttpClient, HeadCallbackSeesAStreamedAnswersHeadBeforeItsFirstLine) {
    FakeHttpServer fake;
    auto streamed = ScriptedResponse::every_byte("data: one\n\ndata: two\n\n");
    streamed.headers.set("x-ratelimit-remaining-requests", "99");
    fake.enqueue(std::move(streamed));
    fake.enqueue(ScriptedResponse::text(500, "boom\n"));
    HttpClient http;
    std::vector<std::string> seen;
    auto on_head = [&](const net::HttpResponse& head) {
        seen.push_back("head " + std::to_string(head.status) + " " +
                       std::string(head.headers.get("x-ratelimit-remaining-requests").value_or("-")));
    };
    auto on_line = [&](std::string_view line) {
        seen.emplace_back(line);
        return true;
    };
    ASSERT_TRUE(http.stream_lines(HttpRequest::get(fake.url("/sse")), on_line, on_head));
    EXPECT_EQ(seen, (std::vector<std::string>{"head 200 99", "data: one", "", "data: two", ""}));
    // Cleared so that the check after the 500 covers that answer alone.
    seen.clear();
    auto r = http.stream_lines(HttpRequest::get(fake.url("/sse")), on_line, on_head);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_TRUE(seen.empty());  // only a streamed (2xx) answer has its head reported
}

TEST(HttpClient, SendsMethodsBodiesAndHeaders) {
    FakeHttpServer fake;
    // A handler instead of a queue, since each row gets the same answer.
    fake.set_handler([](const test::RecordedRequest&) {
        auto r = ScriptedResponse::text(200, "done");
        r.headers.set("X-Request-Id", "abc");
        return r;
    });
    HttpClient http;
    // The expected values stand beside each request. The form row shows the encoding: a space
    // becomes %20, & becomes %26, = becomes %3D and each byte of a character beyond ASCII gets its
    // own escape.
    struct Case {
        HttpRequest req;
        const char* method;
        const char* body;
        const char* content_type;
    } cases[] = {
        {HttpRequest::get(fake.url("/g?x=1")), "GET", "", ""},
        {HttpRequest::post_json(fake.url("/p"), R"({"a":1})"), "POST", R"({"a":1})", "application/json"},
        {HttpRequest::put_json(fake.url("/u"), R"({"b":2})"), "PUT", R"({"b":2})", "application/json"},
        {HttpRequest::patch_json(fake.url("/pa"), R"({"c":3})"), "PATCH", R"({"c":3})", "application/json"},
        {HttpRequest::del(fake.url("/d")), "DELETE", "", ""},
        {HttpRequest::post_form(fake.url("/f"), {{"a", "1"}, {"b", "x y&z=\xC3\xA9"}}), "POST",
         "a=1&b=x%20y%26z%3D%C3%A9", "application/x-www-form-urlencoded"},
    };
    // A reference that is not const, because the header is added to the request in the table
    // itself.
    for (auto& c : cases) {
        c.req.headers.set("Authorization", "Bearer secret");
        auto r = http.send(c.req);
        ASSERT_TRUE(r) << c.method << ": " << r.error().message;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "done");
        // Header names are looked up without regard to case, so both spellings find the value.
        EXPECT_EQ(r->headers.value_or("x-request-id"), "abc");
        EXPECT_EQ(r->headers.value_or("X-REQUEST-ID"), "abc");
    }
    auto seen = fake.requests();
    // Ends the test before the loop if a request is missing. The requests went out one after
    // another, so index i is the same row on both sides.
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].method, cases[i].method);
        EXPECT_EQ(seen[i].body, cases[i].body) << cases[i].method;
        // A header that is absent reads as empty, which is what the rows without a body expect.
        EXPECT_EQ(seen[i].headers.value_or("content-type"), cases[i].content_type) << cases[i].method;
        EXPECT_EQ(seen[i].headers.value_or("authorization"), "Bearer secret");
        // An Expect header would have the client hold the body back until the server agrees to
        // take it.
        EXPECT_FALSE(seen[i].headers.contains("expect"));
    }
    EXPECT_EQ(seen[0].target, "/g?x=1");
}

TEST(HttpClient, UploadsMultipartBodies) {
    FakeHttpServer fake;
    fake.enqueue(ScriptedResponse::text(200, "ok"));
    HttpClient http;
    // Seven bytes with a zero, an invalid UTF-8 byte and the characters a delimiter begins with.
    // They must arrive unchanged and must not end the part early.
    std::string binary("\x00\x01\xFF\r\n--", 7);
    auto r = http.send(HttpRequest::post_multipart(
        fake.url("/upload"), {{"purpose", "assistants", "", ""}, {"file", binary, "a.bin", "application/octet-stream"}}));
    ASSERT_TRUE(r) << r.error().message;
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    auto ct = seen[0].headers.value_or("content-type");
    ASSERT_TRUE(ct.starts_with("multipart/form-data; boundary=")) << ct;
    // The client chooses the boundary, so the test reads it from the header and builds the
    // expected body around it.
    auto boundary = ct.substr(ct.find('=') + 1);
    const auto& body = seen[0].body;
    // A part without a file name or type has just the name line. The last delimiter ends in two
    // more dashes, which closes the body.
    const std::string expected =
        "--" + boundary + "\r\n" +
        "Content-Disposition: form-data; name=\"purpose\"\r\n\r\nassistants\r\n" +
        "--" + boundary + "\r\n" +
        "Content-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        binary + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(body, expected);
}

// Three requests in a row travel over the first connection. That works only if each answer is read
// to its end before the next request.
TEST(HttpClient, ReusesItsConnection) {
    FakeHttpServer fake;
    fake.set_handler([](const test::RecordedRequest&) { return ScriptedResponse::text(200, "x"); });
    HttpClient http;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(http.get(fake.url("/k")));
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& s : seen) EXPECT_EQ(s.connection, 1);
    EXPECT_EQ(fake.connections(), 1);
}

TEST(HttpClient, UsableFromManyThreadsAtOnce) {
    FakeHttpServer fake;
    // The answer repeats the path asked for, so an answer handed to the wrong thread is noticed.
    fake.set_handler([](const test::RecordedRequest& r) { return ScriptedResponse::text(200, r.target); });
    HttpClient http;
    std::vector<std::future<bool>> jobs;
    for (int t = 0; t < 8; ++t) {
        // `t` is copied because the loop changes it while the jobs run. The client and the server
        // are shared by reference and outlive the jobs.
        jobs.push_back(std::async(std::launch::async, [&, t] {
            for (int i = 0; i < 20; ++i) {
                auto path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                auto r = http.get(fake.url(path));
                // The job reports by its result, and the main thread does the expecting.
                if (!r || r->body != path) return false;
            }
            return true;
        }));
    }
    for (auto& j : jobs) EXPECT_TRUE(j.get());
    // Eight threads with 20 requests each.
    EXPECT_EQ(fake.requests().size(), 160u);
}

// An empty answer that only points elsewhere; the location may be a path or a full URL.
ScriptedResponse redirect(int status, std::string location) {
    ScriptedResponse r = ScriptedResponse::text(status, "");
    r.headers.set("Location", std::move(location));
    return r;
}

// The parts below share one server and use up its queue in order, so each must consume exactly the
// answers it adds or the next part gets the wrong one.
TEST(HttpClient, FollowsRedirectsWithinBounds) {
    FakeHttpServer fake;
    HttpClient http;

    fake.enqueue(redirect(302, "/next"));
    fake.enqueue(ScriptedResponse::text(200, "final"));
    auto r = http.get(fake.url("/start"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "final");
    // The response names the address it finally came from, not the one first asked for.
    EXPECT_EQ(r->url, fake.url("/next"));

    fake.enqueue(redirect(301, "/elsewhere"));
    auto req = HttpRequest::get(fake.url("/start"));
    // Without following, the redirect itself is the answer, with its status and location.
    req.follow_redirects = false;
    r = http.send(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 301);
    EXPECT_EQ(r->headers.value_or("location"), "/elsewhere");

    for (int i = 0; i < 3; ++i) fake.enqueue(redirect(307, "/loop" + std::to_string(i)));
    req = HttpRequest::get(fake.url("/loop"));
    // Two redirects may be followed and the third is one too many. Those three requests also empty
    // the queue for the next part.
    req.max_redirects = 2;
    r = http.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::TooManyRedirects);

    // 303 turns a POST into a GET without the body; 307 keeps both.
    fake.enqueue(redirect(303, "/see"));
    fake.enqueue(ScriptedResponse::text(200, "seen"));
    fake.enqueue(redirect(307, "/temp"));
    fake.enqueue(ScriptedResponse::text(200, "kept"));
    ASSERT_TRUE(http.send(HttpRequest::post_json(fake.url("/a"), "{\"x\":1}")));
    ASSERT_TRUE(http.send(HttpRequest::post_json(fake.url("/b"), "{\"y\":2}")));
    auto seen = fake.requests();
    ASSERT_GE(seen.size(), 4u);
    // The last four requests are the POST to /a, its redirected GET, the POST to /b and its
    // repeated POST. Indexes 1 and 3 are thus the redirected ones, whatever number came before.
    auto tail = std::vector(seen.end() - 4, seen.end());
    EXPECT_EQ(tail[1].method, "GET");
    EXPECT_EQ(tail[1].target, "/see");
    EXPECT_EQ(tail[1].body, "");
    EXPECT_EQ(tail[3].method, "POST");
    EXPECT_EQ(tail[3].target, "/temp");
    EXPECT_EQ(tail[3].body, "{\"y\":2}");
}

// Two hops: the first stays on the server, the second goes to another one on a different port,
// which makes it another origin. Credentials must survive the first and be dropped at the second.
TEST(HttpClient, KeysDoNotFollowARedirectToAnotherOrigin) {
    FakeHttpServer origin, other;
    origin.enqueue(redirect(302, "/same"));
    origin.enqueue(redirect(302, other.url("/away")));
    other.enqueue(ScriptedResponse::text(200, "away"));
    HttpClient http;
    auto req = HttpRequest::get(origin.url("/start"));
    req.headers.set("Authorization", "Bearer secret");
    // This key is not in the standard header, so dropping Authorization alone would not be enough.
    req.headers.set("x-api-key", "sk-secret");
    req.headers.set("Accept", "application/json");
    auto r = http.send(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "away");
    auto same = origin.requests();
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[1].headers.value_or("authorization"), "Bearer secret");  // same origin: kept
    auto away = other.requests();
    ASSERT_EQ(away.size(), 1u);
    EXPECT_FALSE(away[0].headers.contains("authorization"));
    EXPECT_FALSE(away[0].headers.contains("x-api-key"));
    // Headers that hold no credential still go along.
    EXPECT_EQ(away[0].headers.value_or("accept"), "application/json");
}

// A plain HTTP server: it answers a TLS hello with a 400 in clear text.
HttpServer& plain_server() {
    // Started on the first call and then shared. It is not deleted, so it stays up until the
    // process ends. Port 0 lets the system pick a free one.
    static HttpServer* server = [] {
        auto* s = new HttpServer(Router{}, {.host = "127.0.0.1", .port = 0});
        EXPECT_TRUE(s->start());
        return s;
    }();
    return *server;
}

// One way to fail. `setup` prepares the server and returns the request, so every row can run
// through the same loop.
struct ErrorCase {
    const char* name;
    std::function<HttpRequest(FakeHttpServer&)> setup;
    HttpError::Kind kind;
    // The error message has to begin with this text.
    const char* marker;
};

// Each row breaks the exchange at a different point, from the name lookup to the middle of a body.
// Kind and message must both tell what happened.
TEST(HttpClient, MapsFailuresToKindsAndMarkers) {
    const ErrorCase cases[] = {
        {"refused",
         [](FakeHttpServer&) {
             // Static, so the port is still reserved when the request is sent, after this function
             // has returned.
             static const test::ClosedPort closed;
             return HttpRequest::get("http://127.0.0.1:" + std::to_string(closed.port()) + "/");
         },
         HttpError::Kind::ConnectionRefused, "connection refused"},
        {"whole-request timeout",
         [](FakeHttpServer& f) {
             ScriptedResponse slow = ScriptedResponse::text(200, "late");
             // Even the headers are 30 seconds away, so the limit of 300 ms on the whole request
             // runs out first.
             slow.delay_before_headers = 30s;
             f.enqueue(slow);
             auto req = HttpRequest::get(f.url("/slow"));
             req.timeout = 300ms;
             return req;
         },
         HttpError::Kind::Timeout, "timeout"},
        {"between-reads timeout",
         [](FakeHttpServer& f) {
             ScriptedResponse stall;
             stall.framing = ScriptedResponse::Framing::Chunked;
             // The first chunk arrives at once and the next after 30 seconds. The request sets no
             // limit for the whole, only one for the gap between reads.
             stall.chunks = {{"data: 1\n\n", 0ms}, {"data: 2\n\n", 30s}};
             f.enqueue(stall);
             auto req = HttpRequest::get(f.url("/stall"));
             req.read_timeout = 300ms;
             return req;
         },
         HttpError::Kind::Timeout, "timeout"},
        {"below the low-speed limit",
         [](FakeHttpServer& f) {
             // A byte every 100 ms: never idle for the read limit, yet far
             // below 1000 bytes a second.
             ScriptedResponse trickle;
             trickle.framing = ScriptedResponse::Framing::Chunked;
             // 200 bytes at 100 ms each last 20 seconds, longer than the 15 the loop allows, so
             // waiting for the end would fail the row.
             for (int i = 0; i < 200; ++i) trickle.chunks.push_back({"x", 100ms});
             f.enqueue(trickle);
             auto req = HttpRequest::get(f.url("/trickle"));
             req.read_timeout = 5s;
             // About 10 bytes a second arrive where 1000 are required, measured over one second.
             req.low_speed = LowSpeedLimit{1000, 1s};
             return req;
         },
         HttpError::Kind::Timeout, "timeout"},
        {"eof mid-body",
         [](FakeHttpServer& f) {
             ScriptedResponse cut;
             // 100 bytes are promised and nine are sent before the close, so the missing rest has
             // to be reported and not taken for a short body.
             cut.headers.set("Content-Length", "100");
             cut.framing = ScriptedResponse::Framing::UntilClose;
             cut.chunks = {{"only part", 0ms}};
             cut.ending = ScriptedResponse::Ending::Close;
             f.enqueue(cut);
             return HttpRequest::get(f.url("/cut"));
         },
         HttpError::Kind::UnexpectedEof, "unexpected eof"},
        {"eof mid-chunked",
         [](FakeHttpServer& f) {
             ScriptedResponse cut;
             cut.framing = ScriptedResponse::Framing::Chunked;
             cut.chunks = {{"data: 1\n\n", 0ms}};
             // Closes without the final empty chunk, which is the only sign that a chunked body is
             // complete.
             cut.ending = ScriptedResponse::Ending::Close;
             f.enqueue(cut);
             return HttpRequest::get(f.url("/cut"));
         },
         HttpError::Kind::UnexpectedEof, "unexpected eof"},
        {"reset",
         [](FakeHttpServer& f) {
             ScriptedResponse rst;
             rst.framing = ScriptedResponse::Framing::Chunked;
             // The pause before the second chunk gives the client time to read the first, so the
             // reset falls in the middle of the stream.
             rst.chunks = {{"data: 1\n\n", 0ms}, {"data: 2\n\n", 100ms}};
             rst.ending = ScriptedResponse::Ending::Reset;
             f.enqueue(rst);
             return HttpRequest::get(f.url("/reset"));
         },
         HttpError::Kind::ConnectionReset, "connection reset"},
        {"no such host", [](FakeHttpServer&) { return HttpRequest::get("http://no-such-host.invalid/"); },
         HttpError::Kind::NoSuchHost, "no such host"},
        {"tls to a plain server",
         [](FakeHttpServer&) {
             // The server replies to the hello in clear text, so the handshake cannot complete.
             return HttpRequest::get("https://127.0.0.1:" + std::to_string(plain_server().port()) + "/");
         },
         HttpError::Kind::TlsHandshake, "tls handshake"},
    };
    HttpClient http;
    for (const auto& c : cases) {
        // A new server for each row, so that an unused or half-sent answer does not reach the next
        // one.
        FakeHttpServer fake;
        auto req = c.setup(fake);
        auto start = Clock::now();
        std::vector<std::string> lines;
        // Streaming is used for all rows because some fail only after a good head and a first
        // line. Lines seen before the failure do not turn it into a success.
        auto r = http.stream_lines(req, [&](std::string_view l) {
            lines.emplace_back(l);
            return true;
        });
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
        EXPECT_TRUE(r.error().message.starts_with(c.marker)) << c.name << ": " << r.error().message;
        // Half of the 30-second delays, so passing means the client gave up by itself.
        EXPECT_LT(Clock::now() - start, 15s) << c.name;
    }
}

// The token is cancelled from a second thread while the client waits for a chunk that is 30
// seconds away. The wait itself has to notice it, since no callback runs in that time.
TEST(HttpClient, CancelStopsAStreamInTheMiddle) {
    FakeHttpServer fake;
    ScriptedResponse stall;
    stall.framing = ScriptedResponse::Framing::Chunked;
    stall.chunks = {{"data: first\n\n", 0ms}, {"data: never\n\n", 30s}};
    fake.enqueue(stall);
    HttpClient http;
    core::CancellationToken token;
    auto req = HttpRequest::get(fake.url("/sse"));
    req.cancel = token;
    std::vector<std::string> lines;
    std::thread canceller;
    Clock::time_point cancelled_at{};
    auto r = http.stream_lines(req, [&](std::string_view l) {
        lines.emplace_back(l);
        // The line comes once, so one thread is started. Assigning to a thread that is still
        // running would end the process.
        if (l == "data: first") {
            canceller = std::thread([&] {
                // Gives the stream time to hand over the empty line and go back to waiting.
                std::this_thread::sleep_for(50ms);
                // Written before the cancel and read only after the join, so the two threads do
                // not race for it.
                cancelled_at = Clock::now();
                token.cancel();
            });
        }
        return true;
    });
    auto ended = Clock::now();
    // Joined before the first assertion that can leave the test, because destroying a thread that
    // is not joined ends the process.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Cancelled);
    // The empty line that closes the first event was delivered as well; the second event was not.
    EXPECT_EQ(lines, (std::vector<std::string>{"data: first", ""}));
    EXPECT_LT(ended - cancelled_at, 15s);  // well before the next chunk is due
}

TEST(HttpClient, CancelStopsAWaitForHeadersAndACancelledTokenFailsAtOnce) {
    FakeHttpServer fake;
    ScriptedResponse slow = ScriptedResponse::text(200, "late");
    slow.delay_before_headers = 30s;
    fake.enqueue(slow);
    HttpClient http;
    core::CancellationToken token;
    auto req = HttpRequest::get(fake.url("/slow"));
    req.cancel = token;
    auto pending = std::async(std::launch::async, [&] { return http.send(req); });
    // The request has reached the server, so the cancel meets a client waiting for headers and not
    // one that has yet to connect.
    ASSERT_TRUE(fake.wait_for_requests(1));
    token.cancel();
    // Ten seconds are well short of the 30 the answer is held back.
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    auto r = pending.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Cancelled);

    auto again = http.send(req);  // the token stays cancelled
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, HttpError::Kind::Cancelled);
    // The second send failed before it reached the server, so only the first request is on record.
    EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace orvo::net
