/*
 * Converts CSV text to workbook bytes by way of a file in a private directory. The records are
 * parsed and checked for joined lines before anything is created; SheetWriter then places the
 * cells row by row while it notes the widest content of each column, and the widths are set once
 * all cells are written. The workbook has to be closed before its file is read back. Failures
 * inside the writer are plain texts, to which csv_to_xlsx adds a prefix naming the stage.
 */
#include "render/csv_to_xlsx.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <xlsxwriter.h>

#include "core/fs.h"
#include "render/column_width.h"
#include "render/csv_records.h"
#include "render/private_dir.h"

namespace orvo::render {

namespace {

// Counts, not last indexes: rows run from 0 to 1,048,575 and columns from 0 to 16,383.
constexpr lxw_row_t kRowLimit = 1'048'576;
constexpr lxw_col_t kColumnLimit = 16'384;
constexpr std::size_t kTextLimit = 32'767;
constexpr const char* kOutOfRange = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
constexpr const char* kTextTooLong = "String exceeds Excel's limit of 32,767 characters.";

// Counts the bytes that do not continue a character, so a two-byte letter counts once. `text`
// should be valid UTF-8, which parse_csv's fields are.
std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string joined_record_text(std::size_t fields, std::size_t columns) {
    return fmt::format(
        "CSV is malformed: a row has {} fields but the header defines {} columns \u2014 multiple records appear to be "
        "joined on one line. Rewrite the .csv with exactly one record per line (rows separated by newlines), then "
        "convert again",
        fields, columns);
}

// Frees a workbook without writing its file, for the returns that come before workbook_close.
struct WorkbookFree {
    void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};

// Writes the cells and keeps each column's widest candidate.
class SheetWriter {
public:
    SheetWriter(lxw_worksheet* sheet, lxw_format* bold) : sheet_(sheet), bold_(bold) {}

    std::expected<void, std::string> header(lxw_row_t row, lxw_col_t col, const std::string& text) {
        if (auto placed = place(row, col); !placed) return placed;
        // An empty header cell still carries the bold format; it is not measured, so it does not
        // affect the column's width.
        if (text.empty()) return check(worksheet_write_blank(sheet_, row, col, bold_));
        return write_text(row, col, text, bold_);
    }

    std::expected<void, std::string> data(lxw_row_t row, lxw_col_t col, const std::string& text) {
        // Comes before the limit check: an empty field past the sheet's edge is passed over and
        // does not fail the conversion.
        if (text.empty()) return {};
        if (auto placed = place(row, col); !placed) return placed;
        const std::optional<double> number = csv_number(text);
        if (!number) return write_text(row, col, text, nullptr);
        // A cell's number cannot be NaN or infinite, so these become text in one spelling,
        // whatever the field's own: "nan" is written as NAN and "-Infinity" as -INF.
        if (std::isnan(*number)) return write_text(row, col, "NAN", nullptr);
        if (std::isinf(*number)) return write_text(row, col, *number > 0 ? "INF" : "-INF", nullptr);
        measure(col, number_pixel_width(*number));
        return check(worksheet_write_number(sheet_, row, col, *number, nullptr));
    }

    std::expected<void, std::string> fit_columns() {
        for (std::size_t col = 0; col < widths_.size(); ++col) {
            // A negative width marks a column where nothing was measured; it keeps the default
            // width.
            if (widths_[col] < 0) continue;
            const auto c = static_cast<lxw_col_t>(col);
            if (auto set = check(worksheet_set_column_pixels(sheet_, c, c, column_pixels(widths_[col]), nullptr)); !set) {
                return set;
            }
        }
        return {};
    }

private:
    static std::expected<void, std::string> check(lxw_error error) {
        if (error == LXW_NO_ERROR) return {};
        return std::unexpected(lxw_strerror(error));
    }

    static std::expected<void, std::string> place(lxw_row_t row, lxw_col_t col) {
        if (row >= kRowLimit || col >= kColumnLimit) return std::unexpected(kOutOfRange);
        return {};
    }

