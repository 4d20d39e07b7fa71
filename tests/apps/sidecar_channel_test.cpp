// The sidecar channel against the real test sidecar on its Unix socket:
// what a call carries each way, the answer cap, failures as gRPC statuses,
// cancellation, and the client the app's tools call.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "apps/app_folder.h"
#include "qapp/apps/tool_runtime.h"
#include "server/apps/sidecar_channel.h"
#include "support/eventually.h"

namespace orvo::server::apps {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::AppFolder;

// A launched sidecar that lives as long as one test. `app` is declared first, so its folder is
// there before the launch and goes away after the process has been stopped.
struct RunningSidecar {
    AppFolder app;
    std::optional<qapp::ToolProcess> process;
    RunningSidecar() {
        auto launched = qapp::launch_tool(app.dir, {.port = 4321, .data_dir = app.data});
        // A constructor cannot use ASSERT, so it throws; gtest reports that as a failure of the
        // test.
        if (!launched) throw std::runtime_error(launched.error().display());
        process.emplace(std::move(*launched));
    }
    ~RunningSidecar() {
        if (process) qapp::stop_tool(std::move(*process));
    }
    const fs::path& socket() const { return process->socket_path; }
};

TEST(SidecarChannel, CarriesTheRequestAndTheAnswerWhole) {
    RunningSidecar s;
    // The body is given its length, 6, because a plain string literal would end at the zero byte
    // after "he". The query mixes an escape and a key without a value to show that it travels
    // undecoded.
    SidecarHttpRequest req{.method = "POST",
                           .path = "echo/x",
                           .query = "a=%20&b",
                           .headers = {{"x-test", "2"}, {"content-type", "text/plain"}},
                           .body = std::string("he\0llo", 6)};
    auto reply = call_handle_request(s.socket(), req);
    ASSERT_TRUE(reply) << reply.error().describe();
    EXPECT_EQ(reply->status_code, 200);
    EXPECT_EQ(reply->headers.at("content-type"), "application/json");
    auto seen = nlohmann::json::parse(reply->body);
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["path"], "echo/x");
    EXPECT_EQ(seen["query"], "a=%20&b");
    // Comparing the whole object also proves that the channel adds no header of its own to those
    // of the request.
    EXPECT_EQ(seen["headers"], (nlohmann::json{{"x-test", "2"}, {"content-type", "text/plain"}}));
    EXPECT_EQ(seen["body"].get<std::string>(), std::string("he\0llo", 6));
    // The authority is a fixed text and does not show the socket path.
    EXPECT_EQ(seen["authority"], "[::]:50051");
}

TEST(SidecarChannel, StatusesComeBackAsTheSidecarSetThem) {
    RunningSidecar s;
    // Values outside the HTTP range must pass unchanged. 65736 is 65536 + 200, so a status cut to
    // 16 bits on the way would wrongly arrive as 200.
    const struct {
        std::string query;
        std::int32_t status;
    } cases[] = {{"code=0", 0}, {"code=-1", -1}, {"code=65736", 65736}, {"code=404", 404}};
    for (const auto& c : cases) {
        auto reply = call_handle_request(s.socket(), {.method = "GET", .path = "status", .query = c.query});
        ASSERT_TRUE(reply) << c.query << ": " << reply.error().describe();
        EXPECT_EQ(reply->status_code, c.status) << c.query;
    }
}

TEST(SidecarChannel, FailuresAreGrpcStatuses) {
    RunningSidecar s;
    // The sidecar decodes the query itself, so the message comes back with a real space; code 9 is
    // gRPC's FAILED_PRECONDITION.
    auto error = call_handle_request(s.socket(), {.method = "GET", .path = "grpc-error", .query = "code=9&msg=no%20way"});
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().code_name, "FAILED_PRECONDITION");
    EXPECT_TRUE(error.error().describe().starts_with("status: FAILED_PRECONDITION, message: \"no way\""))
        << error.error().describe();

    auto fits = call_handle_request(s.socket(), {.method = "GET", .path = "big", .query = "n=4000000"});
    ASSERT_TRUE(fits) << fits.error().describe();
    EXPECT_EQ(fits->body.size(), 4'000'000u);
    // 4 MiB are 4 * 1024 * 1024 = 4194304 bytes, so this body alone is one byte over, while the
    // 4000000 above leave room for the rest of the message.
    auto too_big = call_handle_request(s.socket(), {.method = "GET", .path = "big", .query = "n=4194305"});
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().code_name, "RESOURCE_EXHAUSTED");

    // The request is not held to the answer's cap.
    auto large = call_handle_request(s.socket(), {.method = "POST", .path = "big", .query = "n=1",
                                                  .body = std::string(10'485'760, 'x')});
    // The request carried 10 MiB, well over the answer's cap, and the answer is a single byte, so
    // a failure here could not come from the answer's size.
    ASSERT_TRUE(large) << large.error().describe();
    EXPECT_EQ(large->body, "b");
}

