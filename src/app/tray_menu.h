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

// The notification shown the first time the main window's close hides it.
inline constexpr std::string_view kKeepsRunningTitle = "Orvo is still running";
inline constexpr std::string_view kKeepsRunningBody =
    "Orvo keeps working in the background. Open it again from the tray icon, or choose Quit Orvo there.";

// Where "Help & Documentation" and "Send Feedback" lead: the configuration's
// App.DocsURL and App.FeedbackURL.
struct TrayLinks {
    std::string docs;
    std::string feedback;
};

// The configuration's defaults of both.
TrayLinks default_tray_links();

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
TrayAction tray_action(std::string_view id, const TrayLinks& links);

}  // namespace orvo::app
