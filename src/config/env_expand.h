#pragma once
// Expansion of environment references in a text: ${NAME:-default},
// ${NAME}, $NAME and $$ (one dollar sign). Inserted values are not scanned
// again.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::config {

// A variable's raw bytes, or none when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Expands `text` with the process environment; the error is
// "error looking key '{name}' up: {cause}".
std::expected<std::string, std::string> expand_env(std::string_view text);
std::expected<std::string, std::string> expand_env(std::string_view text, const EnvLookup& lookup);

}  // namespace orvo::config
