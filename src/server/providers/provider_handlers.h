#pragma once
// Handlers of the provider profile routes (/providers...): list, create,
// read, change and remove the stored provider credentials, and test one
// profile's connection. Every change is followed by a provider reload, which
// the answer waits for. No answer carries a key: the profile's api_key is
// never written, and metadata members whose names speak of a token, a
// secret or a key are left out.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "server/http/api_routes.h"

namespace orvo::ai {
class Provider;
}
namespace orvo::db {
struct AuthProfile;
}

namespace orvo::server {

struct AppState;

void register_provider_handlers(const AppState& state, ApiHandlers& api);

// What a profile answer says of a stored key or secret that cannot be
// opened (the master key that sealed it is lost).
inline constexpr std::string_view kUnreadableKey = "stored key cannot be opened: enter it again";

// The profile answer object: fifteen members, never the key; a sixteenth,
// "keyError" with kUnreadableKey, when a sealed value of the profile cannot
// be opened. The connection test of such a profile answers that text too.
nlohmann::json auth_profile_json(const db::AuthProfile& profile);

// The stored metadata text as answers show it: a JSON object without its
// members whose names contain "token", "secret" or "key" (any letter case);
// any other text as it is stored.
std::string visible_metadata(const std::string& stored);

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

}  // namespace orvo::server
