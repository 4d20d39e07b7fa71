// Channel plugin lines in process: classifying a message line (parse,
// thread default) and deciding its respond scope, and cutting a plugin's
// output into lines.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_worker/channel_lines.h"
#include "agent/agent_worker/channel_scope.h"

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
BENCHMARK_MAIN();
