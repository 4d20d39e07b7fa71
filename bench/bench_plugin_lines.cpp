// Channel plugin lines in process: classifying a message line (parse,
// thread default) and deciding its respond scope, and cutting a plugin's
// output into lines. Then a real child: a channel bridge reading a plugin
// process that writes keepalive lines as fast as it can (lines per second,
// and how much the resident memory grew over the runs), and the watch
// de-duplication of events on a real SQLite file (events per second).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_worker/channel_bridge.h"
#include "agent/agent_worker/channel_lines.h"
#include "agent/agent_worker/channel_scope.h"
#include "agent/agent_worker/watch_lines.h"
#include "bench_store.h"
#include "db/event_dedup_queries.h"
#include "qapp/plugins/plugin_runner.h"
#include "qapp/plugins/plugin_store.h"

namespace agent = orvo::agent;

static void BM_ClassifyAndScope(benchmark::State& state) {
    const std::string line =
        R"({"text":"hello there, can you help?","channel":"C1","ts":"1712345678.0001","channel_type":"channel",)"
        R"("user":"U123","mentions_bot":false})";
    agent::ParticipatingThreads threads;
    threads.record("C1", "1712345678.0001");
    std::int64_t answered = 0;
    for (auto _ : state) {
        auto kind = agent::classify_channel_line(line, agent::ChannelReader::per_agent);
        if (auto* m = std::get_if<agent::ChannelMessage>(&kind)) answered += agent::in_respond_scope(*m->message, threads);
    }
    benchmark::DoNotOptimize(answered);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassifyAndScope);

static void BM_ClassifyKeepalive(benchmark::State& state) {
    const std::string line = R"({"event":"keepalive","status":"ok"})";
    for (auto _ : state) benchmark::DoNotOptimize(agent::classify_channel_line(line, agent::ChannelReader::per_agent));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassifyKeepalive);

static void BM_CutLines(benchmark::State& state) {
    std::string chunk;
    while (chunk.size() < 8192) chunk += R"({"event":"keepalive"})" "\n";
    agent::ChannelLineBuffer buffer;
    std::int64_t lines = 0;
    for (auto _ : state) lines += static_cast<std::int64_t>(buffer.feed(chunk).size());
    state.SetItemsProcessed(lines);
}
BENCHMARK(BM_CutLines);

namespace {

namespace fs = std::filesystem;

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A temporary plugin folder whose "chat" executable writes `lines`
// keepalive lines, then one direct message, then waits for its input to
// close.
struct KeepaliveChild {
    explicit KeepaliveChild(long lines) {
        std::string tmpl = (fs::temp_directory_path() / "orvo-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        fs::create_directories(dir / "user" / "chat");
        exe = dir / "user" / "chat" / "chat";
        std::ofstream(exe) << "#!/bin/sh\n"
                           << "yes '{\"event\":\"keepalive\"}' | head -n " << lines << "\n"
                           << R"(echo '{"text":"done","channel":"C1","ts":"1","channel_type":"im","user":"U1"}')" "\n"
                           << "exec cat >/dev/null\n";
        fs::permissions(exe, fs::perms::owner_all);
        store = std::make_shared<orvo::qapp::PluginStore>(dir / "user", dir / "installed", dir / "data");
    }
    ~KeepaliveChild() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir, exe;
    std::shared_ptr<orvo::qapp::PluginStore> store;
};

}  // namespace

// From the start of the bridge to the message after the keepalives: the
// child's spawn plus reading and classifying every line.
static void BM_KeepalivesFromARealChild(benchmark::State& state) {
    orvo::core::init_logging({.dir = {}, .filter = "warn", .console = true});
    const long lines = state.range(0);
    KeepaliveChild child(lines);
    long first_rss = 0, last_rss = 0;
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv;
        bool answered = false;
        agent::AgentChannelsConfig config;
        config.agent_id = "A";
        config.agent_name = "Bot";
        config.channels.push_back(agent::AgentChannel{
            "chat", orvo::qapp::plugin_runner_new("chat", child.exe, child.store), {}, std::chrono::seconds(5)});
        config.chat = [&](const agent::ChannelChatRequest&) -> std::expected<std::string, agent::ChannelChatFailure> {
            std::lock_guard lock(m);
            answered = true;
            cv.notify_all();
            return std::string();
        };
        const auto started = std::chrono::steady_clock::now();
        auto channels = agent::start_agent_channels(std::move(config));
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return answered; });
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        channels->stop();
        last_rss = resident_kib();
        if (first_rss == 0) first_rss = last_rss;
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["rss_growth_kib"] = static_cast<double>(last_rss - first_rss);
}
BENCHMARK(BM_KeepalivesFromARealChild)->Arg(200'000)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

// One event per iteration: looked up, then recorded when new; half of them
// repeat an earlier one.
static void BM_WatchDedupOnSqlite(benchmark::State& state) {
    orvo::bench::BenchStore store;
    std::int64_t i = 0, duplicates = 0;
    for (auto _ : state) {
        const auto ev = agent::worker::watch_event("mail", "new_message", false, nlohmann::json{{"id", i / 2}});
        ++i;
        auto seen = orvo::db::event_seen_recently(store.store(), ev.fingerprint);
        if (seen && *seen) {
            ++duplicates;
            continue;
        }
        (void)orvo::db::record_event(store.store(), ev.fingerprint, ev.name);
    }
    benchmark::DoNotOptimize(duplicates);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WatchDedupOnSqlite)->Iterations(20'000);

BENCHMARK_MAIN();
