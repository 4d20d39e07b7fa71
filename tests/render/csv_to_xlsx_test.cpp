// CSV to a workbook, read back with openpyxl: the sheet, the bold header,
// typed cells, column widths, the joined-record check and the sheet limits.
#include "render/csv_to_xlsx.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "python_reader.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace orvo::render {
namespace {

using nlohmann::json;

// The script walks the cells stored in the file, because asking openpyxl for a cell by address
// would create it and hide the difference between a blank cell and an absent one. Whole floats
// become integers so that the tests can compare with 12 and not 12.0. Only columns with a custom
// width are reported.
constexpr std::string_view kReadSheet = R"py(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
cells = {}
for (row, col), cell in sorted(ws._cells.items()):
    v = cell.value
    if isinstance(v, float) and v.is_integer():
        v = int(v)
    cells[cell.coordinate] = {"v": v, "num": isinstance(v, (int, float)), "bold": bool(cell.font.b)}
widths = {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth}
print(json.dumps({"sheets": wb.sheetnames, "cells": cells, "widths": widths}))
)py";

// A failed conversion is recorded as a test failure and gives JSON null, so callers check for null
// before they look inside.
json convert_and_read(const std::string& csv) {
    auto xlsx = csv_to_xlsx(csv);
    if (!xlsx) {
        ADD_FAILURE() << xlsx.error().message;
        return nullptr;
    }
    return test::read_back_with_python(kReadSheet, *xlsx, "book.xlsx");
}

// Returns the refusal's message. An unexpected success is recorded as a failure and gives an empty
// text, which then fails the caller's comparison as well.
std::string error_of(const std::string& csv) {
    auto xlsx = csv_to_xlsx(csv);
    EXPECT_FALSE(xlsx.has_value());
    if (xlsx) return "";
    EXPECT_EQ(xlsx.error().kind, RenderError::Kind::Other);
    return xlsx.error().message;
}

// An absent cell gives null, but a stored blank cell gives an object whose "v" is null. The tests
// below rely on that difference.
json cell(const json& sheet, const char* at) { return sheet["cells"].value(at, json(nullptr)); }

TEST(CsvToXlsx, HeaderTypedCellsAndTexts) {
    const json sheet = convert_and_read(
        "name,qty,c,d,e,f,g,h,i,j\nbolt,12\n3.14,-2.5,+5,1e3,.5,007,$5,nan,-inf,1e-999\n");
    ASSERT_FALSE(sheet.is_null());
    EXPECT_EQ(sheet["sheets"], json::array({"Sheet1"}));
    EXPECT_EQ(cell(sheet, "A1"), (json{{"v", "name"}, {"num", false}, {"bold", true}}));
    EXPECT_EQ(cell(sheet, "B2"), (json{{"v", 12}, {"num", true}, {"bold", false}}));
    EXPECT_EQ(cell(sheet, "A2")["v"], "bolt");
    // NaN and infinity pass the number grammar, but a sheet has no numeric form for them, so they
    // come back as the texts NAN and -INF. 1e-999 underflows to 0 and stays a number.
    const json row3 = json::array({3.14, -2.5, 5, 1000, 0.5, "007", "$5", "NAN", "-INF", 0});
    const char* cols = "ABCDEFGHIJ";
    for (std::size_t i = 0; i < row3.size(); ++i) {
        // Builds the cell's address, such as "C3" for i = 2.
        const std::string at = std::string(1, cols[i]) + "3";
        EXPECT_EQ(cell(sheet, at.c_str())["v"], row3[i]) << at;
        EXPECT_EQ(cell(sheet, at.c_str())["num"], row3[i].is_number()) << at;
    }
}

TEST(CsvToXlsx, EmptyTextGivesEmptySheet) {
    // All three texts hold no record once blank lines are dropped, so there is no header row
    // either. The workbook must still have its one sheet.
    for (const char* csv : {"", "\n\n", " , ,\n,\n"}) {
        const json sheet = convert_and_read(csv);
        ASSERT_FALSE(sheet.is_null()) << csv;
        EXPECT_EQ(sheet["sheets"], json::array({"Sheet1"}));
        EXPECT_TRUE(sheet["cells"].empty()) << sheet.dump();
    }
}

TEST(CsvToXlsx, BlankHeaderCellsEmptyDataFieldsAndSkippedLines) {
    // The two blank lines after the header take no row, so x lands in row 2. The last line has 5
    // fields under 3 headers, which is still short of the joined-record limit.
    const json sheet = convert_and_read("2024,,c\n\n , ,\nx,,1\nshort\nl,o,n,g,er\n");
    ASSERT_FALSE(sheet.is_null());
    // Header cells are written as text even when they look like numbers.
    EXPECT_EQ(cell(sheet, "A1"), (json{{"v", "2024"}, {"num", false}, {"bold", true}}));
    // A blank header cell is stored, since it carries the bold format, whereas the empty data
    // field in B2 is not written at all.
    EXPECT_EQ(cell(sheet, "B1"), (json{{"v", nullptr}, {"num", false}, {"bold", true}}));
    EXPECT_EQ(cell(sheet, "A2")["v"], "x");
    EXPECT_TRUE(cell(sheet, "B2").is_null());
    EXPECT_EQ(cell(sheet, "C2")["v"], 1);
    EXPECT_EQ(cell(sheet, "A3")["v"], "short");
    EXPECT_TRUE(cell(sheet, "B3").is_null());
    // Fields beyond the header's width are kept.
    EXPECT_EQ(cell(sheet, "E4")["v"], "er");
}

