#include "app/tray_menu.h"

#include <array>

#include "config/config.h"

namespace orvo::app {

namespace {

constexpr std::array<TrayEntry, 8> kEntries = {{
    {"show", "Show Orvo"},
    {"hide", "Hide"},
    {"", ""},
    {"check_update", "Check for Updates..."},
    {"help", "Help & Documentation"},
    {"feedback", "Send Feedback"},
    {"", ""},
    {"quit", "Quit Orvo"},
}};

}  // namespace

std::span<const TrayEntry> tray_menu_entries() { return kEntries; }

TrayLinks default_tray_links() {
    return {std::string(config::kDefaultDocsUrl), std::string(config::kDefaultFeedbackUrl)};
}

TrayAction tray_action(std::string_view id, const TrayLinks& links) {
    using K = TrayAction::Kind;
    if (id == "show") return {K::show, {}};
    if (id == "hide") return {K::hide, {}};
    if (id == "check_update") return {K::check_update, {}};
    if (id == "help") return {K::open_url, links.docs};
    if (id == "feedback") return {K::open_url, links.feedback};
    if (id == "quit") return {K::quit, {}};
    return {};
}

}  // namespace orvo::app
