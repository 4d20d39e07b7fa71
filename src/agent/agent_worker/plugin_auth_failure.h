#pragma once
// Whether what a plugin wrote to its standard error says it lost its sign-in
// ("Error: Token Expired", "401 Unauthorized", ...). Only the tail of the
// error stream is looked at; "401" counts only as a whole word, so
// "request took 1401 ms" is no failure.
#include <string_view>

namespace orvo::agent {

bool is_auth_failure(std::string_view stderr_tail);

}  // namespace orvo::agent
