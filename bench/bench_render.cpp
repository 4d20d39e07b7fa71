// Document rendering: a three-page Markdown report to PDF through a warm
// renderer process (the first call, which starts the process and loads the
// fonts, is reported apart as first_call_ms), and 100,000 CSV rows to a
// workbook, with the process's peak resident memory (peak_rss_mib).
//
// Targets: the PDF under 150 ms (median) once warm; the workbook under 3 s
// and 300 MiB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "render/csv_to_xlsx.h"
#include "render/markdown_to_typst.h"
#include "render/node_renderer.h"

namespace {

// About three A4 pages: headings, paragraphs, a list and a table.
const std::string& report() {
    static const std::string text = [] {
        std::string md = "# Quarterly report\n\n";
        for (int section = 1; section <= 6; ++section) {
            md += "## Section " + std::to_string(section) + "\n\n";
            for (int p = 0; p < 3; ++p) {
                md += "The figures for this part of the year moved as expected, with *steady* demand, a few "
                      "**notable** orders and costs of $5 per unit on average; see a//b for details. ";
                md += "Shipping times stayed within the agreed window and returns were rare.\n\n";
            }
            md += "- first point\n- second point\n- third point\n\n";
            md += "| Item | Qty | Cost |\n|---|---|---|\n| bolt | 12 | 0.50 |\n| nut | 40 | 0.20 |\n| gear | 3 | 7.00 |\n\n";
        }
        return md;
    }();
    return text;
}

void BM_MarkdownToPdfWarm(benchmark::State& state) {
    orvo::render::NodeRenderer renderer(orvo::render::NodeRendererOptions{.renderer_dir = ORVO_RENDER_NODE_DIR});
    const std::string typst = orvo::render::markdown_typst_text(report());
    const auto start = std::chrono::steady_clock::now();
    auto first = renderer.typst_pdf(typst);
    const double first_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!first) {
        state.SkipWithError(orvo::render::render_error_text(first.error()).c_str());
        return;
    }
    for (auto _ : state) {
        auto pdf = renderer.typst_pdf(typst);
        if (!pdf) {
            state.SkipWithError(orvo::render::render_error_text(pdf.error()).c_str());
            return;
        }
        benchmark::DoNotOptimize(pdf->bytes.size());
    }
    state.counters["first_call_ms"] = first_ms;
    state.counters["pdf_bytes"] = static_cast<double>(first->bytes.size());
}
BENCHMARK(BM_MarkdownToPdfWarm)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CsvToXlsx100kRows(benchmark::State& state) {
    std::string csv = "id,name,qty,price,note\n";
    for (int i = 0; i < 100'000; ++i) {
        csv += std::to_string(i + 1) + ",item " + std::to_string(i) + "," + std::to_string(i % 97) + "," +
               std::to_string((i % 1000) / 10.0) + ",\"a note, with a comma\"\n";
    }
    for (auto _ : state) {
        auto xlsx = orvo::render::csv_to_xlsx(csv);
        if (!xlsx) {
            state.SkipWithError(xlsx.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(xlsx->size());
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_CsvToXlsx100kRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
