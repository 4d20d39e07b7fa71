#pragma once
// Finding the authorization URL in what a plugin's login command prints:
// the first word (split at Unicode white space, quotes and angle brackets
// stripped) that begins with "http://" or "https://". The sign-in of the
// settings pages and the plugin tool's re-authentication both read it so.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::qapp {

// The first URL-like word, when it is complete: not the last word, or
// followed by white space, or `accept_trailing` (the output went quiet).
std::optional<std::string> extract_auth_url(std::string_view text, bool accept_trailing);

// True when the text ends in a URL-like word with nothing after it yet.
bool has_pending_auth_url(std::string_view text);

}  // namespace orvo::qapp