TEST(SidecarChannel, NothingListeningIsUnavailable) {
    AppFolder app;
    auto missing = call_handle_request(app.socket_path(), {.method = "GET", .path = "echo"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code_name, "UNAVAILABLE");
    // A stale socket file with nobody behind it.
    RunningSidecar s;
    const fs::path stale = s.socket();
    ::kill(s.process->pid(), SIGKILL);
    // The process must be gone before the call, or it might still answer. Killed outright, it
    // could not remove its socket file, which the next check relies on.
    ASSERT_TRUE(s.process->wait_exit(5s));
    ASSERT_TRUE(fs::exists(stale));
    auto dead = call_handle_request(stale, {.method = "GET", .path = "echo"});
    ASSERT_FALSE(dead);
    EXPECT_EQ(dead.error().code_name, "UNAVAILABLE");
}

TEST(SidecarChannel, AMissingOrBrokenModuleFailsTheCallWithItsReason) {
    RunningSidecar s;
    const fs::path broken = s.app.dir / "broken.so";
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before anything tries to load it.
    std::ofstream(broken) << "not a shared object";
    for (const fs::path& file : {s.app.dir / "missing.so", broken}) {
        // The module choice is not tied to this sidecar or call and outlasts the loop, so the real
        // module has to be set again below.
        use_sidecar_module(file);
        auto failed = call_handle_request(s.socket(), {.method = "GET", .path = "echo"});
        ASSERT_FALSE(failed) << file;
        EXPECT_EQ(failed.error().code_name, "UNAVAILABLE") << file;
        EXPECT_TRUE(failed.error().message.starts_with("app sidecar support is not installed: " + file.string()))
            << failed.error().message;
        // The tool client reports the same cause as one text, with its own prefix before the
        // status.
        auto tool = ChannelSidecarClient(s.socket()).sidecar_request("GET", "echo", "", "");
        ASSERT_FALSE(tool);
        EXPECT_TRUE(tool.error().starts_with("gRPC call failed: status: UNAVAILABLE, message: \"app sidecar support is "
                                             "not installed: "))
            << tool.error();
    }
    // Installed again, the next call loads it.
    use_sidecar_module(ORVO_SIDECAR_MODULE);
    auto echo = call_handle_request(s.socket(), {.method = "GET", .path = "echo"});
    ASSERT_TRUE(echo) << echo.error().describe();
    EXPECT_EQ(echo->status_code, 200);
}

TEST(SidecarChannel, ConcurrentCallsAllComplete) {
    RunningSidecar s;
    std::vector<std::future<bool>> calls;
    for (int i = 0; i < 8; ++i) {
        // Without launch::async the library may put a call off until get(), and the eight would
        // then run one after another.
        calls.push_back(std::async(std::launch::async, [&, i] {
            auto r = call_handle_request(s.socket(), {.method = "GET", .path = "sleep", .query = "ms=100"});
            return r && r->body == "slept" && i >= 0;
        }));
    }
    for (auto& c : calls) EXPECT_TRUE(c.get());
}

TEST(SidecarChannel, CancelEndsACallInFlight) {
    RunningSidecar s;
    core::CancellationToken cancel;
    auto call = std::async(std::launch::async, [&] {
        // The sidecar would sleep for 60 s, twice the 30 s allowed below, so the call can be ready
        // in time just because the cancellation reached it.
        return call_handle_request(s.socket(), {.method = "GET", .path = "sleep", .query = "ms=60000"}, {.cancel = cancel});
    });
    std::this_thread::sleep_for(200ms);  // lets the call reach the sidecar; the outcome is the same either way
    cancel.cancel();
    ASSERT_EQ(call.wait_for(30s), std::future_status::ready);
    auto r = call.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code_name, "CANCELLED");
}

TEST(SidecarChannel, ToolClientSendsNoHeadersAndWordsItsFailures) {
    RunningSidecar s;
    ChannelSidecarClient client(s.socket());
    auto echo = client.sidecar_request("GET", "/echo/42", "q=x", "");
    ASSERT_TRUE(echo) << echo.error();
    auto seen = nlohmann::json::parse(echo->body);
    // The leading slash is sent as given; the sidecar drops it for its own route matching.
    EXPECT_EQ(seen["path"], "/echo/42");
    EXPECT_EQ(seen["query"], "q=x");
    EXPECT_EQ(seen["headers"], nlohmann::json::object());
    EXPECT_EQ(seen["body"], "");

    auto negative = client.sidecar_request("GET", "status", "code=-1", "");
    ASSERT_TRUE(negative);
    // A negative status is still an answer, not a failed call.
    EXPECT_EQ(negative->status, -1);

    ChannelSidecarClient impatient(s.socket(), 300ms);
    auto slow = impatient.sidecar_request("GET", "sleep", "ms=10000", "");
    ASSERT_FALSE(slow);
    // A timeout has its own short text, without the "gRPC call failed" prefix that other failures
    // carry. The sidecar would need 10 s, far beyond the 300 ms allowed.
    EXPECT_EQ(slow.error(), "timed out");

    auto failed = client.sidecar_request("GET", "grpc-error", "code=13&msg=boom", "");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("gRPC call failed: status: INTERNAL")) << failed.error();
}

}  // namespace
}  // namespace orvo::server::apps
