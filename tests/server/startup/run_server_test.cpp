// The run function in this process: the step table's failure policy, the
// fatal steps, and a whole run from start-up to the shutdown sequence.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/memory/memory_tasks.h"
#include "config/config.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/env.h"
#include "net/http_client.h"
#include "server/startup/run_server.h"
#include "server/startup/startup_steps.h"
#include "support/orvo_process.h"
#include "support/temp_dir.h"

namespace orvo::server {
namespace {

using types::CoreError;

// Gives each test its own home folder and a configuration that keeps the database inside it.
// Several tests tell how far the start-up came by which files exist there: orvo.db once the
// database was opened, bot_id after a later step.
class RunServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the test starts any thread of its own.
        ASSERT_TRUE(core::env::set("ORVO_HOME", home_.path().string()));
        // A value inherited from the caller's environment would let the non-loopback host through
        // and break the test that expects a refusal.
        ASSERT_TRUE(core::env::unset("ORVO_ALLOW_REMOTE"));
        std::filesystem::create_directories(home_ / "data");
    }
    // Port 0 lets the system choose a free port; the tests that serve then learn the real one from
    // on_listening. The tests that need a known port pass it in.
    config::Config make_config(std::uint16_t port) const {
        auto c = config::Config::default_value();
        c.Host = "127.0.0.1";
        c.Port = port;
        c.Database.SQLitePath = (home_ / "data/orvo.db").string();
        return c;
    }
    test::TempDir home_;
};

// A listener that holds a loopback port for the test's lifetime.
struct HeldPort {
    // The port in addr stays 0 for the bind, so the kernel picks a free one, and getsockname then
    // reads back which one it was.
    HeldPort() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd, 1);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        // sin_port is in network byte order.
        port = ntohs(addr.sin_port);
    }
    ~HeldPort() { ::close(fd); }
    int fd = -1;
    std::uint16_t port = 0;
};

// Checks the real table: numbers run from 1 to 42 without a gap, and the list of fatal steps is
// compared whole, so changing any step's failure policy has to be repeated here.
TEST(StartupSteps, RunInOrderAndOnlySevenEndTheRun) {
    auto steps = startup_steps();
    ASSERT_EQ(steps.size(), 42u);
    std::vector<int> fatal;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].number, static_cast<int>(i + 1));
        EXPECT_FALSE(steps[i].name.empty());
        if (steps[i].on_failure == OnFailure::EndsRun) fatal.push_back(steps[i].number);
    }
    EXPECT_EQ(fatal, (std::vector<int>{1, 5, 9, 39, 40, 41, 42}));
}

// A global, because the step functions are plain functions with nowhere else to record a call.
// Each call appends the next count, so the list shows how many steps ran and not which ones. It
// must be cleared before a run.
std::vector<int> g_ran;
types::Result<void> ok_step(StartupContext&) {
    g_ran.push_back(static_cast<int>(g_ran.size()) + 1);
    return {};
}
types::Result<void> failing_step(StartupContext&) {
    g_ran.push_back(static_cast<int>(g_ran.size()) + 1);
    return std::unexpected(CoreError::internal("boom"));
}

TEST(StartupSteps, LoggedFailureGoesOnAndFatalFailureStops) {
    // Step 1 fails but is only logged, 2 runs, 3 fails and ends the run, so 4 is never called.
    // That makes three calls, recorded as 1, 2, 3.
    const StartupStep steps[] = {
        {1, "a", OnFailure::Logged, failing_step},
        {2, "b", OnFailure::Logged, ok_step},
        {3, "c", OnFailure::EndsRun, failing_step},
        {4, "d", OnFailure::Logged, ok_step},
    };
    StartupContext ctx;
    g_ran.clear();
    auto r = run_startup_steps(ctx, steps);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::internal("boom"));
    EXPECT_EQ(g_ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(RunServerTest, TakenPortEndsTheRunBeforeTheDatabaseIsOpened) {
    // Has to stay alive until run_server returns, since its destructor frees the port.
    HeldPort held;
    auto r = run_server(make_config(held.port), true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::PortInUse));
    const auto port = std::to_string(held.port);
    EXPECT_EQ(r.error().to_string(), "port " + port + " cannot be used: another program is listening on 127.0.0.1:" +
                                         port + " (stop it, or set ORVO_PORT to a free port)");
    // No database file shows that the port is tried before the database is opened, so a second
    // start can't touch the data of a program already running.
    EXPECT_FALSE(std::filesystem::exists(home_ / "data/orvo.db"));
}

