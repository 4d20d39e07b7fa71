// The server's connection handling: keep-alive, body limits, 100-continue,
// streamed bodies, the accept filter, descriptors and stopping.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include "core/ip_address.h"
#include "core/log.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "net/socket_util.h"
#include "net_test_util.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvo::net {
namespace {

using test::RawConnection;
using test::TestServer;

// The optional counter is held as a bare pointer inside the /echo handler, so it must outlive the
// server that takes this router; the tests declare it before their TestServer. /peer answers with
// the client's own port, which lets a test tell whether two requests came over one connection.
Router echo_router(std::atomic<int>* calls = nullptr) {
    Router r;
    r.route("GET", "/peer", [](Request& req) { return Response::text(200, std::to_string(req.peer_port)); });
    r.post("/echo", [calls](Request& req) {
        if (calls) ++*calls;
        return Response::text(200, req.body);
    });
    return r;
}

TEST(HttpServer, KeepsTheConnectionAliveBetweenRequests) {
    TestServer server(echo_router());
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.connected());
    std::string ports[2];
    for (auto& p : ports) {
        ASSERT_TRUE(conn.send("GET /peer HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        auto resp = conn.read_response();
        ASSERT_EQ(test::status_of(resp), 200) << resp;
        // HTTP/1.1 connections persist by default, so it is enough that the server doesn't
        // announce a close.
        EXPECT_NE(test::header_of(resp, "connection"), "close");
        p = test::body_of(resp);
    }
    EXPECT_EQ(ports[0], ports[1]);  // both answered on the same connection
    // Pipelined: two requests in one write, two answers in order.
    ASSERT_TRUE(conn.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\none"
                          "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\ntwo"));
    // Both answers may arrive together, so each read has to stop where its own answer ends and
    // leave the rest for the next read.
    EXPECT_EQ(test::body_of(conn.read_response()), "one");
    EXPECT_EQ(test::body_of(conn.read_response()), "two");
}

// Every answer carries the thread that made it; with one network thread,
// the answers marked non-blocking all come from that thread and the others
// from the pool.
TEST(HttpServer, NonBlockingAnswersStayOnTheNetworkThread) {
    // Hashing turns the thread id into a number that fits in a header; equal ids give equal text.
    auto thread_of = [] { return std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())); };
    Router r;
    // Registered first, so it wraps the middleware below as well as the routes. It stamps the
    // header after next returns, which is how the OPTIONS answer, made without reaching a route,
    // carries a thread too.
    r.use([&](Request& req, const Next& next) {
        auto resp = next(req);
        resp.headers.set("x-thread", thread_of());
        return resp;
    });
    r.use([&](Request& req, const Next& next) {
        if (req.method == "OPTIONS") return Response::empty(204);  // answered by the middleware
        return next(req);
    });
    r.get("/quick", [](Request&) { return Response::text(200, "quick"); }, non_blocking);
    r.get("/slow", [](Request&) { return Response::text(200, "slow"); });
    // The predicate goes by the method alone, so OPTIONS on any path counts as non-blocking, in
    // step with the middleware above that answers it without calling next.
    r.non_blocking_when([](const Request& req) { return req.method == "OPTIONS"; });
    ServerOptions opts;
    // With more than one network thread, two marked answers could carry different ids and the
    // comparison below would mean nothing.
    opts.network_threads = 1;
    TestServer server(std::move(r), opts);
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.connected());
    // All cases go one after another over the same connection. The checks are EXPECT because
    // ASSERT returns without a value, which a lambda returning a string can't do.
    auto thread_answering = [&](std::string_view method, std::string_view path) {
        EXPECT_TRUE(conn.send(std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        auto resp = conn.read_response();
        EXPECT_NE(test::status_of(resp), 0);
        return test::header_of(resp, "x-thread");
    };
    // The answer from the marked route supplies the reference id. The unmarked GET /slow is what
    // proves the ids differ at all: if everything ran on one thread, that case would fail.
    auto network = thread_answering("GET", "/quick");
    ASSERT_FALSE(network.empty());
    struct Case {
        std::string_view method, path;
        bool on_network_thread;
    } cases[] = {
        {"GET", "/quick", true},      // marked
        {"GET", "/missing", true},    // the table's own 404
        {"POST", "/quick", true},     // the table's own 405
        {"GET", "/slow", false},      // not marked
        {"POST", "/slow", true},      // 405
        {"OPTIONS", "/slow", true},   // answered by the middleware, as the server was told
    };
    for (const auto& c : cases) {
        auto who = thread_answering(c.method, c.path);
        EXPECT_EQ(who == network, c.on_network_thread) << c.method << " " << c.path;
    }
}

TEST(HttpServer, ClosesWhenTheClientAsksOrSpeaksHttp10) {
    TestServer server(echo_router());
    // The first request asks for the close in a header; the second needs none, since an HTTP/1.0
    // connection isn't persistent unless the client asks for it.
    for (const char* req : {"GET /peer HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "GET /peer HTTP/1.0\r\n\r\n"}) {
        RawConnection conn(server.port());
        ASSERT_TRUE(conn.send(req));
        auto resp = conn.read_response();
        EXPECT_EQ(test::status_of(resp), 200) << req;
        EXPECT_TRUE(conn.wait_closed()) << req;
    }
}

// A connection that is quiet, or stops in the middle of a request, is
// closed once the idle time passed since its last answer; never before.
TEST(HttpServer, ClosesAConnectionQuietForTheIdleTime) {
    using namespace std::chrono_literals;
    ServerOptions opts;
    opts.idle_timeout = 300ms;
    TestServer server(echo_router(), opts);
    const struct {
        const char* what;
        std::string first;  // sent before the connection goes quiet
    } cases[] = {
        {"nothing sent", ""},
        {"half a header", "GET /peer HTTP/1.1\r\nHo"},
        {"half a body", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
        {"quiet after an answer", "GET /peer HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    for (const auto& c : cases) {
        RawConnection conn(server.port());
        ASSERT_TRUE(conn.connected()) << c.what;
        if (!c.first.empty()) {
            ASSERT_TRUE(conn.send(c.first)) << c.what;
        }
        // For cases that get no answer the clock starts once the bytes are sent. A complete
        // request restarts it below, after its answer has been read.
        auto quiet_from = std::chrono::steady_clock::now();
        // Only a complete request without a body ends in a blank line. The half body also contains
        // one but ends in "abc", so no answer is awaited for it.
        if (c.first.ends_with("\r\n\r\n")) {
            ASSERT_EQ(test::status_of(conn.read_response()), 200) << c.what;
            quiet_from = std::chrono::steady_clock::now();
        }
        EXPECT_TRUE(conn.wait_closed(10s)) << c.what;
        // The bound is 50 ms under the timeout because the client takes its time stamp a little
        // after the server starts counting. If the stamp is 20 ms late, a correct close is
        // measured at about 280 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - quiet_from, 250ms) << c.what;
    }
}

// Each request moves the deadline: a connection used more often than the
// idle time stays open well past it.
TEST(HttpServer, RequestsKeepAConnectionOpenPastTheIdleTime) {
    using namespace std::chrono_literals;
    ServerOptions opts;
    opts.idle_timeout = 500ms;
    TestServer server(echo_router(), opts);
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.connected());
    const auto start = std::chrono::steady_clock::now();
    int answered = 0;
    // The loop runs for three times the idle time, so a deadline fixed when the connection opened
    // would cut it off at about 500 ms and fail the next read.
    while (std::chrono::steady_clock::now() - start < 1500ms) {
        ASSERT_TRUE(conn.send("GET /peer HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_EQ(test::status_of(conn.read_response(5s)), 200) << "after " << answered << " answers";
        ++answered;
        std::this_thread::sleep_for(50ms);  // the client's own pace, well inside the idle time
    }
    // A 50 ms pace allows at most about 30 answers; asking for only 3 leaves room for a slow
    // machine.
    EXPECT_GE(answered, 3);
    // With no further requests the idle time runs out at last, which shows that the deadline was
    // moved and not dropped.
    EXPECT_TRUE(conn.wait_closed(10s));
}

TEST(HttpServer, RefusesBodiesOverTheLimit) {
    std::atomic<int> calls{0};
    TestServer server(echo_router(&calls), {.max_body_bytes = 1024});
    // The limit is inclusive: 1024 bytes pass and 1025 are refused. The chunked case declares no
    // total, so the server has to count while decoding: hex 400 is 1024 bytes, still allowed, and
    // the one-byte chunk after it makes 1025.
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'a'), 200},
        {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1025\r\n\r\n" + std::string(1025, 'a'), 413},
        // Refused from the header alone, before any body is sent.
        {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n", 413},
        {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(1024, 'b') +
             "\r\n1\r\nc\r\n0\r\n\r\n",
         413},
    };
    for (const auto& c : cases) {
        RawConnection conn(server.port());
        ASSERT_TRUE(conn.send(c.request));
        auto resp = conn.read_response();
        EXPECT_EQ(test::status_of(resp), c.status) << c.request.substr(0, 60);
        // After a refusal the rest of the body may still be on its way, and on a kept connection
        // it would be taken for the next request, so the connection has to end.
        if (c.status == 413) {
            EXPECT_TRUE(conn.wait_closed());
        }
    }
    // Only the body of exactly 1024 bytes reached the handler; the three refusals were answered
    // before it.
    EXPECT_EQ(calls.load(), 1);

    HttpClient http;
    // The same refusal through the real client, which has to hand back the 413 as a response even
    // though the server may answer and close before taking all 5000 bytes.
    auto r = http.send(HttpRequest::post_json(server.url("/echo"), std::string(5000, 'x')));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 413);
}

TEST(HttpServer, AnswersExpectContinue) {
    TestServer server(echo_router());
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
    // The interim answer is a header block with no body, so reading to the blank line takes
    // exactly that much. The body is sent only afterwards, as a client that waits for permission
    // would do.
    auto interim = conn.read_until("\r\n\r\n");
    EXPECT_EQ(test::status_of(interim), 100);
    ASSERT_TRUE(conn.send("hello"));
    auto resp = conn.read_response();
    EXPECT_EQ(test::status_of(resp), 200);
    EXPECT_EQ(test::body_of(resp), "hello");
}

TEST(HttpServer, MalformedRequestsAnswer400) {
    TestServer server(echo_router());
    RawConnection conn(server.port());
    // The header line has no colon, so it can't be split into a name and a value.
    ASSERT_TRUE(conn.send("GET /peer HTTP/1.1\r\nHost x\r\n\r\n"));
    EXPECT_EQ(test::status_of(conn.read_response()), 400);
    EXPECT_TRUE(conn.wait_closed());
}

TEST(HttpServer, StreamsABodyThatTheClientReadsLineByLine) {
    Router r;
    r.get("/events", [](Request&) {
        return Response::sse([](StreamWriter& w) {
            w.write("data: one\n\n");
            w.write("data: caf\xC3");  // a character split over two writes
            w.write("\xA9\n\ndata: three\n\n");
        });
    });
    TestServer server(std::move(r));
    HttpClient http;
    std::vector<std::string> lines;
    auto resp = http.stream_lines(HttpRequest::get(server.url("/events")), [&](std::string_view line) {
        // The line is copied because the view is only borrowed for the length of the callback.
        lines.emplace_back(line);
        return true;
    });
    ASSERT_TRUE(resp) << resp.error().message;
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->headers.value_or("content-type"), "text/event-stream");
    EXPECT_EQ(resp->headers.value_or("cache-control"), "no-cache");
    // Each blank line that ends an event comes through as an empty string. The bytes C3 and A9,
    // written separately, have to be joined into one line, and the third event, sent in the same
    // write as A9, has to be split off.
    EXPECT_EQ(lines, (std::vector<std::string>{"data: one", "", "data: caf\xC3\xA9", "", "data: three", ""}));
}

TEST(HttpServer, AStreamLearnsThatTheClientWentAway) {
    // Declared before the server, since the producer fulfils it from a server thread, possibly
    // after the client call has returned.
    std::promise<int> producer_done;
    Router r;
    r.get("/ticks", [&](Request&) {
        return Response::sse([&](StreamWriter& w) {
            int sent = 0;
            // Stops only because the client goes away.
            while (sent < 100'000 && w.write("data: tick\n\n")) {
                ++sent;
                // Waiting on gone() paces the ticks and can end early when the client leaves. At 5
                // ms a tick the cap of 100'000 would take about 500 seconds, far beyond the 20
                // seconds allowed below, so reaching it can't pass for noticing the hang-up.
                w.gone().wait_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(w.closed());
            producer_done.set_value(sent);
        });
    });
    TestServer server(std::move(r));
    HttpClient http;
    int seen = 0;
    auto resp = http.stream_lines(HttpRequest::get(server.url("/ticks")), [&](std::string_view line) {
        if (line == "data: tick") ++seen;
        // Blank lines leave the count alone, so this turns false on the third tick and ends the
        // client's read.
        return seen < 3;  // then hang up
    });
    // Ending the stream from the callback counts as success, not as an error.
    ASSERT_TRUE(resp) << resp.error().message;
    EXPECT_EQ(seen, 3);
    auto done = producer_done.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_LT(done.get(), 100'000);
}

TEST(HttpServer, TheAcceptFilterSeesThePeerAndCanRefuse) {
    std::atomic<bool> allow{true};
    std::promise<std::optional<uid_t>> uid;
    std::atomic<bool> uid_set{false};
    ServerOptions opts;
    opts.accept_filter = [&](const PeerInfo& peer) {
        // The filter runs for each connection, but a promise can be set only once and throws the
        // second time; the exchange lets just the first connection through.
        if (!uid_set.exchange(true)) uid.set_value(peer_uid(peer.fd));
        EXPECT_EQ(peer.address, "127.0.0.1");
        EXPECT_GT(peer.port, 0);
        return allow.load();
    };
    std::atomic<int> calls{0};
    TestServer server(echo_router(&calls), std::move(opts));
    HttpClient http;
    auto ok = http.send(HttpRequest::post_json(server.url("/echo"), "{}"));
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->status, 200);
    auto owner = uid.get_future().get();
    ASSERT_TRUE(owner.has_value());
    // Client and server are the same process here, so the peer's owner must be the user running
    // the test.
    EXPECT_EQ(*owner, ::getuid());

    // The flag is atomic because the filter reads it while the server runs on its own threads.
    allow = false;
    HttpClient fresh;  // no idle connection to reuse
    auto refused = fresh.send(HttpRequest::post_json(server.url("/echo"), "{}"));
    ASSERT_FALSE(refused);
    // The client has connected before the filter refuses it, so the refusal shows up as a dropped
    // connection. Whether that reads as end of file or as a reset depends on timing, and both are
    // accepted.
    EXPECT_TRUE(refused.error().kind == HttpError::Kind::UnexpectedEof ||
                refused.error().kind == HttpError::Kind::ConnectionReset)
        << refused.error().message;
    // Still one call: the refused request never got as far as the handler.
    EXPECT_EQ(calls.load(), 1);
}

TEST(HttpServer, AFloodOfRefusedConnectionsWritesOneLine) {
    orvo::test::TempDir dir;
    core::init_logging({.dir = dir.path(), .filter = "info", .console = false});
    std::atomic<int> refused{0};
    ServerOptions opts;
    opts.accept_filter = [&](const PeerInfo&) {
        ++refused;
        return false;
    };
    // An hour is far longer than the test runs, so all 200 refusals fall into one interval and
    // only the first may write a line.
    opts.refused_log_interval = std::chrono::hours(1);
    {
        TestServer server(echo_router(), std::move(opts));
        for (int i = 0; i < 200; ++i) {
            RawConnection conn(server.port());
            ASSERT_TRUE(conn.connected());
            // Waiting for each close keeps the attempts one after another and makes sure each was
            // really refused before the next begins.
            ASSERT_TRUE(conn.wait_closed()) << "connection " << i << " was not refused";
        }
    }
    // The server is gone by the end of the block above, so no more refusals can be logged; the
    // flush then brings what was written so far into the file.
    core::flush_logs();
    auto log = orvo::test::read_file(dir / "orvo.log");
    // Logging is global to the process, so it is moved off the temporary directory before that is
    // removed and before later tests log.
    core::init_logging({.dir = {}, .filter = "info", .console = true});
    EXPECT_EQ(refused.load(), 200);
    std::size_t lines = 0;
    for (auto at = log.find("connection refused at accept"); at != std::string::npos;
         at = log.find("connection refused at accept", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("connection refused at accept peer=127.0.0.1 port="), std::string::npos) << log;
    // The single line is written at the first refusal, when nothing had been held back yet, hence
    // a count of zero.
    EXPECT_NE(log.find(" suppressed=0"), std::string::npos) << log;
}

TEST(HttpServer, PeerUidIsUnknownForAnUnconnectedSocket) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(peer_uid(fd).has_value());
    ::close(fd);
}

TEST(HttpServer, EverySocketIsCloseOnExec) {
    std::promise<void> release;
    // A shared future can be copied into both the handler and the stream callback, and each copy
    // can wait on it.
    auto released = release.get_future().share();
    // The server's handler and the client's first line each say that their
    // side's sockets are open; the scan starts after both, so no socket is
    // still being made while it reads the table.
    std::promise<void> server_side;
    std::promise<void> client_side;
    Router r;
    r.get("/hold", [released, &server_side](Request&) {
        server_side.set_value();
        return Response::sse([released](StreamWriter& w) {
            w.write("data: held\n\n");
            // The limit matters when an assertion below fails: release is then never set, and the
            // destructor of pending blocks until the request ends, which this wait allows after 20
            // seconds at most.
            released.wait_for(std::chrono::seconds(20));
        });
    });
    TestServer server(std::move(r));
    HttpClient http;
    bool told = false;
    auto pending = std::async(std::launch::async, [&] {
        return http.stream_lines(HttpRequest::get(server.url("/hold")), [&](std::string_view) {
            // The event arrives as a data line and a blank line, so the callback runs more than
            // once, while the promise may be set only once.
            if (!std::exchange(told, true)) client_side.set_value();
            return true;
        });
    });
    ASSERT_EQ(server_side.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(client_side.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Listener, accepted socket and the client's socket are all open now.
    int sockets = 0;
    DIR* d = ::opendir("/proc/self/fd");
    ASSERT_NE(d, nullptr);
    while (auto* e = ::readdir(d)) {
        int fd = std::atoi(e->d_name);
        // Skips the standard streams, which the test inherited, and the descriptor that opendir
        // itself is using for this scan.
        if (fd <= 2 || fd == ::dirfd(d)) continue;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        ++sockets;
        // Without the flag a child process started by exec would inherit the socket and could keep
        // a port or connection open after this side closed it.
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "socket fd " << fd << " lacks FD_CLOEXEC";
    }
    ::closedir(d);
    // A lower bound, since the process may hold other sockets too; it also keeps the loop from
    // passing because it found nothing to check.
    EXPECT_GE(sockets, 3);
    // Must come before pending.get(), which would otherwise sit until the stream's own wait runs
    // out.
    release.set_value();
    auto done = pending.get();
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->status, 200);
}

TEST(HttpServer, StopLetsARunningRequestFinish) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    Router r;
    r.get("/slow", [&entered, released](Request&) {
        entered.set_value();
        released.wait_for(std::chrono::seconds(60));
        return Response::text(200, "finished");
    });
    // Built directly because the test calls stop itself. Port 0 lets the system pick a free port,
    // which is known only after start.
    HttpServer server(std::move(r), {.host = "127.0.0.1", .port = 0});
    ASSERT_TRUE(server.start());
    const auto port = server.port();
    const auto url = "http://127.0.0.1:" + std::to_string(port);
    HttpClient http;
    auto pending = std::async(std::launch::async, [&] { return http.get(url + "/slow"); });
    // Stopping has to wait until the handler is running; otherwise the stop might come before the
    // request and there would be nothing to wait for.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // stop blocks until the running request ends, so it needs its own thread while this one
    // watches the listener and later releases the handler.
    auto stopping = std::async(std::launch::async, [&] { server.stop(std::chrono::seconds(60)); });
    // The stop has begun once the listener is closed; only then does the
    // request finish, so the stop has had to wait for it.
    orvo::test::eventually([&] { return !RawConnection(port).connected(); }, std::chrono::seconds(60),
                           std::chrono::milliseconds(5));
    EXPECT_FALSE(RawConnection(port).connected());
    // A wait of zero only asks for the state: timeout means that stop has not returned, although
    // the listener is already closed.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.set_value();
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r1 = pending.get();
    ASSERT_TRUE(r1) << r1.error().message;
    EXPECT_EQ(r1->body, "finished");
    HttpClient fresh;
    auto after = fresh.get(url + "/slow");
    ASSERT_FALSE(after);
    // Refused, not reset or cut off: after the stop nothing listens on the port any more.
    EXPECT_EQ(after.error().kind, HttpError::Kind::ConnectionRefused) << after.error().message;
}

TEST(HttpServer, ReportsABusyPort) {
    HttpServer first(Router{}, {.host = "127.0.0.1", .port = 0});
    ASSERT_TRUE(first.start());
    // Takes the port the first server was given, while that server is still running and holding
    // it.
    HttpServer second(Router{}, {.host = "127.0.0.1", .port = first.port()});
    auto st = second.start();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().find("in use"), std::string::npos) << st.error();
}

TEST(HttpServer, ItsListenerIsRegisteredWhileItRuns) {
    HttpServer server(Router{}, {.host = "127.0.0.1", .port = 0});
    ASSERT_TRUE(server.start());
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(server.port());
    // The address is built in network byte order, as a socket call would take it, so the lookup
    // has to match both the loopback address and the port.
    EXPECT_TRUE(core::is_own_listener(reinterpret_cast<const sockaddr*>(&sa)));
    server.stop();
    // The entry must go with the listener, since another process may take the port once it is
    // free.
    EXPECT_FALSE(core::is_own_listener(reinterpret_cast<const sockaddr*>(&sa)));
}

}  // namespace
}  // namespace orvo::net
