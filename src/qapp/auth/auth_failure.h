#pragma once
// Whether what a plugin printed says it lost its sign-in ("Error: Token
// Expired", "401 Unauthorized", ...). "401" counts only as a whole word, so
// "request took 1401 ms" or "4015 rows" is no failure. The channel and watch
// bridges look at the tail of the error stream, the plugin tool at the text
// of a failed command.
#include <string_view>

namespace orvo::qapp {

bool is_auth_failure(std::string_view text);

}  // namespace orvo::qapp
