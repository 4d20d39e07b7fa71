#pragma once
// The CSV dialect the spreadsheet converter reads: comma-separated fields,
// double quotes that may open anywhere in a field and span lines, doubled
// quotes inside them, carriage returns dropped outside quotes, fields trimmed
// of Unicode white space, and records of only empty fields skipped except a
// last one without a line feed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::render {

using CsvRecord = std::vector<std::string>;

// Never fails: bytes that are not UTF-8 read as U+FFFD, and one leading
// byte-order mark is dropped.
std::vector<CsvRecord> parse_csv(std::string_view text);

// The value of a data field that reads as a decimal number ("+5", ".5",
// "1e3", "inf", "NaN"); none for anything else, and for a field whose digits
// a number cell would change: a leading zero ("007", not "0" or "0.5") or more
// than 15 significant digits. Out of range reads as an infinity or zero.
std::optional<double> csv_number(std::string_view field);

}  // namespace orvo::render
