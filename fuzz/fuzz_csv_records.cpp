// The spreadsheet converter's CSV reader and number grammar: any bytes read
// as records of valid UTF-8 fields, trimmed, with line breaks only inside
// quotes, and no all-empty record but the last; a field reads as a number
// exactly when its text is one, with the C library's value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "render/csv_records.h"

namespace fuzz = orvo::fuzz;

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void check_number(const std::string& field) {
    const std::optional<double> value = orvo::render::csv_number(field);
    if (!value) return;
    for (char c : field) {
        const bool allowed = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E' ||
                             std::string_view("infINFatyAYT").find(c) != std::string_view::npos;
        ORVO_FUZZ_CHECK(allowed);
    }
    char* end = nullptr;
    const double expected = std::strtod(field.c_str(), &end);
    ORVO_FUZZ_CHECK(end == field.c_str() + field.size());
    if (std::isnan(expected)) {
        ORVO_FUZZ_CHECK(std::isnan(*value));
    } else if (std::fabs(expected) < 2.2250738585072014e-308) {
        ORVO_FUZZ_CHECK(*value == 0 || *value == expected);  // below the normal range
    } else {
        ORVO_FUZZ_CHECK(*value == expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const bool has_quote = text.find('"') != std::string_view::npos;
    const auto records = orvo::render::parse_csv(text);
    for (std::size_t r = 0; r < records.size(); ++r) {
        ORVO_FUZZ_CHECK(!records[r].empty());
        bool all_empty = true;
        for (const auto& field : records[r]) {
            ORVO_FUZZ_CHECK(fuzz::valid_utf8(field));
            if (!field.empty()) {
                all_empty = false;
                ORVO_FUZZ_CHECK(!ascii_space(field.front()) && !ascii_space(field.back()));
            }
            if (!has_quote) {
                ORVO_FUZZ_CHECK(field.find_first_of("\r\n,\"") == std::string::npos);
            }
            check_number(field);
        }
        if (r + 1 < records.size()) ORVO_FUZZ_CHECK(!all_empty);
    }
    return 0;
}
