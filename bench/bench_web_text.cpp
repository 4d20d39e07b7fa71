// html_to_text over a generated 10 MB page (target: 100 MB/s), with a plain
// byte copy of the same page measured in the same run as the reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "tools/web_tool/page_text.h"

namespace {

// The page is built once, on the first call, and both benchmarks make that call before their timed
// loops, so building it costs neither of them time and both work on the same bytes.
const std::string& page() {
    static const std::string p = [] {
        std::string s = "<html><head><style>body { color: red; }</style><script>var a = 1;</script></head><body>";
        std::size_t i = 0;
        // The length is tested before each item is added, so the page ends a little over
        // 10,000,000 bytes, by less than one item plus the closing tags.
        while (s.size() < 10 * 1000 * 1000) {
            s += "<div class=\"item\"><h2>Heading ";
            s += std::to_string(i++);
            s += "</h2><p>Some   text with &amp; entities &lt;b&gt; and\n   line breaks, café naïve — words.</p>"
                 "<a href=\"https://example.com/x\">a link</a></div>\n";
        }
        return s + "</body></html>";
    }();
    return p;
}

void BM_HtmlToText(benchmark::State& state) {
    const std::string& p = page();
    for (auto _ : state) {
        auto t = orvo::tools::web::html_to_text(p);
        benchmark::DoNotOptimize(t);
    }
    // Both benchmarks report bytes the same way, passes times page size, so their two rates can be
    // compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(p.size()));
}
BENCHMARK(BM_HtmlToText)->Unit(benchmark::kMillisecond);

void BM_CopyReference(benchmark::State& state) {
    const std::string& p = page();
    for (auto _ : state) {
        std::string c(p);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(p.size()));
}
BENCHMARK(BM_CopyReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
