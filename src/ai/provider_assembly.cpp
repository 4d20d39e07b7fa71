/*
 * Turns the stored auth profiles, the model catalogue and the installed command-line agents into
 * one ordered list of providers. build_provider_list filters the profiles, passes the survivors to
 * build_provider_for_profile, which picks model, key and URL, and then adds the Ollama fallback
 * and the agents. Gateway providers wait in a second vector until the end, so they come last.
 * load_providers wraps this for start-up. seed_provider_models writes the catalogue's models into
 * the rows that ravik_gate and the Ollama fallback query, so a list built before a seeding does
 * not see what it changed.
 */
#include "ai/provider_assembly.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai/providers/cli.h"
#include "config/mcp_api_key.h"
#include "config/data_dir.h"
#include "core/log.h"

namespace orvo::ai {

namespace {

// The function-local static is built on the first call and lives until the program ends, so the
// reference that log_for passes on stays valid for every caller.
const core::Logger& startup_log() {
    static const core::Logger l("orvo_server");
    return l;
}

const core::Logger& reload_log() {
    static const core::Logger l("orvo_server::handlers::provider");
    return l;
}

const core::Logger& log_for(AssemblyMode mode) {
    return mode == AssemblyMode::Startup ? startup_log() : reload_log();
}

// Missing text and text that is not JSON both give no value, so ravik_gate needs one check for
// both. The JSON text "null" does parse and therefore gives a value.
std::optional<nlohmann::json> parse_metadata(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The false argument turns exceptions off: bad text comes back as a discarded value instead of
    // throwing out of the list build.
    auto v = nlohmann::json::parse(*text, nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// A profile with no stored flag counts as inactive.
bool is_active(const db::AuthProfile& p) { return p.is_active && *p.is_active != 0; }

std::shared_ptr<OpenAICompatibleProvider> build_ravik(const db::AuthProfile& profile,
                                                      const ProviderBuildContext& ctx) {
    std::string model = profile.model.value_or(std::string(ravik_default_model));
    // The key may be the bot id here, as effective_api_key decides. The configured URL comes
    // without "/v1", so it is added once at this point.
    auto p = new_openai_compatible_provider(effective_api_key(profile, ctx.bot_id), std::move(model),
                                            ctx.ravik_url + "/v1");
    // The gateway shares its class with the DeepSeek provider, so the id is what tells the two
    // apart.
    p->set_id("ravik");
    if (ctx.bot_id && !ctx.bot_id->empty()) p->set_bot_id(*ctx.bot_id);
    return p;
}

// The command-line agent of one catalogue entry, when its tool is installed.
ProviderHandle build_cli_provider(const config::CliProviderDef& def, const ProviderListInputs& in) {
    // The lookup goes by command name. A tool that was not detected, or was detected but is not
    // installed, gives a null handle, which build_provider_list skips without a log line. An
    // installed tool with a command not named below ends the same way.
    const config::CliToolStatus* status = in.cli_tools.status_of(def.command);
    if (!status || !status->installed) return nullptr;
    if (def.command == "claude") return new_claude_code_provider(in.port, in.data_dir, in.mcp_api_key);
    if (def.command == "codex") return new_codex_cli_provider(in.data_dir);
    if (def.command == "gemini") return new_gemini_cli_provider(in.data_dir);
    return nullptr;
}

}  // namespace

// build_provider_for_profile relies on this set: after its named branches, whatever is left is
// built as Ollama. A type added here needs its own branch there, or its profiles would be sent to
// the Ollama server.
bool is_known_provider_type(std::string_view provider) {
    return provider == "openai" || provider == "deepseek" || provider == "anthropic" || provider == "google" ||
           provider == "ollama" || provider == "orvoai";
}

std::string profile_model(const db::AuthProfile& profile, const config::ModelsConfig& catalog) {
    if (profile.model) return *profile.model;
    return config::find_model(catalog, profile.provider).value_or(std::string());
}

std::string effective_api_key(const db::AuthProfile& profile, const std::optional<std::string>& bot_id) {
    // Only the cloud type falls back to the bot id. For the other types an empty stored key stays
    // empty.
    if (profile.provider == "orvoai" && profile.api_key.empty()) return bot_id.value_or(std::string());
    return profile.api_key;
}

std::optional<ProviderHandle> build_provider_for_profile(const db::AuthProfile& profile,
                                                         const ProviderBuildContext& ctx) {
    const std::string& type = profile.provider;
    // The gateway goes first because it takes its default model from ravik_default_model and not
    // from the catalogue rule applied below.
    if (type == "orvoai") return build_ravik(profile, ctx);
    if (!is_known_provider_type(type)) return std::nullopt;
    std::string model = profile_model(profile, ctx.catalog);
    if (type == "openai") {
        // A profile with its own base URL (a proxy, a compatible service)
        // is sent there, its connection test included.
        const bool own_url = profile.base_url && !profile.base_url->empty();
        // An empty base URL counts as none here, so a profile saved with a blank field still
        // reaches the default endpoint.
        return new_openai_provider(profile.api_key, std::move(model),
                                   own_url ? *profile.base_url : ctx.endpoints.openai);
    }
    if (type == "deepseek") {
        auto p = new_openai_compatible_provider(profile.api_key, std::move(model),
                                                profile.base_url.value_or(ctx.endpoints.deepseek));
        // Without its own id this provider could not be told from others built on the same
        // OpenAI-compatible class.
        p->set_id("deepseek");
        return p;
    }
    if (type == "anthropic") {
        return new_anthropic_provider(profile.api_key, std::move(model), ctx.endpoints.anthropic);
    }
    if (type == "google") return new_gemini_provider(profile.api_key, std::move(model), ctx.endpoints.gemini);
    // "ollama": the key plays no part.
    return new_ollama_provider(profile.base_url.value_or(ctx.endpoints.ollama), std::move(model));
}

// One usable row is enough. A row counts when its capabilities are a JSON array made up of strings
// and at least one is "tools" or "streaming": ["vision","streaming"] passes, ["vision"] does not,
// and ["tools",3] is rejected as a whole because of the number.
bool has_chat_capable_model(const std::vector<db::ProviderModel>& rows) {
    for (const auto& row : rows) {
        if (!row.capabilities) continue;
        auto caps = nlohmann::json::parse(*row.capabilities, nullptr, false);
        // Text that fails to parse yields a discarded value, which is not an array either, so this
        // one check covers both cases.
        if (!caps.is_array()) continue;
        bool texts = true;
        bool chat = false;
        for (const auto& c : caps) {
            if (!c.is_string()) {
                texts = false;
                break;
            }
            const auto& s = c.get_ref<const std::string&>();
            if (s == "tools" || s == "streaming") chat = true;
        }
        if (texts && chat) return true;
    }
    return false;
}

RavikGate ravik_gate(const db::AuthProfile& profile, const db::Store& store) {
    RavikGate gate;
    auto meta = parse_metadata(profile.metadata);
    // Set for any metadata that parses, even when it is not an object, so that the skip line in
    // the log can tell missing or broken metadata from a switch that is off.
    gate.has_metadata = meta.has_value();
    // The type checks come before the comparison. The JSON boolean true does not enable the
    // gateway: {"ravik_provider":true} is refused, {"ravik_provider":"true"} passes.
    const bool enabled = meta && meta->is_object() && meta->contains("ravik_provider") &&
                         (*meta)["ravik_provider"].is_string() && (*meta)["ravik_provider"] == "true";
    if (!enabled) {
        gate.outcome = RavikGate::Outcome::NotEnabled;
        return gate;
    }
    // The catalogue is queried only once the switch is on, so NotEnabled takes precedence over
    // NoChatModel.
    auto rows = db::list_active_provider_models(store, "ravik");
    gate.outcome = rows && has_chat_capable_model(*rows) ? RavikGate::Outcome::Enabled
                                                         : RavikGate::Outcome::NoChatModel;
    return gate;
}

std::optional<std::vector<ProviderHandle>> build_provider_list(const ProviderListInputs& in, AssemblyMode mode) {
    const core::Logger& log = log_for(mode);
    const bool startup = mode == AssemblyMode::Startup;

    auto profiles = db::list_auth_profiles(in.store);
    if (!profiles) {
        log.warn(std::string(startup ? "failed to load auth profiles: " : "failed to load auth profiles for reload: ") +
                 profiles.error().to_string());
        // No value, rather than an empty list, lets the caller tell a failed read from a user who
        // has no providers.
        return std::nullopt;
    }

    const config::ModelsConfig catalog = in.load_catalog ? in.load_catalog() : config::load_models_config();
    // The context keeps a reference to catalog, so catalog must stay alive, unmoved, for as long
    // as ctx is used.
    const ProviderBuildContext ctx{catalog, in.ravik_url, in.bot_id, in.endpoints};

    std::vector<ProviderHandle> list;
    std::vector<ProviderHandle> gateway;
    for (const auto& profile : *profiles) {
        if (!is_active(profile)) continue;
        if (profile.api_key_unreadable) {
            // Built with no key it would fail every call (or send another
            // credential in its place): left out until the key is entered again.
            log.warn("stored key of an auth profile cannot be opened, skipping provider",
                     {{"profile_id", profile.id}, {"provider", profile.provider}});
            continue;
        }
        // build_provider_for_profile would refuse these types as well; testing here first allows
        // the start-up warning. A reload skips them silently.
        if (!is_known_provider_type(profile.provider)) {
            if (startup) log.warn("unknown provider type, skipping", {{"provider", profile.provider}});
            continue;
        }
        // The gate is applied here and not in the builder, so a connection test can build a cloud
        // provider that the running list would leave out.
        if (profile.provider == "orvoai") {
            const RavikGate gate = ravik_gate(profile, in.store);
            if (gate.outcome == RavikGate::Outcome::NotEnabled) {
                log.info("orvoai profile found but ravik_provider not enabled, skipping AI provider",
                         {{"profile_id", profile.id}, {"has_metadata", gate.has_metadata}});
                continue;
            }
            if (gate.outcome == RavikGate::Outcome::NoChatModel) {
                log.info("ravik provider has no active models in catalog, skipping");
                continue;
            }
        }
        auto provider = build_provider_for_profile(profile, ctx);
        if (!provider) continue;
        if (startup) {
            if (profile.provider == "orvoai") {
                // The bot id is an installation id, not a secret.
                log.info("loaded Ravik provider via OrvoAI",
                         {{"model", profile.model.value_or(std::string(ravik_default_model))},
                          {"ravik_url", in.ravik_url},
                          {"bot_id", in.bot_id.value_or(std::string())}});
            }
            log.info("loaded AI provider",
                     {{"provider", profile.provider}, {"model", profile.model.value_or(std::string("-"))}});
        }
        (profile.provider == "orvoai" ? gateway : list).push_back(std::move(*provider));
    }

    // Ollama without a profile: when the user has local models switched on.
    bool ollama_profile = false;
    // This looks at the stored profiles and not at the list built so far. An active Ollama profile
    // that was skipped above, for instance for an unreadable key, therefore still prevents the
    // automatic provider.
    for (const auto& p : *profiles) {
        if (p.provider == "ollama" && p.is_active && *p.is_active == 1) ollama_profile = true;
    }
    if (!ollama_profile) {
        auto rows = db::list_active_provider_models(in.store, "ollama");
        if (rows && !rows->empty()) {
            // The first row in query order decides the model; further active rows add no
            // providers. A failed query is treated like no rows.
            const std::string& model = rows->front().model_id;
            log.info("auto-creating Ollama provider (no auth profile needed)", {{"model", model}});
            list.push_back(new_ollama_provider(in.endpoints.ollama, model));
        }
    }

    // Start-up calls the loader a second time for the agents, while a reload uses the catalogue
    // already read for the models.
    const config::ModelsConfig cli_catalog =
        startup ? (in.load_catalog ? in.load_catalog() : config::load_models_config()) : catalog;
    for (const auto& def : cli_catalog.cli_providers) {
        if (def.active != true) continue;
        auto provider = build_cli_provider(def, in);
        if (!provider) continue;
        if (startup) {
            log.info("loaded CLI provider", {{"cli", def.command}, {"name", def.displayName}});
        } else {
            log.info("reloaded CLI provider", {{"cli", def.command}});
        }
        list.push_back(std::move(provider));
    }

    // Moved over only now, after profiles, Ollama and agents, which keeps the gateway at the end
    // whatever place its profile had in the query.
    for (auto& p : gateway) list.push_back(std::move(p));

    if (startup && list.empty()) {
        log.warn("no active AI providers configured \xE2\x80\x94 agent will be unavailable until providers are added");
    }
    return list;
}

std::vector<ProviderHandle> load_providers(const db::Store& store, const config::Config& config,
                                           const config::DetectedCliTools& cli_tools) {
    // When no data directory can be resolved, the agents get the current working directory.
    auto dir = config::resolve_data_dir();
    // load_catalog is left empty, which makes build_provider_list fall back to
    // config::load_models_config.
    ProviderListInputs in{
        .store = store,
        .ravik_url = config.OrvoAI.RavikURL,
        .port = config.Port,
        .data_dir = dir ? *dir : std::filesystem::path("."),
        .mcp_api_key = config::process_mcp_api_key(),
        .bot_id = config::read_bot_id(),
        .endpoints = {},
        .load_catalog = {},
        .cli_tools = cli_tools,
    };
    auto list = build_provider_list(in, AssemblyMode::Startup);
    return list ? std::move(*list) : std::vector<ProviderHandle>{};
}

void seed_provider_models(const db::Store& store, const std::map<std::string, std::vector<config::ModelDef>>& providers) {
    const core::Logger& log = startup_log();
    // An empty list becomes no value instead of the text "[]"; otherwise the items become a JSON
    // array such as ["tools","streaming"], the form has_chat_capable_model parses.
    auto json_list = [](const std::vector<std::string>& items) -> std::optional<std::string> {
        if (items.empty()) return std::nullopt;
        return nlohmann::json(items).dump();
    };
    for (const auto& [provider, models] : providers) {
        // A provider listed without models is passed over completely, so its stored rows are not
        // switched off either.
        if (models.empty()) continue;
        std::vector<std::string> seen;
        for (const auto& m : models) {
            const std::string id = provider + "/" + m.id;
            const auto capabilities = json_list(m.capabilities);
            const auto kind = json_list(m.kind);
            // The row holds views into the capabilities and kind strings, so those locals must
            // outlive the upsert below. A context window of zero or less is stored as unknown, and
            // a model without an active flag is offered as active.
            db::ProviderModelUpsert row{
                .id = id,
                .provider = provider,
                .model_id = m.id,
                .display_name = m.displayName,
                .context_window = m.contextWindow > 0 ? std::optional<std::int64_t>(m.contextWindow) : std::nullopt,
                .input_price = m.pricing ? std::optional<double>(m.pricing->input) : std::nullopt,
                .output_price = m.pricing ? std::optional<double>(m.pricing->output) : std::nullopt,
                .capabilities = capabilities ? std::optional<std::string_view>(*capabilities) : std::nullopt,
                .kind = kind ? std::optional<std::string_view>(*kind) : std::nullopt,
                .seeded_version = seeded_catalogue_version,
                .is_active = m.active.value_or(true),
            };
            if (auto r = db::upsert_provider_model(store, row); !r) {
                log.warn("failed to seed model", {{"provider", provider}, {"model", m.id}, {"error", r.error().to_string()}});
            }
            // Recorded even when the write failed: the model is still in the catalogue, so an
            // older row of it must not be switched off below.
            seen.push_back(m.id);
        }
        auto rows = db::list_provider_models(store, provider);
        if (!rows) {
            log.warn("failed to deactivate stale models", {{"provider", provider}, {"error", rows.error().to_string()}});
            continue;
        }
        for (const auto& row : *rows) {
            // Rows without a seeded version belong to the user, and rows already at 0 need no
            // second write.
            if (!row.seeded_version || row.is_active == std::optional<std::int64_t>(0)) continue;
            if (std::ranges::find(seen, row.model_id) != seen.end()) continue;
            if (auto r = db::set_provider_model_active(store, row.id, 0); !r) {
                log.warn("failed to deactivate stale models",
                         {{"provider", provider}, {"error", r.error().to_string()}});
                // One failed write ends the clean-up for this provider only; the outer loop goes
                // on with the next.
                break;
            }
        }
    }
}

}  // namespace orvo::ai
