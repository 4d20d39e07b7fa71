#pragma once
// Provider profiles and the model catalogue rows as the provider, model and
// local-model routes read and change them: profile listing, creation,
// change and removal, a profile's connection test, switching a catalogue
// model on or off (with the Ravik cascade), and keeping the "ollama" rows in
// step with what the local server holds. Every change of a profile or a
// model switch ends with a provider reload, which the operation waits for.
//
//   ProviderService providers = provider_service(state);
//   auto profile = providers.get_profile(id);
//   if (!profile) return core_error_response(profile.error());
//
// Failures come back as the store reported them; a missing profile or
// catalogue row is NotFound.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/provider_queries.h"
#include "server/providers/served_models.h"
#include "types/error.h"

namespace orvo::ai {
class Provider;
}

namespace orvo::server {

struct ProviderReloadParts;

// What a profile answer says of a stored key or secret that cannot be
// opened (the master key that sealed it is lost); the connection test of
// such a profile answers that text too.
inline constexpr std::string_view kUnreadableKey = "stored key cannot be opened: enter it again";

// The priority of a profile that was given none.
inline constexpr std::int64_t kDefaultProfilePriority = 50;

// A profile to create. Absent members are stored as NULL.
struct NewProfile {
    std::string name;
    std::string provider;
    std::string api_key;
    std::optional<std::string> model;
    std::optional<std::string> base_url;
    std::int64_t priority = kDefaultProfilePriority;
    std::optional<std::string> auth_type;
    std::optional<std::string> metadata;  // JSON text
};

// A change of a stored profile: absent members keep the stored value.
struct ProfileChange {
    std::optional<std::string> name;
    std::optional<std::string> api_key;
    std::optional<std::string> model;
    std::optional<std::string> base_url;
    std::optional<std::int64_t> priority;  // stored none: kDefaultProfilePriority
    std::optional<std::string> auth_type;
    // A JSON object merged, member by member, into the stored metadata
    // object; null or not an object changes nothing.
    const nlohmann::json* metadata = nullptr;
    std::optional<bool> active;
};

// What a connection test found.
struct ConnectionTestOutcome {
    bool success = false;
    std::string provider;  // the profile's provider
    std::string message;
};

// How long a connection test may take: the stream call, and the test as a
// whole (the call and the reading of the answer).
struct ProviderTestLimits {
    std::chrono::milliseconds stream_call{15'000};
    std::chrono::milliseconds whole{30'000};
};

// Sends the provider "Say OK" and reads the answer: (true, "Connection
// successful — provider responded") once text came back and the stream
// ended, else (false, what went wrong).
std::pair<bool, std::string> run_provider_test(const std::shared_ptr<ai::Provider>& provider,
                                               const ProviderTestLimits& limits = {});

// The texts of a catalogue column holding a JSON array of texts
// (capabilities, kind); empty for anything else.
std::vector<std::string> catalogue_texts(const std::optional<std::string>& text);

class ProviderService {
public:
    // `store` must outlive the service. `reload` rebuilds the running
    // providers (nothing happens when it is empty); `gateway_url` is the
    // model gateway the connection test's providers are built for.
    explicit ProviderService(const db::Store& store, std::function<void()> reload = {},
                             std::string gateway_url = {});

    // ---- profiles ----

    types::Result<std::vector<db::AuthProfile>> list_profiles() const;
    // A new active profile (new UUID); reloads.
    types::Result<db::AuthProfile> create_profile(const NewProfile& profile) const;
    types::Result<db::AuthProfile> get_profile(std::string_view id) const;
    // Applies the change (a key that cannot be opened stays stored until a
    // new one is given), then reloads. The profile afterwards; none when it
    // was removed meanwhile.
    types::Result<std::optional<db::AuthProfile>> update_profile(const std::string& id,
                                                                 const ProfileChange& change) const;
    // Reloads.
    types::Result<void> delete_profile(std::string_view id) const;
    // Builds the profile's provider as the running system would (a cloud
    // profile without a key falls back to the bot id) and runs
    // run_provider_test on it; refuses first a key that cannot be opened,
    // a missing key ("Missing API key", unless the auth type is "local")
    // and an unknown provider type.
    types::Result<ConnectionTestOutcome> test_profile(std::string_view id) const;
    // The models the service of `ask` lists (fetch_served_models), or why
    // they could not be read. With `profile_id` (a stored profile being
    // edited), its type, and its key and base URL where `ask` leaves them
    // empty; a missing profile is NotFound.
    types::Result<std::expected<std::vector<std::string>, std::string>> served_models(
        ModelListAsk ask, const std::optional<std::string>& profile_id) const;

    // ---- the model catalogue ----

    types::Result<std::vector<db::ProviderModel>> list_models() const;
    // Sets the given flags of the provider's model, then reloads. For Ravik,
    // every Ravik model is switched off when no active Ravik chat model is
    // left (its embedding models cannot stay on by themselves). True when
    // the model was asked to switch on and the cascade left it off.
    types::Result<bool> switch_model(const std::string& provider, const std::string& model_id,
                                     std::optional<bool> active, std::optional<bool> preferred) const;
    // Brings the "ollama" rows in line with the names the local server
    // lists: new names are added switched off (named by `display_name`),
    // rows of names no longer listed are deleted. When the stored rows
    // cannot be read, nothing is deleted.
    void sync_local_models(std::span<const std::string> names,
                           const std::function<std::string(std::string_view)>& display_name) const;

    // Rebuilds the running providers.
    void reload() const;

private:
    const db::Store* store_;
    std::function<void()> reload_;
    std::string gateway_url_;
};

// The provider service over the parts' store (which must be set), with a
// provider reload over the parts and their model gateway.
ProviderService provider_service(const ProviderReloadParts& parts);

}  // namespace orvo::server
