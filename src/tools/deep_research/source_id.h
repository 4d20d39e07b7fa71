#pragma once
// The stable name of a fetched source: SipHash-1-3 (zero keys) over the
// URL's bytes and one 0xFF byte, as 16 lower-case hex digits.
#include <string>
#include <string_view>

namespace orvo::tools::deep_research {

std::string source_id(std::string_view url);

}  // namespace orvo::tools::deep_research
