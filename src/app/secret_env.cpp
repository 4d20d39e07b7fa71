#include "app/secret_env.h"

#include <iterator>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/environ_block.h"

namespace orvo::app {

namespace {

constexpr std::string_view kOwnSecretVariables[] = {
    "MCP_ENCRYPTION_KEY", "JWT_SECRET",     "ORVO_MCP_API_KEY", "ORVO_BOT_TOKEN",   "OPENAI_API_KEY",
    "ANTHROPIC_API_KEY",  "GEMINI_API_KEY", "GOOGLE_API_KEY",   "DEEPSEEK_API_KEY",
};

}  // namespace

std::span<const std::string_view> own_secret_variables() { return kOwnSecretVariables; }

std::size_t withhold_own_secret_variables() {
    const auto taken = core::env::withhold(kOwnSecretVariables);
    // Every name, not only those still set: a variable that was unset
    // before (or set again by the .env file) may still stand in the block.
    std::vector<std::string> names(std::begin(kOwnSecretVariables), std::end(kOwnSecretVariables));
    core::wipe_from_initial_environment(names);
    return taken.size();
}

}  // namespace orvo::app
