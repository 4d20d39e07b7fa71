// One Kinn channel message against a full 40-line buffer that mentions four
// local agents: buffering, mention resolution, the guards and the choice of
// who answers, then the transcript with the mentions shown by name.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "core/log.h"
#include "server/channels/channel_dispatch.h"
#include "server/channels/channel_intake.h"

namespace server = orvo::server;

static void BM_ChannelMessageFourMentions(benchmark::State& state) {
    orvo::core::init_logging({.dir = {}, .filter = "error", .console = false});
    server::ChannelState channels;
    auto now = server::ChannelClock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < 40; ++i) {
        channels.buffer("conv", {"Person " + std::to_string(i % 3),
                                 "line " + std::to_string(i) + " about the plan, <@a1> what do you think?", now});
    }
    const std::map<std::string, std::string> agents = {{"a1", "agent-1"}, {"b2", "agent-2"}, {"c3", "agent-3"}, {"d4", "agent-4"}};
    const std::map<std::string, std::string, std::less<>> names = {{"a1", "Ann"}, {"b2", "Bo"}, {"c3", "Cy"}, {"d4", "Di"}};
    server::ChannelLookups lookups;
    lookups.resolve_mention = [&](std::string_view id) -> std::optional<std::string> {
        auto it = agents.find(std::string(id));
        if (it == agents.end()) return std::nullopt;
        return it->second;
    };
    lookups.offer_waiting_run = [] { return false; };
    const std::map<std::string, std::string> meta;
    const std::string text = "<@a1> <@b2> <@c3> <@d4> can each of you give me a status update on the launch?";
    const server::ChannelIntakeInput in{"conv", "person-1", text, text, &meta};
    for (auto _ : state) {
        // Far enough apart that the per-conversation dispatch cap never bites.
        now += std::chrono::seconds(16);
        auto d = server::decide_channel_message(channels, in, lookups, now);
        auto lines = channels.take("conv");
        auto prompt = server::channel_prompt(lines, text, names);
        benchmark::DoNotOptimize(prompt);
        state.PauseTiming();
        for (auto& l : lines) channels.buffer("conv", std::move(l));
        state.ResumeTiming();
        if (d.targets.size() != 4) state.SkipWithError("expected four targets");
    }
}
BENCHMARK(BM_ChannelMessageFourMentions)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
