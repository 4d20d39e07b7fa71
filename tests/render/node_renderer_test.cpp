// The renderer process: the real Typst compiler in bubblewrap (a sealed
// world: no files, no packages, only its own fonts), and a local stand-in
// for time-outs, deaths and the limit of two processes.
#include "render/node_renderer.h"

#include <atomic>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command_output.h"
#include "render/markdown_to_typst.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::render {
namespace {

namespace fs = std::filesystem;

NodeRendererOptions real_renderer() { return NodeRendererOptions{.renderer_dir = ORVO_RENDER_NODE_DIR}; }

// The stand-in script in a folder of its own, with an empty node_modules.
struct FakeRenderer {
    test::TempDir dir;
    FakeRenderer() {
        fs::copy_file(fs::path(ORVO_RENDER_TEST_DIR) / "fake_renderer/renderer.mjs", dir / "renderer.mjs");
        fs::create_directory(dir / "node_modules");
        fs::copy_file(fs::path(ORVO_RENDER_NODE_DIR) / "no-date-clock.so", dir / "no-date-clock.so");
    }
    NodeRendererOptions options(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
        return NodeRendererOptions{.renderer_dir = dir.path(), .timeout = timeout};
    }
};

std::string pdftotext(const std::string& pdf) {
    test::TempDir dir;
    const auto file = dir.write("doc.pdf", pdf);
    return test::command_output("pdftotext -layout '" + file.string() + "' - 2>&1").text;
}

TEST(NodeRenderer, TypstAndMarkdownToPdf) {
    NodeRenderer renderer(real_renderer());
    auto pdf = renderer.typst_pdf("= Hello\nworld");
    ASSERT_TRUE(pdf) << render_error_text(pdf.error());
    EXPECT_TRUE(pdf->bytes.starts_with("%PDF-"));

    auto report = renderer.typst_pdf(markdown_typst_text(
        "# Title\n\nPrice $5 #1 @me\n\nsee a//b and more\n\n| Item | Cost |\n|---|---|\n| bolt | 12 |\n"));
    ASSERT_TRUE(report) << render_error_text(report.error());
    const std::string text = pdftotext(report->bytes);
    for (const char* line : {"Title", "Price $5 #1 @me", "see a//b and more", "Item", "Cost", "bolt", "12"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
    }
    EXPECT_EQ(renderer.processes_started(), 1u) << "the process is kept for the next request";
}

TEST(NodeRenderer, SealedWorldCompileErrors) {
    NodeRenderer renderer(real_renderer());
    struct Case {
        const char* source;
        const char* part;  // a piece of the compile text
    };
    for (const Case& c : std::vector<Case>{{"#image(\"a.png\")", "a.png"},
                                            {"#read(\"/etc/hostname\")", "hostname"},
                                            {"#import \"@preview/cetz:0.2.2\": *", "package"},
                                            {"#include \"other.typ\"", "other.typ"}}) {
        auto pdf = renderer.typst_pdf(c.source);
        ASSERT_FALSE(pdf) << c.source;
        EXPECT_EQ(pdf.error().kind, RenderError::Kind::Compile) << c.source;
        EXPECT_NE(pdf.error().message.find(c.part), std::string::npos) << pdf.error().message;
    }
    auto two = renderer.typst_pdf("#let = 1\n#let = 2");
    ASSERT_FALSE(two);
    EXPECT_EQ(render_error_text(two.error()), "typst compile failed: expected pattern; expected pattern");
    // An unknown font family falls back to a built-in one; its warning is not an error.
    EXPECT_TRUE(renderer.typst_pdf("#set text(font: \"No Such Font\")\nhi"));
}

// The world gives a document no date: asking for today's date (with or
// without an offset, or through eval) fails at compilation in the compiler's
// words, while a date the document writes itself renders, and the PDF still
// records when it was made.
TEST(NodeRenderer, TheWorldGivesNoDate) {
    NodeRenderer renderer(real_renderer());
    for (const char* source : {"#datetime.today().display()", "#datetime.today(offset: 5).year()",
                               "#eval(\"datetime\" + \".today()\").display()"}) {
        auto pdf = renderer.typst_pdf(source);
        ASSERT_FALSE(pdf) << source;
        EXPECT_EQ(pdf.error().kind, RenderError::Kind::Compile) << source;
        EXPECT_EQ(pdf.error().message, "unable to get the current date") << source;
    }
    auto dated = renderer.typst_pdf("#datetime(year: 2024, month: 3, day: 9).display()");
    ASSERT_TRUE(dated) << render_error_text(dated.error());
    EXPECT_NE(pdftotext(dated->bytes).find("2024-03-09"), std::string::npos);

    test::TempDir dir;
    const auto file = dir.write("doc.pdf", dated->bytes);
    const std::string info = test::command_output("pdfinfo '" + file.string() + "' 2>&1").text;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const std::string year = std::to_string(utc.tm_year + 1900);
    const auto line = info.find("CreationDate:");
    ASSERT_NE(line, std::string::npos) << info;
    EXPECT_NE(info.substr(line, info.find('\n', line) - line).find(year), std::string::npos) << info;
}

// A package is a file like any other that is not there: the import fails
// at compilation with the not-found answer, never with a download attempt.
TEST(NodeRenderer, APackageIsNotFound) {
    NodeRenderer renderer(real_renderer());
    for (const char* source : {"#import \"@preview/cetz:0.2.2\": *", "#include \"@local/mine:1.0.0\""}) {
        auto imported = renderer.typst_pdf(source);
        ASSERT_FALSE(imported) << source;
        EXPECT_EQ(imported.error().kind, RenderError::Kind::Compile) << source;
        EXPECT_EQ(imported.error().message.find("download"), std::string::npos) << imported.error().message;
        EXPECT_NE(imported.error().message.find("not found"), std::string::npos) << imported.error().message;
    }
    auto dashed = renderer.typst_pdf("#import \"@preview/my-charts:0.1.0\": *");
    ASSERT_FALSE(dashed);
    EXPECT_EQ(dashed.error().message, "package not found (searched for @preview/my-charts:0.1.0)");
}

TEST(NodeRenderer, WorkspaceIsEmptyAndRemoved) {
    test::TempDir tmp;
    test::EnvGuard env;
    env.set("TMPDIR", tmp.path().string());
    {
        NodeRenderer renderer(real_renderer());
        ASSERT_TRUE(renderer.typst_pdf("hi"));
        // The process's folder stays while it lives, without any request's workspace.
        std::vector<fs::path> roots(fs::directory_iterator(tmp.path()), fs::directory_iterator());
        ASSERT_EQ(roots.size(), 1u);
        EXPECT_TRUE(fs::is_empty(roots[0]));
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(NodeRenderer, TimeOutAndDeathRestart) {
    FakeRenderer fake;
    // Long enough for a fresh process to start on a busy machine.
    NodeRenderer renderer(fake.options(std::chrono::seconds(5)));
    auto hung = renderer.typst_pdf("hang");
    ASSERT_FALSE(hung);
    EXPECT_EQ(render_error_text(hung.error()), "typst compile failed: timed out");
    ASSERT_TRUE(renderer.typst_pdf("ok"));
    EXPECT_EQ(renderer.processes_started(), 2u);
    auto component = renderer.transpile_component("hang", false);
    ASSERT_FALSE(component);
    EXPECT_EQ(render_error_text(component.error()), "component conversion timed out");
    ASSERT_TRUE(renderer.typst_pdf("ok"));
    EXPECT_EQ(renderer.processes_started(), 3u);

    auto died = renderer.typst_pdf("die");
    ASSERT_FALSE(died);
    EXPECT_EQ(died.error().kind, RenderError::Kind::Other);
    ASSERT_TRUE(renderer.typst_pdf("ok"));
    EXPECT_EQ(renderer.processes_started(), 4u);
}

TEST(NodeRenderer, AtMostTwoProcesses) {
    FakeRenderer fake;
    NodeRenderer renderer(fake.options());
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            if (auto pdf = renderer.typst_pdf("slow"); pdf && pdf->bytes.starts_with("%PDF-fake")) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 6);
    EXPECT_LE(renderer.processes_started(), 2u);
}

TEST(NodeRenderer, MissingNodeOrRenderer) {
    const std::string prefix = "document rendering needs Node.js 18 or later and its renderer: ";
    NodeRenderer no_renderer(NodeRendererOptions{.renderer_dir = "/nonexistent/render-node"});
    auto a = no_renderer.typst_pdf("hi");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind, RenderError::Kind::Other);
    EXPECT_TRUE(a.error().message.starts_with(prefix)) << a.error().message;
    // Without the clock that withholds the date nothing is compiled.
    FakeRenderer no_clock;
    fs::remove(no_clock.dir / "no-date-clock.so");
    NodeRenderer without_clock(no_clock.options());
    auto c = without_clock.typst_pdf("ok");
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().message.starts_with(prefix)) << c.error().message;
    NodeRenderer no_node(NodeRendererOptions{.renderer_dir = ORVO_RENDER_NODE_DIR, .node = "/nonexistent/node"});
    auto b = no_node.typst_pdf("hi");
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().message.starts_with(prefix)) << b.error().message;
}

}  // namespace
}  // namespace orvo::render