// A client socket bound to the port (a connection of another program that
// has not closed yet) makes the bind fail though nothing listens there: the
// answer says so, not that another instance runs.
TEST_F(RunServerTest, PortHeldByAConnectionNamesTheConnection) {
    // Only the other end for the client's connection. The port under test is the client's own
    // local port, where nothing listens.
    HeldPort peer;
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding before connecting fixes the local address to loopback, with a port the kernel picks.
    // getsockname then tells which port the server should be given.
    ASSERT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t len = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(peer.port);
    // This succeeds without an accept on the other side: the kernel completes the connection for a
    // listening socket with room in its backlog.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const auto port = std::to_string(ntohs(local.sin_port));

    // The client is closed after this call, not before, because its open connection is what makes
    // the bind fail.
    auto r = run_server(make_config(ntohs(local.sin_port)), true);
    ::close(client);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::PortInUse));
    EXPECT_EQ(r.error().to_string(), "port " + port + " cannot be used: a connection of another program still holds 127.0.0.1:" +
                                         port + " (it is let go within a minute; or set ORVO_PORT to a free port)");
    EXPECT_FALSE(std::filesystem::exists(home_ / "data/orvo.db"));
}

TEST_F(RunServerTest, UnusableDatabaseEndsTheRun) {
    // The port must really be free, or the run would end at the port check and never reach the
    // database.
    auto config = make_config(test::pick_free_port());
    std::filesystem::create_directories(config.Database.SQLitePath);  // a folder where the file should be
    // The open fails at every try; the pool's wait for a first connection
    // need not be the usual half minute to show it.
    RunOptions options;
    options.store.pool.connection_timeout = std::chrono::milliseconds(500);
    auto r = run_server(config, true, std::move(options));
    ASSERT_FALSE(r);
    // Either kind will do: the test asks that the run ends on the database, not at which stage of
    // opening it.
    EXPECT_TRUE(r.error().is(CoreError::Kind::Database) || r.error().is(CoreError::Kind::Migration))
        << r.error().debug_string();
    // The bot id is written after the database is open, so a run that ends here must not have left
    // one.
    EXPECT_FALSE(std::filesystem::exists(home_ / "bot_id"));
}

TEST_F(RunServerTest, NonLoopbackHostIsRefusedAfterTheStartUpSteps) {
    auto config = make_config(test::pick_free_port());
    // This address means all interfaces, which is refused unless ORVO_ALLOW_REMOTE is set; SetUp
    // made sure it isn't.
    config.Host = "0.0.0.0";
    auto r = run_server(config, true);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(CoreError::Kind::Server));
    EXPECT_EQ(r.error().message(), "Refusing to bind to 0.0.0.0:" + std::to_string(config.Port) +
                                       " — Orvo is designed for localhost-only access. Set "
                                       "ORVO_ALLOW_REMOTE=true to override.");
    // Both files exist, unlike in the tests above, so the refusal came after the steps that open
    // the database and write the bot id.
    EXPECT_TRUE(std::filesystem::exists(home_ / "data/orvo.db"));
    EXPECT_TRUE(std::filesystem::exists(home_ / "bot_id"));
}

