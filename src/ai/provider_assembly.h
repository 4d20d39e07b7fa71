#pragma once
// Model providers built from what the user configured: the stored auth
// profiles, the model catalogue and the installed command-line agents.
//
// One builder turns a profile into a provider, and the start-up list, every
// reload and the connection test all go through it, so a passing test means
// the provider the agents use works too (same model rule, same key).
//
//   ProviderBuildContext ctx{catalog, config.OrvoAI.RavikURL, config::read_bot_id()};
//   if (auto p = build_provider_for_profile(profile, ctx)) use(*p);
//
//   auto list = load_providers(store, config, cli_tools);   // start-up, never fails
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.h"
#include "ai/providers/anthropic.h"
#include "ai/providers/gemini.h"
#include "ai/providers/ollama.h"
#include "ai/providers/openai.h"
#include "config/cli_tools.h"
#include "config/config.h"
#include "config/models.h"
#include "db/provider_queries.h"
#include "db/store.h"

namespace orvo::ai {

// The local Ollama server a profile without a base URL reaches.
inline constexpr std::string_view ollama_local_base_url = ollama_default_base_url;
// The gateway model of a cloud profile that names none.
inline constexpr std::string_view ravik_default_model = "orvo-1";

// Where the vendors' APIs are: their public addresses unless a caller (a
// test with local fakes) names others. A profile's own base URL is used
// where its type honours one (OpenAI, DeepSeek, Ollama).
struct ProviderEndpoints {
    std::string openai{openai_public_base_url};
    std::string anthropic{anthropic_public_base_url};
    std::string gemini{gemini_public_base_url};
    std::string deepseek{deepseek_public_base_url};
    std::string ollama{ollama_local_base_url};
};

// What building one provider needs besides the profile.
struct ProviderBuildContext {
    const config::ModelsConfig& catalog;  // for the model rule
    std::string ravik_url;                // the configured gateway URL, without "/v1"
    std::optional<std::string> bot_id;    // this installation's bot id, when it has one
    ProviderEndpoints endpoints{};
};

// The provider types a profile's `provider` may name, compared exactly.
bool is_known_provider_type(std::string_view provider);

// The model a profile's provider gets: the profile's own model when it has
// one (the empty text counts), else find_model for its provider text, else
// the empty text. Not used for the cloud gateway.
std::string profile_model(const db::AuthProfile& profile, const config::ModelsConfig& catalog);

// The key the provider of `profile` sends: the stored key, except that a
// cloud profile with an empty key uses the bot id (the empty text without one).
std::string effective_api_key(const db::AuthProfile& profile, const std::optional<std::string>& bot_id);

// The provider of one profile, by its `provider` text: "openai", "deepseek",
// "anthropic", "google", "ollama", or "orvoai" (the gateway, id "ravik").
// None for any other text. The gates that decide whether a cloud profile
// joins the running list (see ravik_gate) are not checked here.
std::optional<ProviderHandle> build_provider_for_profile(const db::AuthProfile& profile,
                                                         const ProviderBuildContext& ctx);

// Whether a cloud profile's gateway provider may be loaded.
struct RavikGate {
    enum class Outcome { Enabled, NotEnabled, NoChatModel };
    Outcome outcome = Outcome::NotEnabled;
    bool has_metadata = false;  // the metadata parsed as JSON
};
// Enabled when the metadata is a JSON object whose "ravik_provider" is the
// string "true" and an active "ravik" catalogue row names "tools" or
// "streaming" among its capabilities (a failed query counts as no row).
RavikGate ravik_gate(const db::AuthProfile& profile, const db::Store& store);
// A catalogue row usable for chat (see ravik_gate).
bool has_chat_capable_model(const std::vector<db::ProviderModel>& rows);

// Which log lines a list build writes, and under which target.
enum class AssemblyMode {
    Startup,  // target "orvo_server": per-provider lines, the empty-list warning
    Reload,   // target "orvo_server::handlers::provider": the reload's lines
};

// Everything a list build reads.
struct ProviderListInputs {
    const db::Store& store;
    std::string ravik_url;        // configured gateway URL, without "/v1"
    std::uint16_t port = 0;       // the server's port, for the claude agent's MCP link; 0 is 27895
    std::filesystem::path data_dir;  // the command-line agents work below it
    std::string mcp_api_key;         // the MCP endpoint's key, for the claude agent's MCP link
    std::optional<std::string> bot_id;
    ProviderEndpoints endpoints{};
    // The catalogue, read afresh on each call (load_models_config by default).
    std::function<config::ModelsConfig()> load_catalog;
    // The installed command-line agents.
    config::DetectedCliTools cli_tools;
};

// The ordered provider list: the active profiles' providers in query order
// (provider text, then priority high first), the Ollama provider made from
// the first active "ollama" catalogue row when no active profile is of type
// "ollama", the active and installed command-line agents in catalogue order,
// and the gateway providers last. None when the profiles could not be read
// (logged); every other problem only leaves a provider out.
std::optional<std::vector<ProviderHandle>> build_provider_list(const ProviderListInputs& in, AssemblyMode mode);

// The start-up list: build_provider_list with the process's catalogue, bot
// id and data directory; the empty list when the profiles could not be read.
std::vector<ProviderHandle> load_providers(const db::Store& store, const config::Config& config,
                                           const config::DetectedCliTools& cli_tools);

// The program version written to the catalogue rows it seeds.
inline constexpr std::string_view seeded_catalogue_version = "0.12.14";

// Brings `provider_models` in line with the catalogue's models: each model
// is written (a stored row keeps the user's active, default and preferred
// switches), then every seeded row of that provider whose model left the
// catalogue is switched off. Rows the user added (no seeded version) are
// left alone. Failures are logged per model and per provider.
void seed_provider_models(const db::Store& store, const std::map<std::string, std::vector<config::ModelDef>>& providers);

}  // namespace orvo::ai
