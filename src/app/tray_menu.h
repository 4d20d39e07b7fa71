#pragma once
// The tray item: its title, its menu and what each entry does.
#include <span>
#include <string>
#include <string_view>

namespace orvo::app {

// AppIndicator shows no tooltip; the item's title carries this text.
inline constexpr std::string_view kTrayTitle = "Orvo \u2014 Running";
inline constexpr std::string_view kTrayIcon = "dev.orvoai.orvo-symbolic";
// Evaluated in the main window by "Check for Updates...".
inline constexpr std::string_view kUpdateHookScript =
    "if(window.__ORVO_CHECK_UPDATE__)window.__ORVO_CHECK_UPDATE__()";

// Where "Help & Documentation" and "Send Feedback" lead. Under the reserved
// .invalid domain, like the cloud endpoints, until ORVO_DOCS_URL and
// ORVO_FEEDBACK_URL name the real ones.
inline constexpr std::string_view kDefaultDocsUrl = "https://docs.orvoai.invalid/";
inline constexpr std::string_view kDefaultFeedbackUrl = "https://orvoai.invalid/feedback";

// One entry of the menu, in order; an empty id is a separator.
struct TrayEntry {
    std::string_view id;
    std::string_view label;
};

std::span<const TrayEntry> tray_menu_entries();

struct TrayAction {
    enum class Kind { none, show, hide, check_update, open_url, quit } kind = Kind::none;
    std::string url;  // for open_url
};

// What the entry `id` does; unknown ids do nothing.
TrayAction tray_action(std::string_view id);

}  // namespace orvo::app
