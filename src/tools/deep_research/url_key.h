#pragma once
// The key under which two addresses count as the same source, and the
// schema the extractor answers with.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools::deep_research {

// Trimmed, lower-cased, fragment cut, http(s):// and a leading www. removed,
// trailing slashes removed. Any text is accepted.
std::string normalize_url(std::string_view url);

// The extractor's answer schema, at most `max_claims` claims.
nlohmann::json extract_output_schema(std::uint64_t max_claims);

}  // namespace orvo::tools::deep_research