    std::expected<void, std::string> write_text(lxw_row_t row, lxw_col_t col, const std::string& text,
                                                lxw_format* format) {
        // Checked here so that the limit holds for header and data texts alike, and before the
        // text is measured.
        if (scalar_count(text) > kTextLimit) return std::unexpected(kTextTooLong);
        measure(col, text_pixel_width(text));
        return check(worksheet_write_string(sheet_, row, col, text.c_str(), format));
    }

    void measure(lxw_col_t col, int width) {
        // Columns first seen late extend the list; those skipped in between get -1, which
        // fit_columns passes over.
        if (widths_.size() <= col) widths_.resize(col + 1, -1);
        widths_[col] = std::max(widths_[col], width);
    }

    lxw_worksheet* sheet_;
    lxw_format* bold_;
    std::vector<int> widths_;
};

}  // namespace

RenderResult csv_to_xlsx(std::string_view csv) {
    const std::vector<CsvRecord> records = parse_csv(csv);
    // A line with at least twice the header's fields is taken for several records run together.
    // With 3 columns, 5 fields pass and 6 are refused. A one-column header is exempt, since a
    // single stray comma would already reach the double.
    if (!records.empty() && records.front().size() >= 2) {
        const std::size_t columns = records.front().size();
        for (std::size_t r = 1; r < records.size(); ++r) {
            if (records[r].size() >= 2 * columns) return render_failure(joined_record_text(records[r].size(), columns));
        }
    }

    auto dir = PrivateDir::create("orvo-xlsx-");
    if (!dir) return render_failure("xlsx save: " + dir.error());
    const std::string file = (dir->path() / "book.xlsx").string();
    std::string tmpdir = dir->path().string();
    lxw_workbook_options options{};
    // In this mode the library writes a row out once a later one begins, so cells must come in row
    // order, as the loop below gives them. Its temporary files go into the same private directory.
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir.data();
    // Declared after `dir`, so on an early return the workbook is freed before the directory
    // object is destroyed.
    std::unique_ptr<lxw_workbook, WorkbookFree> book(workbook_new_opt(file.c_str(), &options));
    if (!book) return render_failure("xlsx save: cannot create the workbook");
    lxw_worksheet* sheet = workbook_add_worksheet(book.get(), nullptr);
    lxw_format* bold = workbook_add_format(book.get());
    if (sheet == nullptr || bold == nullptr) return render_failure("xlsx save: cannot create the worksheet");
    format_set_bold(bold);

    SheetWriter writer(sheet, bold);
    for (std::size_t r = 0; r < records.size(); ++r) {
        for (std::size_t c = 0; c < records[r].size(); ++c) {
            // Indexes past the sheet's limits are refused before they narrow.
            const auto row = static_cast<lxw_row_t>(std::min<std::size_t>(r, kRowLimit));
            // lxw_col_t has 16 bits, so column 65,536 would wrap round to 0 and overwrite the
            // first cell; clamped to 16,384 it is refused by place() instead.
            const auto col = static_cast<lxw_col_t>(std::min<std::size_t>(c, kColumnLimit));
            auto written = r == 0 ? writer.header(row, col, records[r][c]) : writer.data(row, col, records[r][c]);
            if (!written) return render_failure("xlsx write: " + written.error());
        }
    }
    if (auto fitted = writer.fit_columns(); !fitted) return render_failure("xlsx write: " + fitted.error());

    // workbook_close writes the file and frees the workbook even when it fails, so the pointer is
    // released first to avoid a second free.
    const lxw_error closed = workbook_close(book.release());
    if (closed != LXW_NO_ERROR) return render_failure(std::string("xlsx save: ") + lxw_strerror(closed));
    auto bytes = core::read_file(file);
    if (!bytes) return render_failure("xlsx save: " + bytes.error().message());
    return std::move(*bytes);
}

}  // namespace orvo::render