// The server runs on a second thread, and two promises steer it: `listening` brings its port to
// the test, `stop` lets wait_for_shutdown return. The three shutdown callbacks record the order in
// which they are called.
TEST_F(RunServerTest, ServesUntilShutdownAndRunsTheSequenceInOrder) {
    std::promise<std::uint16_t> listening;
    std::promise<void> stop;
    std::mutex mu;
    std::vector<std::string> stages;
    int status_during_sequence = 0;
    std::chrono::milliseconds drain_limit{0};
    // Written by the test before stop.set_value() and read by the sidecar callback after the wait
    // on that promise, so the hand-over orders the two accesses and no lock is needed.
    std::uint16_t port = 0;

    RunOptions options;
    options.on_listening = [&](std::uint16_t p) { listening.set_value(p); };
    // share() turns the move-only future into one that can be copied, so the lambda holding it can
    // be copied as well.
    options.wait_for_shutdown = [f = stop.get_future().share()] { f.wait(); };
    options.shutdown.drain_extractions = [&](std::chrono::milliseconds limit) {
        std::lock_guard lk(mu);
        drain_limit = limit;
        stages.push_back("drain");
    };
    options.shutdown.stop_app_sidecars = [&] {
        // Requests are still answered while the sequence runs.
        net::HttpClient http;
        auto r = http.get("http://127.0.0.1:" + std::to_string(port) + "/health");
        // Taken after the request has finished, so the lock isn't held during network work.
        std::lock_guard lk(mu);
        status_during_sequence = r ? r->status : -1;
        stages.push_back("sidecars");
    };
    options.shutdown.disconnect_comm = [&] {
        std::lock_guard lk(mu);
        stages.push_back("comm");
    };

    // The options are moved into the server here and can't be used afterwards. The future of
    // std::async waits for the thread when destroyed, so the promises and the record captured by
    // reference, all declared earlier, outlive the run.
    auto run = std::async(std::launch::async, [&] { return run_server(make_config(0), true, std::move(options)); });
    auto f = listening.get_future();
    // A start-up that fails never sets the promise; the time limit turns that into a failed test
    // instead of an endless wait.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    port = f.get();
    ASSERT_NE(port, 0);

    net::HttpClient http;
    auto r = http.get("http://127.0.0.1:" + std::to_string(port) + "/health");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);

    stop.set_value();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto result = run.get();
    EXPECT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(stages, (std::vector<std::string>{"drain", "sidecars", "comm"}));
    EXPECT_EQ(drain_limit, std::chrono::milliseconds(10'000));
    EXPECT_EQ(status_during_sequence, 200);
    // Serving has stopped.
    auto after = http.get("http://127.0.0.1:" + std::to_string(port) + "/health");
    // A refused connection and any answer other than 200 both count as stopped.
    EXPECT_FALSE(after && after->status == 200);
}

// Without a drain of the caller's, the shutdown waits for the memory's
// in-flight tasks with its own lines; the task here ends only once the
// drain has taken it.
TEST_F(RunServerTest, ShutdownDrainsInFlightMemoryTasks) {
    test::TempDir logs;
    // Sends the log to a file of the test's, as the drain can be followed only through the lines
    // it writes.
    core::init_logging({.dir = logs.path(), .filter = "info", .console = false});
    std::promise<std::uint16_t> listening;
    std::promise<void> stop;
    RunOptions options;
    options.on_listening = [&](std::uint16_t p) { listening.set_value(p); };
    options.wait_for_shutdown = [f = stop.get_future().share()] { f.wait(); };
    auto run = std::async(std::launch::async, [&] { return run_server(make_config(0), true, std::move(options)); });
    auto f = listening.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);

    core::CancellationToken release;
    // Shared with the task by value, so the flag lives as long as either side needs it.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Registered before the stop, so the drain finds exactly this one task and logs count=1.
    agent::memory::track_in_flight_task(core::spawn([release, finished] {
        release.wait();
        finished->store(true);
    }));
    stop.set_value();
    while (agent::memory::in_flight_task_count() != 0) std::this_thread::yield();
    // The loop above ends once the drain has taken the task off the list. Releasing it earlier
    // could let it finish first, and the drain might then have nothing to wait for.
    release.cancel();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(run.get());
    EXPECT_TRUE(finished->load());
    // Lines still waiting to be written would be missing from the file read next.
    core::flush_logs();
    const std::string text = test::read_file(logs / "orvo.log");
    // Logging is shared by the whole process, so it goes back to the console before the temp
    // folder is removed.
    core::init_logging({.dir = {}, .filter = "info", .console = true});
    const auto draining = text.find("draining in-flight memory extractions... count=1 timeout_secs=10");
    const auto drained = text.find("all in-flight extractions drained");
    const auto after = text.find("extractions drained, stopping app sidecars...");
    ASSERT_NE(draining, std::string::npos) << text;
    ASSERT_NE(drained, std::string::npos) << text;
    EXPECT_LT(draining, drained);
    EXPECT_LT(drained, after);
}

}  // namespace
}  // namespace orvo::server
