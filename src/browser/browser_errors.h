#pragma once
// The failures of browser control, each with its display text, and the
// test that tells whether an extension failure means the extension cannot
// be reached (so the built-in browser may take the action).
#include <string>
#include <string_view>

#include "tools/web_tool/browser_executor.h"

namespace orvo::browser {

enum class BrowserErrorKind {
    ChromeNotFound,
    CdpConnection,
    Timeout,
    ElementNotFound,
    SessionNotFound,
    PageNotFound,
    ExtensionNotConnected,
    Http,
    Io,
    Json,
    Other,
};

// The error of `kind` with its payload, displayed as the kind says
// ("timeout: {}", "CDP connection failed: {}", the text alone for Other).
BrowserError make_error(BrowserErrorKind kind, std::string_view payload = {});
inline BrowserError other_error(std::string text) { return BrowserError{std::move(text)}; }

// True when the (ASCII case-folded) message holds "disconnected",
// "timed out", "not connected", "native host" or "no browser".
bool is_extension_unavailable_error(std::string_view message);

}  // namespace orvo::browser
