// Routing over real loopback sockets: patterns, precedence, nesting,
// middleware, fallbacks, 404/405, and what a handler sees of its request.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "net/http_client.h"
#include "net/router.h"
#include "net_test_util.h"

namespace orvo::net {
namespace {

using test::RawConnection;
using test::TestServer;

Response say(std::string text) { return Response::text(200, std::move(text)); }

// The routes overlap on purpose: a fixed segment against a capture under /chats and /b, a capture
// against a catch-all under /c. Handlers echo their captures, so a response body shows both which
// route won and what it captured. The inner router's paths gain the mount prefix: "/chats/{id}"
// answers at /api/v1/chats/{id}.
Router sample_router() {
    Router api;
    api.get("/chats/recent", [](Request&) { return say("recent"); })
        .get("/chats/{id}", [](Request& r) { return say("chat:" + r.param("id")); })
        .get("/chats/{id}/messages/{mid}", [](Request& r) { return say(r.param("id") + "/" + r.param("mid")); })
        .post("/chats", [](Request&) { return Response::text(201, "created"); })
        .del("/chats/{id}", [](Request& r) { return say("deleted:" + r.param("id")); });
    Router root;
    root.get("/health", [](Request&) { return say("ok"); })
        .mount("/api/v1", std::move(api))
        .get("/apps/{agent_id}/ui/{*path}", [](Request& r) { return say(r.param("agent_id") + "|" + r.param("path")); })
        .get("/b/fixed/x", [](Request&) { return say("fixed-x"); })
        .get("/b/{p}/y", [](Request& r) { return say("param-y:" + r.param("p")); })
        .get("/c/{*rest}", [](Request& r) { return say("rest:" + r.param("rest")); })
        .get("/c/{one}", [](Request& r) { return say("one:" + r.param("one")); })
        .put("/items/{id}", [](Request& r) { return say("put:" + r.param("id")); })
        .patch("/items/{id}", [](Request& r) { return say("patch:" + r.param("id")); });
    return root;
}

struct RouteCase {
    const char* method;
    const char* path;
    int status;
    const char* body;  // nullptr: not checked
};

// Precedence is decided segment by segment, not by order of registration: "/c/{*rest}" is
// registered before "/c/{one}", yet /c/one goes to the capture. For /b/fixed/y the fixed branch
// only offers x, so matching steps back and takes {p} as "fixed".
TEST(Router, MatchesMethodsPatternsAndPrecedence) {
    TestServer server(sample_router());
    HttpClient http;
    const RouteCase cases[] = {
        {"GET", "/health", 200, "ok"},
        {"GET", "/api/v1/chats/recent", 200, "recent"},  // fixed beats {id}
        {"GET", "/api/v1/chats/42", 200, "chat:42"},
        {"GET", "/api/v1/chats/a%20b", 200, "chat:a b"},  // decoded
        {"GET", "/api/v1/chats/42/messages/7", 200, "42/7"},
        {"POST", "/api/v1/chats", 201, "created"},
        {"DELETE", "/api/v1/chats/9", 200, "deleted:9"},
        {"GET", "/apps/bot1/ui/index.html", 200, "bot1|index.html"},
        {"GET", "/apps/bot1/ui/css/site.css", 200, "bot1|css/site.css"},
        {"GET", "/apps/bot1/ui", 404, nullptr},  // a catch-all needs a segment
        {"GET", "/b/fixed/x", 200, "fixed-x"},
        {"GET", "/b/fixed/y", 200, "param-y:fixed"},  // the fixed branch fails further down
        {"GET", "/c/one", 200, "one:one"},            // a parameter beats a catch-all
        {"GET", "/c/one/two", 200, "rest:one/two"},
        {"PUT", "/items/5", 200, "put:5"},
        {"PATCH", "/items/5", 200, "patch:5"},
        {"GET", "/nope", 404, nullptr},
        {"GET", "/api/v1", 404, nullptr},
        {"GET", "/health/", 404, nullptr},
        {"GET", "/api/v1/chats/%2e%2e", 400, nullptr},  // no dot segments after decoding
    };
    for (const auto& c : cases) {
        HttpRequest req;
        req.method = c.method;
        req.url = server.url(c.path);
        auto r = http.send(req);
        // Only a failed exchange stops the test, since r is dereferenced below; a wrong status or
        // body is reported and the remaining rows still run.
        ASSERT_TRUE(r) << c.method << " " << c.path << ": " << r.error().message;
        EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
        if (c.body) {
            EXPECT_EQ(r->body, c.body) << c.method << " " << c.path;
        }
    }
}

// A path that some route matches under another method gives 405 rather than 404. The Allow list is
// in alphabetical order whatever the order of registration: PUT is registered before PATCH but
// "PATCH, PUT" is expected. A GET route also brings HEAD into the list.
TEST(Router, WrongMethodAnswers405WithAllow) {
    TestServer server(sample_router());
    HttpClient http;
    struct Case {
        const char* method;
        const char* path;
        const char* allow;
    } cases[] = {
        {"PUT", "/api/v1/chats", "POST"},
        {"POST", "/health", "GET, HEAD"},
        {"GET", "/items/1", "PATCH, PUT"},
        {"POST", "/api/v1/chats/3", "DELETE, GET, HEAD"},
    };
    for (const auto& c : cases) {
        HttpRequest req;
        req.method = c.method;
        req.url = server.url(c.path);
        auto r = http.send(req);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, 405) << c.method << " " << c.path;
        EXPECT_EQ(r->headers.value_or("allow"), c.allow) << c.method << " " << c.path;
    }
}

TEST(Router, HeadUsesTheGetHandlerWithoutABody) {
    TestServer server(sample_router());
    // A raw socket shows the exact bytes on the wire, so a body wrongly sent after the HEAD
    // response could not go unnoticed.
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.send("HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    // read_response() would not do here: it would see the length of 2 and wait for two body bytes
    // that a HEAD answer never sends.
    auto head = conn.read_until("\r\n\r\n");
    EXPECT_EQ(test::status_of(head), 200);
    EXPECT_EQ(test::header_of(head, "content-length"), "2");
    // The next response on the connection starts right after the headers.
    ASSERT_TRUE(conn.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto next = conn.read_response();
    // Had "ok" followed the first head, it would stand in front of this status line and
    // status_of() would give 0.
    EXPECT_EQ(test::status_of(next), 200);
    EXPECT_EQ(test::body_of(next), "ok");
}

// For /api/data the request passes the root's layer, then the two inner ones in the order of their
// use() calls, then the handler. Each layer adds its header after next() returns, so the response
// collects them from the inside out.
TEST(Router, MiddlewareWrapsInOrderAndCanAnswer) {
    Router inner;
    inner.use([](Request& r, const Next& next) {
        auto* trail = r.extension<std::string>("trail");
        // The pointer is null when no earlier layer set a trail. The new string is built in full
        // before set_extension() replaces the old one that trail points to.
        r.set_extension("trail", (trail ? *trail : std::string()) + ",inner");
        auto resp = next(r);
        resp.headers.add("X-Layer", "inner");
        return resp;
    });
    inner.use([](Request& r, const Next& next) {
        // Returning without calling next ends the chain here. Layers already entered still see
        // this 401 on its way out.
        if (!r.header("x-key")) return Response::text(401, "no key");
        return next(r);
    });
    // The dereference has no null check because the layers around this handler have set the trail
    // before it runs.
    inner.get("/data", [](Request& r) { return say(*r.extension<std::string>("trail")); });
    Router root;
    root.use([](Request& r, const Next& next) {
        r.set_extension("trail", std::string("outer"));
        auto resp = next(r);
        resp.headers.add("X-Layer", "outer");
        return resp;
    });
    // The inner router is moved away here, so its middleware and routes have to be registered
    // before this line.
    root.mount("/api", std::move(inner));
    root.get("/plain", [](Request& r) { return say(*r.extension<std::string>("trail")); });
    TestServer server(std::move(root));
    HttpClient http;

    auto r = http.get(server.url("/api/data"), {{"X-Key", "k"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "outer,inner");
    EXPECT_EQ(r->headers.get_all("x-layer"), (std::vector<std::string>{"inner", "outer"}));

    r = http.get(server.url("/api/data"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);  // answered by the middleware, the handler never ran
    EXPECT_EQ(r->body, "no key");

    // No X-Key is sent: if the inner key check applied to this route, the body would be "no key".
    r = http.get(server.url("/plain"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "outer");  // the child's middleware stays with the child
    EXPECT_EQ(r->headers.get_all("x-layer"), (std::vector<std::string>{"outer"}));

    r = http.get(server.url("/missing"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->headers.value_or("x-layer"), "outer");  // the root's middleware wraps 404 too
}

// An unknown path below a mount goes to the mounted router's own fallback, and the root's fallback
// takes the rest. A fallback's response is used as it is, status included, which is why the root's
// can answer 200 for an unknown path.
TEST(Router, FallbacksOfRootAndMountedRouters) {
    Router api;
    api.get("/known", [](Request&) { return say("known"); });
    api.fallback([](Request& r) { return Response::text(404, "api fallback for " + r.path); });
    Router root;
    root.mount("/api", std::move(api));
    root.fallback([](Request& r) { return say("spa:" + r.path); });
    TestServer server(std::move(root));
    HttpClient http;

    auto r = http.get(server.url("/api/known"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "known");
    r = http.get(server.url("/api/unknown/deep"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    // r.path is still the full request path with the mount prefix, not the part below it.
    EXPECT_EQ(r->body, "api fallback for /api/unknown/deep");
    r = http.get(server.url("/settings/profile"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "spa:/settings/profile");
}

// Mistakes surface as std::logic_error when a route is registered, before any request is served.
// In turn: the same shape under another capture name, a missing leading slash, a catch-all that is
// not last, and a capture that fills only part of a segment.
TEST(Router, ConflictingRoutesAreRejected) {
    Router r;
    r.get("/a/{id}", [](Request&) { return say(""); });
    EXPECT_THROW(r.get("/a/{other}", [](Request&) { return say(""); }), std::logic_error);
    EXPECT_THROW(r.get("no-slash", [](Request&) { return say(""); }), std::logic_error);
    EXPECT_THROW(r.get("/x/{*rest}/more", [](Request&) { return say(""); }), std::logic_error);
    EXPECT_THROW(r.get("/x/a{b}", [](Request&) { return say(""); }), std::logic_error);
    // The same shape is free again under another method, since conflicts count per method.
    EXPECT_NO_THROW(r.post("/a/{id}", [](Request&) { return say(""); }));
}

TEST(Router, HandlerSeesTheWholeRequest) {
    // Carries a copy of the request from the handler to the test. set_value() throws on a second
    // call, so the route may be requested only once.
    std::promise<Request> seen;
    Router root;
    root.post("/echo/{name}", [&](Request& r) {
        seen.set_value(r);
        return say("ok");
    });
    TestServer server(std::move(root));
    HttpClient http;
    // Each part of the query tests one rule: an escape, a key without "=", a repeated key and a
    // plus sign.
    auto req = HttpRequest::post_json(server.url("/echo/caf%C3%A9?q=a%20b&flag&n=1&n=2&plus=x+y"), R"({"a":1})");
    req.headers.set("X-Custom-Header", "Value");
    auto r = http.send(req);
    ASSERT_TRUE(r) << r.error().message;
    // Must be fatal: with a 200 the handler has run and the promise is set, so the get() below
    // cannot wait forever.
    ASSERT_EQ(r->status, 200);
    auto got = seen.get_future().get();
    EXPECT_EQ(got.method, "POST");
    // The path and query keep their escapes as sent; param() and query_param() return decoded
    // text, here the two UTF-8 bytes for %C3%A9.
    EXPECT_EQ(got.path, "/echo/caf%C3%A9");
    EXPECT_EQ(got.param("name"), "caf\xC3\xA9");
    EXPECT_EQ(got.query, "q=a%20b&flag&n=1&n=2&plus=x+y");
    EXPECT_EQ(got.query_param("q"), "a b");
    // A key without a value gives an empty string, while a missing key gives no value at all.
    EXPECT_EQ(got.query_param("flag"), "");
    // The first of several equal keys wins.
    EXPECT_EQ(got.query_param("n"), "1");
    EXPECT_EQ(got.query_param("plus"), "x y");
    EXPECT_FALSE(got.query_param("absent"));
    EXPECT_EQ(got.header("x-custom-header"), "Value");
    EXPECT_EQ(got.header("X-CUSTOM-HEADER"), "Value");
    EXPECT_EQ(got.header("content-type"), "application/json");
    EXPECT_EQ(got.body, R"({"a":1})");
    EXPECT_EQ(got.peer_address, "127.0.0.1");
    EXPECT_GT(got.peer_port, 0);
}

TEST(Router, HandlersRunOffTheNetworkThread) {
    // One network thread: a handler that blocks must not hold up others.
    std::promise<void> entered;
    std::promise<void> release;
    // A shared_future can be copied into the handler, which a plain future cannot.
    auto released = release.get_future().share();
    Router root;
    root.get("/block", [&entered, released](Request&) {
        entered.set_value();
        // The limit matters when an assertion fails early: the destructor of the std::async future
        // waits for the request, which could otherwise hang for good.
        released.wait_for(std::chrono::seconds(60));
        return say("unblocked");
    });
    root.get("/fast", [](Request&) { return say("fast"); });
    TestServer server(std::move(root), {.network_threads = 1});
    HttpClient http;
    auto blocked = std::async(std::launch::async, [&] { return http.get(server.url("/block")); });
    // Sending /fast before the blocking handler is known to be running would prove nothing.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto fast = http.get(server.url("/fast"));
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->body, "fast");
    // A zero wait only looks at the state: the first request is still held, so /fast was answered
    // in the meantime. This has to come before release.set_value().
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.set_value();
    auto b = blocked.get();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->body, "unblocked");
}

TEST(Router, AThrowingHandlerAnswers500) {
    Router root;
    // The return type is spelled out because a body that only throws would be deduced as void.
    root.get("/boom", [](Request&) -> Response { throw std::runtime_error("boom"); });
    TestServer server(std::move(root));
    HttpClient http;
    auto r = http.get(server.url("/boom"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    r = http.get(server.url("/boom"));  // and the server goes on
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
}

}  // namespace
}  // namespace orvo::net
