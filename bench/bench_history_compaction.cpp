// The compaction of one iteration's history at size: 2,000 messages holding
// about 5 MB of tool results (500 tool exchanges of 10 KB), through the
// three compaction stages and the history window as every iteration runs
// them: once over the threshold (the stages work) and once under it (each
// stage compares the estimate and reads no JSON).
//
// Target: under 5 ms per iteration.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/compaction/history_compaction.h"

namespace {

using namespace orvo;

std::vector<agent::ChatMessage> history() {
    std::vector<agent::ChatMessage> out;
    const std::string body = [] {
        std::string s;
        while (s.size() < 10'000) s += "output line of a command that ran for a while\n";
        return s;
    }();
    for (int i = 0; i < 500; ++i) {
        agent::ChatMessage user;
        user.role = "user";
        user.content = "please look at item " + std::to_string(i) + " and tell me what it says about the plan.";
        user.created_at = 1'700'000'000 + i;
        agent::ChatMessage call;
        call.role = "assistant";
        call.tool_calls = R"([{"id":"c)" + std::to_string(i) +
                          R"(","name":"system","input":{"resource":"shell","command":"cat item)" + std::to_string(i) +
                          R"("}}])";
        call.created_at = user.created_at;
        agent::ChatMessage result;
        result.role = "tool";
        result.content = body;
        result.tool_results =
            R"([{"tool_call_id":"c)" + std::to_string(i) + R"(","content":"see content","is_error":false}])";
        result.created_at = user.created_at;
        agent::ChatMessage answer;
        answer.role = "assistant";
        answer.content = "Item " + std::to_string(i) + " says the plan holds.";
        answer.created_at = user.created_at;
        out.insert(out.end(), {user, call, result, answer});
    }
    return out;
}

void iteration(benchmark::State& state, std::uint64_t threshold) {
    const auto messages = history();
    const std::int64_t now = 1'800'000'000;
    for (auto _ : state) {
        // Every iteration loads a fresh list; the copy is not the stages' cost.
        state.PauseTiming();
        auto list = messages;
        state.ResumeTiming();
        auto s1 = agent::time_based_micro_compact(std::move(list), threshold, now);
        auto s2 = agent::micro_compact_tool_results(std::move(s1.messages), threshold);
        auto s3 = agent::summarize_old_turns(std::move(s2.messages), threshold);
        auto window = agent::split_history_window(std::move(s3.messages), now, threshold + 20'000);
        benchmark::DoNotOptimize(window);
        state.PauseTiming();
        window = {};
        state.ResumeTiming();
    }
}

void BM_CompactionOverThreshold(benchmark::State& state) { iteration(state, 40'000); }
void BM_CompactionUnderThreshold(benchmark::State& state) { iteration(state, 10'000'000); }

BENCHMARK(BM_CompactionOverThreshold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactionUnderThreshold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
