#pragma once
// Keeps a secret typed after a credential command ("/apikey sk-...") from
// going any further, and reads the switch that lets dependencies of
// installed items be installed without asking.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::db {
class Store;
}

namespace orvo::server {

// For a message that is one of the credential commands followed by an
// argument: the command word as typed, a space and "[redacted]". Nothing
// for any other message (the caller keeps the text as it is).
std::optional<std::string> redact_credential_command(std::string_view message);

// True exactly when the settings row holds auto_install_deps = 1; every
// failure reads as false.
bool auto_install_deps_enabled(const db::Store& store);

}  // namespace orvo::server
