// The per-iteration prompt and steering work at size: the per-turn sections
// of the system text, then one steering pass over a stored history of 1,000
// messages (assistant tool calls with their results, replies in between).
//
// Target: both together under 2 ms median.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/prompt/steering.h"
#include "agent/prompt/turn_sections.h"

namespace {

using namespace orvo;
using nlohmann::json;

// Times the building of the per-turn prompt sections together with one steering pass, all on fixed
// in-memory input. The history repeats a cycle of four messages: user request, assistant tool
// call, tool result, assistant reply. Calls and results are stored as JSON text, and the index
// varies the wording and paths. With 1,000 messages the last cycle is 996 to 999, so the history
// ends on a plain assistant reply. Both contexts are filled once before the loop, and only the
// steering state is renewed.
std::vector<agent::ChatMessage> history(int n) {
    std::vector<agent::ChatMessage> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        agent::ChatMessage m;
        switch (i % 4) {
            case 0:
                m.role = "user";
                m.content = "please look at report " + std::to_string(i);
                break;
            case 1:
                m.role = "assistant";
                m.content = "Reading the report now.";
                m.tool_calls =
                    json::array(
                        {json{{"name", "os"},
                              {"input",
                               {{"resource", "file"}, {"action", "read"}, {"path", "/tmp/r" + std::to_string(i)}}}}})
                        .dump();
                break;
            case 2:
                m.role = "tool";
                m.content = std::string(300, 'r');
                m.tool_results = json::array({json{{"content", std::string(300, 'r')}, {"is_error", false}}}).dump();
                break;
            default:
                m.role = "assistant";
                m.content = "The report " + std::to_string(i) +
                            " lists the quarterly numbers for the three regions and the totals per month.";
        }
        out.push_back(std::move(m));
    }
    return out;
}

void BM_TurnSectionsAndSteering(benchmark::State& state) {
    agent::prompt::TurnPromptContext turn;
    turn.provider = "openai";
    turn.model = "gpt-4o";
    turn.agent_name = "Ada";
    turn.channel = "web";
    turn.objective = "Summarise the reports";
    turn.tasks = {{"1", "Read", "completed"}, {"2", "Summarise", "in_progress"}};
    turn.timezone = "Asia/Kolkata";
    agent::prompt::TurnEnvironment env;
    // A fixed time keeps any text that depends on the clock the same from run to run.
    env.now_unix = 1772703420;
    env.host = "bench";
    env.data_dir = "/data";

    agent::prompt::SteeringContext ctx;
    ctx.messages = history(1'000);
    ctx.provider = "openai";
    ctx.recent_tool_names.assign(10, "os");
    // Ten fingerprints from (0, 0, 0) to (9, 9, 0), no two alike, although the tool name above is
    // the same ten times.
    for (int i = 0; i < 10; ++i) ctx.tool_fingerprints.emplace_back(i, i, 0);
    ctx.iteration = 9;
    ctx.max_iterations = 100;
    ctx.agent_name = "Ada";
    ctx.channel = "web";
    for (auto _ : state) {
        benchmark::DoNotOptimize(agent::prompt::build_turn_prompt_sections(turn, env));
        // A new state for each pass, so that nothing one pass records can change the work of the
        // next.
        agent::prompt::SteeringState st;
        benchmark::DoNotOptimize(agent::prompt::run_steering(ctx, st));
    }
}
BENCHMARK(BM_TurnSectionsAndSteering)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
