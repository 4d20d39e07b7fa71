#pragma once
// Header values as the providers read and write them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::ai {

// The first value of a response header (name compared without case), or
// none when the answer has no such header.
using HeaderLookup = std::function<std::optional<std::string>(std::string_view name)>;

// No byte below 0x20 other than tab, and no 0x7F.
bool is_valid_header_value(std::string_view v);

// Every byte visible ASCII (0x20-0x7E) or tab.
bool is_visible_ascii(std::string_view v);

// Digits with one optional leading "+", within 64 bits; visible ASCII only.
std::optional<std::uint64_t> parse_header_u64(std::string_view v);

// A decimal floating-point number (optional sign, fraction, exponent, and
// inf, infinity or nan in any case); visible ASCII only.
std::optional<double> parse_header_f64(std::string_view v);

// The wait a refusing answer asks for: its "retry-after" header in whole
// seconds, else its "retry-after-ms" header rounded up to whole seconds;
// none when neither is a plain number (an HTTP date is not read). Capped at
// one day.
std::optional<std::chrono::seconds> retry_after_header(const HeaderLookup& headers);

// The message of an error body {"error": {"message": "..."}}, else the body
// text itself, cut to at most 500 bytes: the vendor's detail that follows a
// fixed error text.
std::string vendor_error_detail(std::string_view body);

// `text` cut to at most `limit` bytes on a character boundary, with a
// marker when something was cut (for quoting bodies in logs).
std::string cut_for_log(std::string_view text, std::size_t limit = 4096);

}  // namespace orvo::ai
