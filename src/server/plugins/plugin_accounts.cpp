/*
 * Maps an agent, a plugin and an account label to a profile folder, and disconnects an account by
 * removing its database row and then that folder. Both uses share one naming rule, so changing how
 * names are mapped would make disconnecting look for existing profiles in another place. Listing
 * passes straight to the database query.
 */
#include "server/plugins/plugin_accounts.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "server/plugins/plugins_log.h"

namespace orvo::server {

namespace {

bool kept(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

// Walks the text by code point, so a multi-byte character becomes one '_' and not one for each
// byte: "a/b é" gives "a_b__". The length is taken as at least 1 so that the loop always advances.
std::string profile_dir_component(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = std::max<std::size_t>(core::utf8_char_len(text, i), 1);
        out.push_back(len == 1 && kept(text[i]) ? text[i] : '_');
        i += len;
    }
    return out;
}

types::Result<std::filesystem::path> plugin_profile_dir(const std::filesystem::path& data_dir,
                                                        std::string_view agent_id, std::string_view slug,
                                                        std::string_view label) {
    std::filesystem::path dir = data_dir / "orvo" / "plugin-profiles";
    for (std::string_view part : {agent_id, slug, label}) {
        const std::string name = profile_dir_component(part);
        // Dots are kept by the mapping, so "." and ".." would come through and name the current or
        // parent folder. "../x" becomes ".._x", a plain name, and is accepted.
        if (name.empty() || name == "." || name == "..") {
            return std::unexpected(types::CoreError::validation("invalid profile directory component: " +
                                                                std::string(part)));
        }
        // No '/' survives the mapping, so each part adds exactly one level and cannot replace the
        // path as an absolute name would.
        dir /= name;
    }
    return dir;
}

types::Result<std::vector<db::PluginAccountProfile>> list_plugin_accounts(const db::Store& store,
                                                                         std::string_view agent_id,
                                                                         std::string_view slug) {
    return db::list_plugin_account_profiles(store, agent_id, slug);
}

types::Result<void> disconnect_plugin_account(const db::Store& store, const std::filesystem::path& data_dir,
                                              const tools::ToolEventSender* events, std::string_view agent_id,
                                              std::string_view slug, std::string_view label) {
    // Worked out before anything is deleted, so a refused name leaves the row and the folder as
    // they were.
    auto dir = plugin_profile_dir(data_dir, agent_id, slug, label);
    if (!dir) return std::unexpected(std::move(dir.error()));
    // The row goes first: if that fails, the folder is still there for the account that remains
    // listed.
    if (auto done = db::delete_plugin_account_profile(store, agent_id, slug, label); !done) return done;
    std::error_code ec;
    // The overloads taking an error code report failures through it instead of throwing, so the
    // log entry and the event follow even when the folder is missing or cannot be removed.
    if (std::filesystem::is_directory(*dir, ec)) std::filesystem::remove_all(*dir, ec);
    plugins_log().info("disconnected plugin account", {{"plugin", slug}, {"account", label}});
    if (events) {
        tools::emit_tool_event(*events, tools::ToolEvent{.source = "account.disconnected",
                                                         .origin = "disconnect:plugin:" + std::string(slug),
                                                         .payload = nlohmann::json{{"plugin", slug},
                                                                                   {"account_label", label},
                                                                                   {"agent_id", agent_id}},
                                                         .timestamp = tools::tool_event_now()});
    }
    return {};
}

}  // namespace orvo::server
