// The real program: a Markdown document an agent wrote becomes a PDF and a
// Word document, and a CSV table a spreadsheet, through the os tool's
// convert action, rendered by the program's own engines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/os_call_model.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

TEST(DocumentConvertProgram, MarkdownBecomesAPdfAndAWordDocument) {
    orvo::test::OsCallProgram app;
    ASSERT_EQ(app.error(), "");
    orvo::test::TempDir work;
    const auto md = work.write("report.md", "# Title\n\nPrice $5 #1 @me\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");

    struct Case {
        const char* to;
        const char* file;
        std::string magic;
    };
    for (const Case& c : {Case{"pdf", "report.pdf", "%PDF-"}, Case{"docx", "report.docx", "PK"}}) {
        SCOPED_TRACE(c.to);
        auto r = orvo::test::run_os_call(*app.ws, std::string("m-") + c.to,
                                         {{"resource", "file"}, {"action", "convert"}, {"path", md.string()}, {"to", c.to}});
        const std::string said = r.value("result", "");
        const auto out = work.path() / c.file;
        EXPECT_TRUE(said.starts_with("Converted ")) << said << "\n" << app.orvo.output();
        EXPECT_NE(said.find(out.string()), std::string::npos) << said;
        ASSERT_TRUE(std::filesystem::exists(out)) << said;
        EXPECT_TRUE(orvo::test::read_file(out).starts_with(c.magic));
    }
}

// The spreadsheet writer is taken from the system's library on the first
// convert (the program does not link it): the workbook comes out whole.
TEST(DocumentConvertProgram, ACsvTableBecomesASpreadsheet) {
    orvo::test::OsCallProgram app;
    ASSERT_EQ(app.error(), "");
    orvo::test::TempDir work;
    const auto csv = work.write("prices.csv", "item,price\napples,1.5\npears,2\n");
    auto r = orvo::test::run_os_call(*app.ws, "m-xlsx",
                                     {{"resource", "file"}, {"action", "convert"}, {"path", csv.string()}, {"to", "xlsx"}});
    const std::string said = r.value("result", "");
    const auto out = work.path() / "prices.xlsx";
    EXPECT_TRUE(said.starts_with("Converted ")) << said << "\n" << app.orvo.output();
    ASSERT_TRUE(std::filesystem::exists(out)) << said;
    const std::string bytes = orvo::test::read_file(out);
    EXPECT_TRUE(bytes.starts_with("PK"));
    EXPECT_NE(bytes.find("xl/worksheets/sheet1.xml"), std::string::npos);
}

}  // namespace
}  // namespace orvo::server::test
