#pragma once
// Showing a web page in the user's default browser: xdg-open run with the
// address as its only argument (no shell), for http and https addresses
// only, so a text from a peer can never open a local file, a program or
// another scheme handler.
//
//   if (platform::is_openable_url(url)) opened = platform::open_url(url).has_value();
#include <expected>
#include <string>
#include <string_view>

#include "platform/platform_error.h"

namespace orvo::platform {

// An absolute http or https address with a host and no white space or
// control character (nothing a launcher could read as an option).
bool is_openable_url(std::string_view url);

// Runs xdg-open on the address and waits for it (at most 10 s): nothing,
// or why it was not shown ("not an http(s) URL", "xdg-open: {}").
std::expected<void, Error> open_url(std::string_view url);

}  // namespace orvo::platform
