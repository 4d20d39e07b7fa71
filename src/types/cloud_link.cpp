/*
 * Classifies ids by prefix, rewrites a request head line by line and keeps a locked map of
 * transports. The two text functions work on their argument alone. Registration and lookups each
 * take the state lock for themselves, so two calls in a row may see different states.
 */
#include "types/cloud_link.h"

#include "core/log.h"
#include "core/text.h"

namespace orvo::types {

// "bot_a1" passes; "bot_a_1" fails, since another "_" follows the four-character prefix.
bool is_bot_id(std::string_view id) {
    return id.starts_with("bot_") && id.substr(4).find('_') == std::string_view::npos;
}

std::string force_connection_close(std::string_view head) {
    std::string out;
    // The inserted line is 19 bytes with its CRLF, so one insertion fits without reallocating.
    out.reserve(head.size() + 20);
    bool replaced = false;
    std::size_t pos = 0;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        // `end` steps past the CRLF, so copied lines keep their own ending; a last line without
        // one runs to the end of the head.
        end = end == std::string_view::npos ? head.size() : end + 2;
        std::string_view line = head.substr(pos, end - pos);
        pos = end;
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\r' || bare.back() == '\n')) bare.remove_suffix(1);
        if (bare.empty()) {
            if (!replaced) out += "Connection: close\r\n";
            out += line;
            continue;
        }
        constexpr std::string_view name = "connection:";
        const bool is_connection =
            bare.size() >= name.size() && core::equals_ignore_ascii_case(bare.substr(0, name.size()), name);
        if (is_connection) {
            out += "Connection: close\r\n";
            replaced = true;
        } else {
            out += line;
        }
    }
    return out;
}

std::shared_ptr<CommPluginManager> CommPluginManager::create() {
    return std::shared_ptr<CommPluginManager>(new CommPluginManager());
}

void CommPluginManager::register_plugin(std::shared_ptr<CommPlugin> plugin) {
    if (!plugin) return;
    // Read before the pointer is moved into the map; the log line needs it too.
    std::string name = plugin->name();
    {
        auto state = state_.write();
        state->plugins[name] = std::move(plugin);
    }
    static const core::Logger log("orvo_comm::manager");
    log.info("registered comm plugin", {{"name", name}});
}

std::shared_ptr<CommPlugin> CommPluginManager::get(std::string_view name) const {
    auto state = state_.read();
    auto it = state->plugins.find(name);
    return it == state->plugins.end() ? nullptr : it->second;
}

std::vector<std::string> CommPluginManager::names() const {
    auto state = state_.read();
    std::vector<std::string> out;
    // The map is ordered, so the names come out sorted.
    for (const auto& [name, _] : state->plugins) out.push_back(name);
    return out;
}

std::optional<std::string> CommPluginManager::active_name() const { return state_.read()->active; }

}  // namespace orvo::types
