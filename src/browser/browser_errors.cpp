/*
 * Builds the display text of a browser failure from its kind and payload, and judges failure texts
 * by searching them for phrases. Wording is the only link between the two: the text made for
 * ExtensionNotConnected contains "not connected" and so counts as unreachable, while "timeout: "
 * does not match "timed out" unless the payload brings that phrase. A change of wording here can
 * therefore change where an action is run.
 */
#include "browser/browser_errors.h"

#include <array>

#include "core/text.h"


namespace orvo::browser {

BrowserError make_error(BrowserErrorKind kind, std::string_view payload) {
    std::string p(payload);
    switch (kind) {
        case BrowserErrorKind::ChromeNotFound: return {"Chrome not found"};
        case BrowserErrorKind::CdpConnection: return {"CDP connection failed: " + p};
        case BrowserErrorKind::Timeout: return {"timeout: " + p};
        case BrowserErrorKind::ElementNotFound: return {"element not found: " + p};
        case BrowserErrorKind::SessionNotFound: return {"session not found: " + p};
        case BrowserErrorKind::PageNotFound: return {"page not found: " + p};
        case BrowserErrorKind::ExtensionNotConnected: return {"Chrome extension not connected"};
        case BrowserErrorKind::Http: return {"HTTP error: " + p};
        case BrowserErrorKind::Io: return {"IO error: " + p};
        case BrowserErrorKind::Json: return {"JSON error: " + p};
        case BrowserErrorKind::Other: break;
    }
    // Other ends here with the bare payload; without a payload the message is empty.
    return {p};
}

bool is_extension_unavailable_error(std::string_view message) {
    static constexpr std::array<std::string_view, 5> kPhrases = {"disconnected", "timed out", "not connected",
                                                                 "native host", "no browser"};
    // Only the message is folded, so the phrases themselves must stay lower-case.
    std::string lower = core::ascii_lowercase(message);
    for (auto phrase : kPhrases) {
        if (lower.find(phrase) != std::string::npos) return true;
    }
    return false;
}

}  // namespace orvo::browser
