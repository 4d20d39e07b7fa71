// The fonts a document needs: fontconfig's catalogue of the machine (with
// the Chinese font the test packages install) or of one folder that lacks
// one, and the real renderer drawing a table of Chinese cells with them.
#include "render/font_coverage.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_output.h"
#include "render/markdown_to_typst.h"
#include "render/node_renderer.h"
#include "support/temp_dir.h"

namespace orvo::render {
namespace {

namespace fs = std::filesystem;

// Debian's DejaVu faces: Latin, Greek, Cyrillic, Arabic, Hebrew and more,
// no Chinese.
const fs::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

const std::string kChineseTable = "# 季度报告\n\n| 产品 | 数量 |\n|---|---|\n| 螺栓 | 12 |\n| 中文表格 | 7 |\n";

// pdffonts (the embedded fonts) or pdftotext (the text) on the PDF.
std::string pdf_fonts(const std::string& pdf) {
    test::TempDir dir;
    const auto file = dir.write("doc.pdf", pdf);
    return test::command_output("pdffonts '" + file.string() + "' 2>&1").text;
}
std::string pdf_text(const std::string& pdf) {
    test::TempDir dir;
    const auto file = dir.write("doc.pdf", pdf);
    return test::command_output("pdftotext -layout '" + file.string() + "' - 2>&1").text;
}

TEST(FontCoverage, ChoosesFontsForWhatTheBuiltInOnesLack) {
    const auto dejavu = FontCatalog::from_folders({kDejaVu});
    ASSERT_GT(dejavu->face_count(), 0u);
    ASSERT_EQ(dejavu->roots(), std::vector<fs::path>{fs::canonical(kDejaVu)});

    struct Case {
        const char* text;
        bool needs_files;
        std::vector<std::string> uncovered;  // script names
    };
    const std::vector<Case> cases = {
        {"Plain text, café, Ωμέγα, Жук — “quoted” 5 €", false, {}},
        {"", false, {}},
        {"\xff\xfe broken bytes", false, {}},
        {"مرحبا بالعالم", true, {}},
        {"中文 and עברית", true, {"Han"}},
        {"かな 한글 中", false, {"Hiragana", "Hangul", "Han"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const FontChoice choice = dejavu->choose(c.text);
        EXPECT_EQ(!choice.files.empty(), c.needs_files);
        for (const fs::path& f : choice.files) EXPECT_TRUE(f.string().starts_with(dejavu->roots()[0].string()));
        std::vector<std::string> scripts;
        for (const UncoveredScript& u : choice.uncovered) scripts.push_back(u.script);
        EXPECT_EQ(scripts, c.uncovered);
    }

    // The sample holds the first five distinct characters, in order.
    const FontChoice han = dejavu->choose("中文中文表格数量产品");
    ASSERT_EQ(han.uncovered.size(), 1u);
    EXPECT_EQ(han.uncovered[0].sample, (std::vector<char32_t>{U'中', U'文', U'表', U'格', U'数'}));
    EXPECT_EQ(uncovered_script_warning(han.uncovered[0]),
              "Warning: no font on this machine covers the Han characters of this document (中 文 表 格 数); the PDF "
              "shows them as empty boxes. To draw them, install a font for Chinese, Japanese and Korean (e.g. the "
              "package fonts-noto-cjk) and convert again.");

    // A folder with no fonts covers nothing beyond the built-in faces.
    test::TempDir empty;
    const auto none = FontCatalog::from_folders({empty.path()});
    EXPECT_EQ(none->face_count(), 0u);
    const FontChoice arabic = none->choose("مرحبا");
    ASSERT_EQ(arabic.uncovered.size(), 1u);
    EXPECT_EQ(arabic.uncovered[0].script, "Arabic");
    EXPECT_EQ(uncovered_script_warning(arabic.uncovered[0]),
              "Warning: no font on this machine covers the Arabic characters of this document (م ر ح ب ا); the PDF "
              "shows them as empty boxes. To draw them, install a font that covers them and convert again.");
}

TEST(FontCoverage, TheMachinesChineseFontIsFound) {
    const auto system = FontCatalog::system();
    const FontChoice choice = system->choose(kChineseTable);
    EXPECT_TRUE(choice.uncovered.empty()) << "no Chinese font installed (dev.sh's test packages bring one)";
    ASSERT_FALSE(choice.files.empty());
}

// The real compiler in its sandbox: the Chinese cells are drawn with the
// machine's Chinese font, embedded in the PDF, and read back as text.
TEST(FontCoverage, ChineseCellsAreDrawn) {
    NodeRenderer renderer(NodeRendererOptions{.renderer_dir = ORVO_RENDER_NODE_DIR, .fonts = FontCatalog::system()});
    auto pdf = renderer.typst_pdf(markdown_typst_text(kChineseTable));
    ASSERT_TRUE(pdf) << render_error_text(pdf.error());
    EXPECT_TRUE(pdf->warnings.empty()) << pdf->warnings[0];

    const std::string fonts = pdf_fonts(pdf->bytes);
    const std::string text = pdf_text(pdf->bytes);
    EXPECT_NE(fonts.find("WenQuanYi"), std::string::npos) << fonts;
    for (const char* cell : {"季度报告", "产品", "数量", "螺栓", "中文表格", "12"}) {
        EXPECT_NE(text.find(cell), std::string::npos) << cell << " in:\n" << text;
    }
}

// With fonts that lack Chinese the PDF is still made, and the warning says
// which script it cannot draw.
TEST(FontCoverage, NoFontCoversItIsSaid) {
    NodeRenderer renderer(
        NodeRendererOptions{.renderer_dir = ORVO_RENDER_NODE_DIR, .fonts = FontCatalog::from_folders({kDejaVu})});
    auto pdf = renderer.typst_pdf(markdown_typst_text(kChineseTable + "\nمرحبا\n"));
    ASSERT_TRUE(pdf) << render_error_text(pdf.error());
    EXPECT_TRUE(pdf->bytes.starts_with("%PDF-"));
    ASSERT_EQ(pdf->warnings.size(), 1u) << pdf->warnings[1];
    EXPECT_TRUE(pdf->warnings[0].starts_with(
        "Warning: no font on this machine covers the Han characters of this document (季 度 报 告 产)"))
        << pdf->warnings[0];
    // The Arabic line is drawn with the folder's DejaVu Sans.
    EXPECT_NE(pdf_fonts(pdf->bytes).find("DejaVuSans"), std::string::npos);
}

}  // namespace
}  // namespace orvo::render
