/*
 * Collects the models on offer into one list, catalogue first and profiles after, then either
 * prints that list or looks a name up in it. Both entry points build the list anew, asking the
 * profiles' servers one after another on the calling thread, so slow servers add up. An entry's
 * profile id decides where a switch is saved: in the stored profile when it is set, in the models
 * configuration when it is empty.
 */
#include "server/chat/session_models.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/models.h"
#include "net/http_client.h"
#include "server/chat/session_command_parse.h"
#include "server/providers/model_handlers.h"
#include "server/providers/provider_service.h"

namespace orvo::server {
namespace {

// Limits both the connecting and the request as a whole, since a user waits for the reply while
// the servers are asked.
constexpr auto kServedListTimeout = std::chrono::seconds(3);
constexpr std::string_view kDash = " \xE2\x80\x94 ";

// One model on offer; a profile's model names its profile, a catalogue
// model its provider.
struct OfferedModel {
    std::string id;
    std::string label;     // shown after the dash
    std::string provider;  // the catalogue provider or the profile's type
    // Empty for a catalogue model, which is how the switch tells the two kinds apart.
    std::string profile_id;
    std::int64_t priority = 0;
    // Set only for a profile's own model; catalogue entries leave it false, the primary one
    // included.
    bool in_use = false;
};

// A missing base URL, a failed request and an error status all give an empty list, and the caller
// then falls back on the profile's own model.
std::vector<std::string> served_by(const db::AuthProfile& p) {
    if (!p.base_url || p.base_url->empty()) return {};
    // Trailing slashes are dropped so that a base ending in "/v1/" still asks for "/v1/models" and
    // not "/v1//models".
    std::string base = *p.base_url;
    while (base.ends_with('/')) base.pop_back();
    auto request = net::HttpRequest::get(base + "/models");
    if (!p.api_key.empty()) request.headers.set("Authorization", "Bearer " + p.api_key);
    request.connect_timeout = kServedListTimeout;
    request.timeout = kServedListTimeout;
    // At most 1 MiB of a listing is accepted.
    request.max_body_bytes = 1 << 20;
    auto answer = net::HttpClient().send(request);
    if (!answer || !answer->ok()) return {};
    return parse_served_models(answer->body);
}

std::vector<OfferedModel> offered_models(const SessionModelParts& state) {
    std::vector<OfferedModel> out;
    if (const auto& catalog = state.catalog) {
        for (const auto& [provider, defs] : catalog->providers) {
            for (const auto& m : defs) {
                // A model the catalog does not mark is active, as the providers read it.
                if (!m.active.value_or(true)) continue;
                out.push_back({.id = m.id, .label = m.displayName.empty() ? m.id : m.displayName, .provider = provider});
            }
        }
    }
    // Without a store, or when the profiles can't be listed, the catalogue's models are still
    // offered.
    if (!state.providers.store) return out;
    auto profiles = provider_service(state.providers).list_profiles();
    if (!profiles) return out;
    for (const auto& p : *profiles) {
        if (p.is_active.value_or(1) == 0 || p.unreadable()) continue;
        const std::string current = p.model.value_or("");
        auto ids = served_by(p);
        // The configured model stays on offer when the server does not list it or does not answer:
        // with "a" configured and "b", "c" served, the order is "a", "b", "c".
        if (!current.empty() && std::find(ids.begin(), ids.end(), current) == ids.end()) ids.insert(ids.begin(), current);
        for (auto& id : ids) {
            // Compared before the id is moved into the entry below.
            const bool in_use = id == current;
            out.push_back({.id = std::move(id),
                           .label = p.name,
                           .provider = p.provider,
                           .profile_id = p.id,
                           .priority = p.priority.value_or(kDefaultProfilePriority),
                           .in_use = in_use});
        }
    }
    return out;
}

std::string list_text(const std::vector<OfferedModel>& offered) {
    if (offered.empty()) return "No models configured.";
    std::string out = "**Available models:**\n";
    for (const auto& m : offered) {
        out += "\n- `" + m.id + "`" + std::string(kDash) + m.label + " (" + m.provider + ")";
        if (m.in_use) out += ", in use";
    }
    return out;
}

std::string use_profile_model(const SessionModelParts& state, const OfferedModel& m, const std::vector<OfferedModel>& offered) {
    // Ranked above every other profile, so that the next turn takes it.
    std::int64_t top = m.priority;
    // With this profile at 5 and others at 3 and 9, top becomes 10; with others at 3 and 4 it
    // stays 5 and no new priority is sent. A tie at 5 gives 6.
    for (const auto& o : offered) {
        if (!o.profile_id.empty() && o.profile_id != m.profile_id) top = std::max(top, o.priority + 1);
    }
    ProfileChange change{.model = m.id};
    if (top != m.priority) change.priority = top;
    auto saved = provider_service(state.providers).update_profile(m.profile_id, change);
    if (!saved) return "Failed to switch model: " + saved.error().to_string();
    return "Switched to `" + m.id + "` (" + m.label + ").";
}

std::string use_catalog_model(const SessionModelParts& state, const OfferedModel& m) {
    const std::string reference = m.provider + "/" + m.id;
    auto saved = config::change_models_config([&](config::ModelsConfig& cat) -> std::expected<void, std::string> {
        if (!cat.defaults) cat.defaults.emplace();
        cat.defaults->primary = reference;
        return {};
    });
    if (!saved) return "Failed to switch model: " + saved.error();
    // Routing gets the configuration that was just saved; state.catalog is the read-only one from
    // start-up and does not change here.
    publish_models_config(state.providers.routing, std::move(*saved));
    return "Switched to `" + reference + "`.";
}

}  // namespace

std::string session_models_text(const SessionModelParts& state) { return list_text(offered_models(state)); }

std::string switch_session_model(const SessionModelParts& state, std::string_view name) {
    const auto offered = offered_models(state);
    // A profile's model first: it is the one the user added.
    const OfferedModel* found = nullptr;
    // The loop runs to the end because a profile's entry may follow a catalogue match and replaces
    // it. Among several profiles serving the same id, the first one listed wins.
    for (const auto& m : offered) {
        const bool named = m.id == name || (m.provider + "/" + m.id) == name;
        if (!named) continue;
        if (!found || (found->profile_id.empty() && !m.profile_id.empty())) found = &m;
    }
    if (!found) return "Unknown model `" + std::string(name) + "`.\n\n" + list_text(offered);
    return found->profile_id.empty() ? use_catalog_model(state, *found) : use_profile_model(state, *found, offered);
}

}  // namespace orvo::server
