/*
 * Reduces process names and desktop file ids to short browser names through one shared function,
 * and maps short names to labels by exact match. The xdg output is first cut down to a bare id and
 * then takes the same path as a process name.
 */
#include "browser/browser_names.h"

#include <array>
#include <utility>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::browser {

std::string browser_name_of(std::string_view program) {
    std::string lower = core::lowercase_unicode(core::trim_unicode(core::to_utf8_lossy(program)));
    // The list order decides when a name holds several words. "chromium" does not contain
    // "chrome", so it falls through and is returned whole.
    for (std::string_view word : {"brave", "chrome", "firefox", "safari", "edge", "arc"}) {
        if (lower.find(word) != std::string::npos) return std::string(word);
    }
    return lower.empty() ? "unknown" : lower;
}

std::string default_browser_from_xdg(std::string_view output) {
    // Without a newline find gives npos and substr keeps the whole output.
    // "google-chrome.desktop\n" becomes "google-chrome", then "chrome".
    std::string_view line = core::trim_unicode(output.substr(0, output.find('\n')));
    if (constexpr std::string_view suffix = ".desktop"; line.ends_with(suffix)) line.remove_suffix(suffix.size());
    return browser_name_of(line);
}

std::optional<std::string_view> browser_label(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLabels = {{
        {"chrome", "Google Chrome"},
        {"chromium", "Chromium"},
        {"brave", "Brave Browser"},
        {"edge", "Microsoft Edge"},
        {"firefox", "Firefox"},
    }};
    for (const auto& [short_name, label] : kLabels) {
        if (short_name == name) return label;
    }
    return std::nullopt;
}

}  // namespace orvo::browser
