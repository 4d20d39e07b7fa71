// The libxlsxwriter functions the program calls (spreadsheets made from CSV
// text), taken from the system's libxlsxwriter on first use (see
// system_library.h).
#include <xlsxwriter.h>

#include "app/libs/system_library.h"

namespace {

// Holds the one handle that the functions below look their names up in; a null from a failed load
// is kept as well.
void* libxlsxwriter() {
    static void* const lib = orvo::app::system_library("libxlsxwriter.so.4");
    return lib;
}

}  // namespace

extern "C" {

// Null stands for a workbook that could not be made, so callers check it before adding sheets or
// formats.
lxw_workbook* workbook_new_opt(const char* filename, lxw_workbook_options* options) {
    ORVO_PASS_ON(libxlsxwriter, workbook_new_opt, nullptr, filename, options);
}
lxw_worksheet* workbook_add_worksheet(lxw_workbook* book, const char* name) {
    ORVO_PASS_ON(libxlsxwriter, workbook_add_worksheet, nullptr, book, name);
}
lxw_format* workbook_add_format(lxw_workbook* book) { ORVO_PASS_ON(libxlsxwriter, workbook_add_format, nullptr, book); }
// The library writes the file here and frees the workbook, so `book` and its sheets and formats
// must not be used afterwards.
lxw_error workbook_close(lxw_workbook* book) {
    ORVO_PASS_ON(libxlsxwriter, workbook_close, LXW_ERROR_MEMORY_MALLOC_FAILED, book);
}
// Written out because the macro returns a fallback value, which a void function cannot. Without
// the library the call does nothing.
void lxw_workbook_free(lxw_workbook* book) {
    static const auto real = reinterpret_cast<decltype(&::lxw_workbook_free)>(
        orvo::app::system_function(libxlsxwriter(), "lxw_workbook_free"));
    if (real) real(book);
}
// Written out for the same reason as lxw_workbook_free.
void format_set_bold(lxw_format* format) {
    static const auto real = reinterpret_cast<decltype(&::format_set_bold)>(
        orvo::app::system_function(libxlsxwriter(), "format_set_bold"));
    if (real) real(format);
}
// Rows and columns count from 0, so row 0, column 1 is cell B1.
lxw_error worksheet_write_number(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, double number,
                                 lxw_format* format) {
    ORVO_PASS_ON(libxlsxwriter, worksheet_write_number, LXW_ERROR_MEMORY_MALLOC_FAILED, sheet, row, col, number,
                 format);
}
lxw_error worksheet_write_string(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const char* text,
                                 lxw_format* format) {
    ORVO_PASS_ON(libxlsxwriter, worksheet_write_string, LXW_ERROR_MEMORY_MALLOC_FAILED, sheet, row, col, text,
                 format);
}
// A blank cell exists to carry a format; the library ignores one written with a null `format`.
lxw_error worksheet_write_blank(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, lxw_format* format) {
    ORVO_PASS_ON(libxlsxwriter, worksheet_write_blank, LXW_ERROR_MEMORY_MALLOC_FAILED, sheet, row, col, format);
}
// Both ends are included: `first` 0 and `last` 2 set columns A to C.
lxw_error worksheet_set_column_pixels(lxw_worksheet* sheet, lxw_col_t first, lxw_col_t last, uint32_t pixels,
                                      lxw_format* format) {
    ORVO_PASS_ON(libxlsxwriter, worksheet_set_column_pixels, LXW_ERROR_MEMORY_MALLOC_FAILED, sheet, first, last,
                 pixels, format);
}
char* lxw_strerror(lxw_error error) {
    // The cast only fits the library's char* return type: the text is a literal and must be
    // neither changed nor freed. Without the library it is the answer for every code, LXW_NO_ERROR
    // included.
    ORVO_PASS_ON(libxlsxwriter, lxw_strerror, const_cast<char*>("libxlsxwriter is not available"), error);
}

}  // extern "C"
