#include "app/tray_menu.h"

#include <array>

#include "core/env.h"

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

std::string setting_or(const char* name, std::string_view fallback) {
    auto v = core::env::get(name);
    return v && !v->empty() ? *v : std::string(fallback);
}

}  // namespace

std::span<const TrayEntry> tray_menu_entries() { return kEntries; }

TrayAction tray_action(std::string_view id) {
    using K = TrayAction::Kind;
    if (id == "show") return {K::show, {}};
    if (id == "hide") return {K::hide, {}};
    if (id == "check_update") return {K::check_update, {}};
    if (id == "help") return {K::open_url, setting_or("ORVO_DOCS_URL", kDefaultDocsUrl)};
    if (id == "feedback") return {K::open_url, setting_or("ORVO_FEEDBACK_URL", kDefaultFeedbackUrl)};
    if (id == "quit") return {K::quit, {}};
    return {};
}

}  // namespace orvo::app
