// Throughput of the two streaming readers over a recorded-style 10 MB body
// of server-sent events, fed in network-sized reads.
#include <benchmark/benchmark.h>

#include <string>

#include "ai/providers/anthropic_stream.h"
#include "ai/providers/openai_stream.h"

namespace {

// Builds one synthetic event body for each of two wire formats and times how fast the matching
// parser turns it into events. Each benchmark keeps its body in a function-local static and passes
// it to the shared run template, which makes a new parser for every iteration, feeds it the body
// slice by slice and then signals the end. The bodies contain nothing random, so repeated runs
// parse the same bytes.
constexpr std::size_t body_size = 10 * 1024 * 1024;
constexpr std::size_t read_size = 16 * 1024;

// Two-, three- and four-byte UTF-8 characters are mixed in, so a read may end inside a character.
// The words are pasted into JSON strings unescaped: "then\\n" holds a backslash and an n, a valid
// JSON escape, while a bare quote or a real line break would spoil the event.
const char* const words[] = {"the ", "provider ", "streams ", "caf\xC3\xA9 ", "tokens ", "\xE6\x97\xA5\xE6\x9C\xAC ",
                             "quickly, ", "and ", "\xF0\x9F\x98\x80 ", "then\\n", "stops. "};

std::string openai_body() {
    std::string body;
    // The loop stops at the first event that reaches body_size, so the spare 4096 bytes cover that
    // event's overshoot and the closing events without another allocation.
    body.reserve(body_size + 4096);
    std::size_t i = 0;
    while (body.size() < body_size) {
        // Events 199, 399 and so on carry a complete tool call instead of text; the index in the
        // id (call_199) keeps the calls distinct.
        if (i % 200 == 199) {
            body += R"(data: {"id":"chatcmpl-9x","object":"chat.completion.chunk","created":1718000000,"model":"gpt-4o-mini","system_fingerprint":"fp_1","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_)" +
                    std::to_string(i) + R"(","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"/tmp/a\"}"}}]},"logprobs":null,"finish_reason":null}]})" "\n\n";
        } else {
            std::string text;
            // The three words wrap round the table: i = 9 takes entries 9, 10 and 0.
            for (int w = 0; w < 3; ++w) text += words[(i + static_cast<std::size_t>(w)) % std::size(words)];
            body += R"(data: {"id":"chatcmpl-9x","object":"chat.completion.chunk","created":1718000000,"model":"gpt-4o-mini","system_fingerprint":"fp_1","choices":[{"index":0,"delta":{"content":")" +
                    text + R"("},"logprobs":null,"finish_reason":null}]})" "\n\n";
        }
        ++i;
    }
    body += R"(data: {"id":"chatcmpl-9x","object":"chat.completion.chunk","created":1718000000,"model":"gpt-4o-mini","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})" "\n\n";
    body += R"(data: {"id":"chatcmpl-9x","object":"chat.completion.chunk","created":1718000000,"model":"gpt-4o-mini","choices":[],"usage":{"prompt_tokens":900,"completion_tokens":4000,"total_tokens":4900}})" "\n\n";
    body += "data: [DONE]\n\n";
    return body;
}

std::string anthropic_body() {
    std::string body;
    body.reserve(body_size + 4096);
    body += "event: message_start\n";
    body += R"(data: {"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude","content":[],"stop_reason":null,"usage":{"input_tokens":900,"output_tokens":1}}})" "\n\n";
    body += "event: content_block_start\n";
    body += R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})" "\n\n";
    std::size_t i = 0;
    while (body.size() < body_size) {
        std::string text;
        for (int w = 0; w < 3; ++w) text += words[(i + static_cast<std::size_t>(w)) % std::size(words)];
        body += "event: content_block_delta\n";
        body += R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + text + R"("}})" "\n\n";
        if (i % 500 == 499) body += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
        ++i;
    }
    body += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n";
    body += R"(data: {"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":4000}})" "\n\n";
    body += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    return body;
}

template <class Parser>
void run(benchmark::State& state, const std::string& body) {
    std::size_t events = 0;
    for (auto _ : state) {
        Parser p([&](orvo::ai::StreamEvent e) {
            benchmark::DoNotOptimize(e);
            ++events;
            return true;
        });
        for (std::size_t at = 0; at < body.size(); at += read_size) {
            // substr shortens the last slice. The body is a little over 10 MiB, so this makes 640
            // full reads and one short one.
            p.feed(std::string_view(body).substr(at, read_size));
        }
        p.end_of_body();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    // The count runs over all iterations, so dividing gives the events of a single pass.
    state.counters["events"] = benchmark::Counter(static_cast<double>(events) / static_cast<double>(state.iterations()));
}

void BM_OpenAIStreamReader(benchmark::State& state) {
    static const std::string body = openai_body();
    run<orvo::ai::OpenAIStreamParser>(state, body);
}

void BM_AnthropicStreamReader(benchmark::State& state) {
    static const std::string body = anthropic_body();
    run<orvo::ai::AnthropicStreamParser>(state, body);
}

}  // namespace

BENCHMARK(BM_OpenAIStreamReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnthropicStreamReader)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
