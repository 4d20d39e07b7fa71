// Rendering assistant messages to HTML: 2 MB messages made of tables the
// renderer bounds (3,000 columns; narrow tables whose rows are 3,000 cells
// wide; thousands of small tables past the message's cell budget), a 2 MB
// message of prose, and a message of ordinary size with a small table.
//
// Target: each 2 MB message with tables under 100 ms (median).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "server/chat/chat_markdown.h"

namespace {

// Generates five Markdown messages and times markdown_to_html on each through the shared render()
// loop. Four of them repeat a block until this size, 2,097,152 bytes, is reached; the fifth is a
// short mixed message. Each text is a function-local static that is built while the arguments of
// render() are evaluated, so generation stays out of the timing.
constexpr std::size_t k_message_bytes = 2u << 20;

// row(2, " a ") gives "| a | a |" and a newline; with "---" as the cell it gives the separator
// line that turns the row above into a table header.
std::string row(std::size_t cells, const char* cell) {
    std::string out = "|";
    for (std::size_t i = 0; i < cells; ++i) {
        out += cell;
        out += '|';
    }
    return out + "\n";
}

// `block` repeated, a blank line after each, up to 2 MB.
template <class Block>
std::string two_megabytes_of(Block block) {
    // Whole blocks are added until the size is reached, so the text passes 2 MB by less than one
    // block and never ends inside a table.
    std::string out;
    while (out.size() < k_message_bytes) out += block() + "\n";
    return out;
}

// Header, separator and body all have 3,000 cells. A block is about 204 KB, so the message holds
// 11 such tables.
const std::string& wide_tables() {
    static const std::string text = two_megabytes_of([] {
        std::string t = "Results by sample:\n\n" + row(3000, " s ") + row(3000, "---");
        for (int r = 0; r < 10; ++r) t += row(3000, " 0.5 ");
        return t;
    });
    return text;
}

// The header fixes two columns while each body row brings 3,000 cells, so 2,998 cells per row have
// no column. At about 60 KB a block this makes 35 tables.
const std::string& wide_rows() {
    static const std::string text = two_megabytes_of([] {
        std::string t = row(2, " a ") + row(2, "---");
        for (int r = 0; r < 5; ++r) t += row(3000, " x ");
        return t;
    });
    return text;
}

// A table with its blank line takes 31 bytes, which gives 67,651 tables in one message.
const std::string& many_small_tables() {
    static const std::string text = two_megabytes_of([] { return row(2, " a ") + row(2, "---") + row(2, " 1 "); });
    return text;
}

const std::string& prose() {
    static const std::string text = two_megabytes_of([] {
        // The text ends in a newline and two_megabytes_of adds another, so each copy is a
        // paragraph of its own.
        return std::string(
            "Some **bold** text with `code`, a [link](https://example.com) and ~~struck~~ words, as a model "
            "writes them in a paragraph of an answer.\n");
    });
    return text;
}

const std::string& ordinary_message() {
    static const std::string text = [] {
        std::string t = "Here is what I found in the logs.\n\n## Summary\n\n";
        for (int i = 0; i < 8; ++i) t += "- Point " + std::to_string(i) + " with *emphasis* and `inline code`\n";
        // The separator row asks for left, centred and right alignment, so cells with alignment
        // are rendered too.
        t += "\n| Service | Status | Latency |\n|:--|:-:|--:|\n";
        for (int i = 0; i < 12; ++i) t += "| api-" + std::to_string(i) + " | ok | " + std::to_string(20 + i) + " ms |\n";
        t += "\n```cpp\nint main() {\n    return 0;\n}\n```\n\n";
        for (int i = 0; i < 6; ++i) {
            t += "A paragraph that explains the finding in plain words, with a [reference](https://example.com/" +
                 std::to_string(i) + ") and a closing remark.\n\n";
        }
        return t;
    }();
    return text;
}

void render(benchmark::State& state, const std::string& markdown) {
    std::size_t html = 0;
    for (auto _ : state) {
        std::string out = orvo::server::markdown_to_html(markdown);
        // The size is kept outside the loop for the html_kb counter; it is that of the last pass,
        // and the input is the same for all of them.
        html = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * markdown.size()));
    // Divided by 1024, so a 2 MB message shows as slightly over 2048.
    state.counters["markdown_kb"] = static_cast<double>(markdown.size()) / 1024;
    state.counters["html_kb"] = static_cast<double>(html) / 1024;
}

void BM_WideTables2MB(benchmark::State& state) { render(state, wide_tables()); }
BENCHMARK(BM_WideTables2MB)->Unit(benchmark::kMillisecond);

void BM_WideRowsInNarrowTables2MB(benchmark::State& state) { render(state, wide_rows()); }
BENCHMARK(BM_WideRowsInNarrowTables2MB)->Unit(benchmark::kMillisecond);

void BM_ManySmallTables2MB(benchmark::State& state) { render(state, many_small_tables()); }
BENCHMARK(BM_ManySmallTables2MB)->Unit(benchmark::kMillisecond);

void BM_Prose2MB(benchmark::State& state) { render(state, prose()); }
BENCHMARK(BM_Prose2MB)->Unit(benchmark::kMillisecond);

void BM_OrdinaryMessage(benchmark::State& state) { render(state, ordinary_message()); }
BENCHMARK(BM_OrdinaryMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