TEST(CsvToXlsx, JoinedRecords) {
    const std::string joined =
        "CSV is malformed: a row has 6 fields but the header defines 3 columns \u2014 multiple records appear to be "
        "joined on one line. Rewrite the .csv with exactly one record per line (rows separated by newlines), then "
        "convert again";
    // A row with twice the header's fields is refused: 6 under 3 columns. The first such row is
    // the one named, not the longer row after it.
    EXPECT_EQ(error_of("a,b,c\n1,2,3\n1,2,3,4,5,6\n1,2,3,4,5,6,7\n"), joined);
    // Five fields are under twice three, so the row passes.
    EXPECT_TRUE(csv_to_xlsx("a,b,c\n1,2,3,4,5\n").has_value());
    // With a single header column the check does not apply, even at 8 fields.
    EXPECT_TRUE(csv_to_xlsx("a\n1,2,3,4,5,6,7,8\n").has_value());
    // A last line of commas counts too.
    EXPECT_NE(error_of("a,b\n1,2\n,,,").find("a row has 4 fields but the header defines 2 columns"),
              std::string::npos);
}

TEST(CsvToXlsx, TextLimit) {
    // 32,768 characters is one over the limit. The limit holds for data cells here and for header
    // cells below.
    EXPECT_EQ(error_of("h\n" + std::string(32768, 'x') + "\n"),
              "xlsx write: String exceeds Excel's limit of 32,767 characters.");
    EXPECT_EQ(error_of(std::string(32768, 'x')), "xlsx write: String exceeds Excel's limit of 32,767 characters.");
    EXPECT_TRUE(csv_to_xlsx("h\n" + std::string(32767, 'x') + "\n").has_value());
    // The limit counts characters and not bytes: 32,767 times é is 65,534 bytes and still fits.
    std::string accents;
    for (int i = 0; i < 32767; ++i) accents += "\xC3\xA9";
    EXPECT_TRUE(csv_to_xlsx("h\n" + accents + "\n").has_value());
}

TEST(CsvToXlsx, RowLimit) {
    std::string csv = "h\n";
    // With the header this makes 1,048,576 rows, exactly the limit, so the one line added
    // afterwards is the first too many.
    for (int i = 0; i < 1'048'575; ++i) csv += "1\n";
    EXPECT_TRUE(csv_to_xlsx(csv).has_value());
    csv += "1\n";
    EXPECT_EQ(error_of(csv), "xlsx write: Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).");
}

TEST(CsvToXlsx, ColumnLimit) {
    std::string header = "a";
    // The first "a" and 16,384 more make 16,385 columns, one over the limit.
    for (int i = 1; i < 16385; ++i) header += ",a";
    EXPECT_EQ(error_of(header), "xlsx write: Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).");
    // Cuts the last ",a", which leaves exactly 16,384 columns.
    header.resize(header.size() - 2);
    EXPECT_TRUE(csv_to_xlsx(header).has_value());
}

TEST(CsvToXlsx, ColumnsFitTheirWidestLine) {
    // The trailing commas give a fourth column with nothing in it.
    const json sheet = convert_and_read("a,b,c,\n\"ab\nabcdefghij\",abcdefghij,ab,\n");
    ASSERT_FALSE(sheet.is_null());
    const json& w = sheet["widths"];
    ASSERT_TRUE(w.contains("A") && w.contains("B") && w.contains("C")) << w.dump();
    // A's longest line has 10 characters, the same as B's only line. Measured as one text, A's
    // cell would count 13 and come out wider.
    EXPECT_EQ(w["A"], w["B"]);
    EXPECT_GT(w["B"].get<double>(), w["C"].get<double>());
    EXPECT_FALSE(w.contains("D")) << "a column of blank cells keeps the default width";
}

TEST(CsvToXlsx, ControlCharactersStillOpen) {
    // The literal is split because a hex escape takes every hex digit after it: "\x01b" would be
    // one character.
    const json sheet = convert_and_read("h\na\x01" "b\x1F" "c\n");
    ASSERT_FALSE(sheet.is_null());
    // Written in the sheet's escaped form, which spreadsheet programs decode
    // (openpyxl shows it as it is stored).
    EXPECT_EQ(cell(sheet, "A2")["v"], "a_x0001_b_x001F_c");
}

TEST(CsvToXlsx, LeavesNoTemporaryFiles) {
    test::TempDir tmp;
    test::EnvGuard env;
    // Set before the conversions, so that temporary files made through TMPDIR land in a folder
    // that starts empty.
    env.set("TMPDIR", tmp.path().string());
    EXPECT_TRUE(csv_to_xlsx("a,b\n1,2\n").has_value());
    // The refused conversion matters as much as the successful one: 40,000 characters exceed the
    // cell limit, and that path must leave nothing behind either.
    EXPECT_FALSE(csv_to_xlsx("a\n" + std::string(40000, 'x')).has_value());
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
}  // namespace orvo::render
