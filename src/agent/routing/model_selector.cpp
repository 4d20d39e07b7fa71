/*
 * Chooses model references for conversation turns and side calls, and resolves names typed for
 * models. build_selector_config turns the parsed configuration into an immutable snapshot, which
 * routing walks for candidates, testing them against the loaded providers and the cool-downs that
 * record_model_failure writes. Name lookups use prebuilt indexes instead, so a new configuration
 * or discovered list shows there only after the catalogue cache is rebuilt. The snapshot's
 * provider_loaded steers the indexes and the cheap model, while the separately set loaded_ steers
 * routing and availability.
 */
#include "agent/routing/model_selector.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <utility>

#include "agent/prompt/thinking_mode.h"
#include "agent/routing/fuzzy.h"
#include "core/text.h"

namespace orvo::agent::routing {

namespace {

struct TaskWords {
    TaskType type;
    // Must be lower case, since the text searched has been lowered, and must outlive the static
    // table, as string literals do.
    std::vector<std::string_view> words;
};

// Row order is priority: "analyze this function" holds a Reasoning and a Code word and comes out
// as Reasoning, because that row is tested first.
const std::array<TaskWords, 4>& task_words() {
    static const std::array<TaskWords, 4> table = {{
        {TaskType::Vision, {"data:image/", "\"type\":\"image\"", "\"type\": \"image\""}},
        {TaskType::Audio, {"data:audio/", "\"type\":\"audio\""}},
        {TaskType::Reasoning,
         {"think through", "analyze", "prove", "step by step", "mathematical proof", "logical reasoning", "derive",
          "theorem", "hypothesis", "contradict", "paradox", "evaluate the", "compare and contrast", "pros and cons",
          "trade-offs", "implications"}},
        {TaskType::Code,
         {"code",     "function", "implement", "refactor", "debug",  "python",   "javascript", "typescript",
          "react",    "rust",     "golang",    "java",     "swift",  "kotlin",   "sql",        "api",
          "endpoint", "database", "algorithm", "compile",  "syntax", "variable", "class"}},
    }};
    return table;
}

// The command-line agents choose their own model.
bool is_cli_agent(std::string_view id) { return id == "codex-cli" || id == "gemini-cli" || id == "claude-code"; }

}  // namespace

std::string_view routing_key(TaskType type) {
    switch (type) {
        case TaskType::Vision:
            return "vision";
        case TaskType::Audio:
            return "audio";
        case TaskType::Reasoning:
            return "reasoning";
        case TaskType::Code:
            return "code";
        case TaskType::General:
            break;
    }
    return "general";
}

TaskType classify_task_type(const std::vector<db::ChatMessage>& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role != "user") continue;
        const std::string text = core::lowercase_unicode(it->content);
        for (const auto& entry : task_words()) {
            for (auto word : entry.words) {
                if (text.find(word) != std::string::npos) return entry.type;
            }
        }
        // The newest user message decides alone; older ones are not consulted, so a task type does
        // not carry over from earlier turns.
        return TaskType::General;
    }
    return TaskType::General;
}

namespace {

// Absent blocks leave `out` unchanged, and an empty route gets no key. The built-in catalogue is
// read through here too, so build_selector_config compares like with like.
void read_routes(const config::ModelsConfig& catalog, SelectorConfig& out) {
    if (catalog.defaults) out.default_model = catalog.defaults->primary;
    if (catalog.task_routing) {
        const config::TaskRouting& t = *catalog.task_routing;
        for (const auto& [key, value] :
             {std::pair{"vision", &t.vision}, std::pair{"audio", &t.audio}, std::pair{"reasoning", &t.reasoning},
              std::pair{"code", &t.code}, std::pair{"general", &t.general}}) {
            if (!value->empty()) out.task_routes[key] = *value;
        }
        out.task_fallbacks = t.fallbacks;
    }
}

}  // namespace

SelectorConfig build_selector_config(const config::ModelsConfig& catalog, const std::vector<std::string>& loaded,
                                     const std::map<std::string, bool>& active_overrides) {
    SelectorConfig out;
    read_routes(catalog, out);
    SelectorConfig builtin;
    read_routes(config::builtin_models_config(), builtin);
    out.routing_set_by_user = out.default_model != builtin.default_model || out.task_routes != builtin.task_routes ||
                              out.task_fallbacks != builtin.task_fallbacks;
    for (const auto& [provider, defs] : catalog.providers) {
        out.provider_loaded[provider] = std::find(loaded.begin(), loaded.end(), provider) != loaded.end();
        std::vector<CatalogModel>& models = out.models_by_provider[provider];
        for (const auto& d : defs) {
            CatalogModel m;
            m.id = d.id;
            m.display_name = d.displayName;
            m.capabilities = d.capabilities;
            m.kind = d.kind;
            if (d.pricing) {
                m.input_price = d.pricing->input;
                m.output_price = d.pricing->output;
            }
            // Clamped, since a plain cast would wrap: 5,000,000,000 becomes 4,294,967,295. Zero or
            // a negative value becomes 0, which context_window() reports as unknown.
            m.context_window = d.contextWindow > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(
                                                         d.contextWindow, std::numeric_limits<std::uint32_t>::max()))
                                                   : 0;
            m.preferred = d.preferred;
            auto override_it = active_overrides.find(provider + "/" + d.id);
            m.active = override_it != active_overrides.end() ? override_it->second : d.active.value_or(true);
            models.push_back(std::move(m));
        }
    }
    return out;
}

std::string select_cheap_model(const SelectorConfig& config) {
    std::optional<std::string> best;
    double best_cost = 0;
    for (const auto& [provider, models] : config.models_by_provider) {
        auto loaded = config.provider_loaded.find(provider);
        if (loaded == config.provider_loaded.end() || !loaded->second) continue;
        for (const auto& m : models) {
            if (!m.active) continue;
            // Prices of 1 in and 4 out weigh 1 + 2 x 4 = 9, so a model at 3 in and 2 out, weighing
            // 7, beats it. On a tie the strict comparison keeps the earlier provider in byte
            // order, then the earlier model.
            const double cost = m.input_price + 2 * m.output_price;
            if (!best || cost < best_cost) {
                best = provider + "/" + m.id;
                best_cost = cost;
            }
        }
    }
    if (best) return *best;
    // Reached only when no loaded provider has an active model; this pass ignores both prices and
    // whether the provider is loaded.
    for (const auto& [provider, models] : config.models_by_provider) {
        for (const auto& m : models) {
            if (!m.active) continue;
            const auto tagged = [&](std::string_view tag) {
                return std::find(m.kind.begin(), m.kind.end(), tag) != m.kind.end();
            };
            if (tagged("cheap") || tagged("fast")) return provider + "/" + m.id;
        }
    }
    return config.default_model;
}

std::map<std::string, std::string> catalog_aliases(const config::ModelsConfig& catalog) {
    std::map<std::string, std::string> out;
    for (const auto& a : catalog.aliases) out[a.alias] = a.modelId;
    return out;
}

std::chrono::seconds cooldown_after(std::uint32_t failures) {
    // Failures 1, 2 and 3 give 5, 10 and 20 s; the tenth gives 5 << 9 = 2560 s, and the eleventh,
    // at 5120, is cut to 3600. Capping the exponent at 16 keeps the shift defined for huge counts.
    const std::uint32_t e = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 16);
    return std::chrono::seconds(std::min<std::uint64_t>(5ull << e, 3600));
}

ModelSelector::ModelSelector(SelectorConfig config, Now now)
    : now_(std::move(now)), config_(std::make_shared<const SelectorConfig>(std::move(config))) {
    // Makes names resolvable before the first cache build, though without aliases or discovered
    // models. It reads config_ because the parameter has been moved from.
    catalogue_ = build_model_catalog({}, config_->models_by_provider, config_->provider_loaded);
}

void ModelSelector::replace_config(SelectorConfig config) {
    // Built before the lock is taken, so readers wait only for a pointer swap; a call holding the
    // old snapshot finishes on it. The name indexes still describe the old configuration until
    // they are rebuilt.
    auto next = std::make_shared<const SelectorConfig>(std::move(config));
    std::unique_lock lk(config_mu_);
    config_ = std::move(next);
}

std::shared_ptr<const SelectorConfig> ModelSelector::config() const {
    std::shared_lock lk(config_mu_);
    return config_;
}

void ModelSelector::set_loaded_providers(std::vector<std::string> ids) {
    std::unique_lock lk(loaded_mu_);
    loaded_ = std::move(ids);
}

std::vector<std::string> ModelSelector::loaded_providers() const {
    std::shared_lock lk(loaded_mu_);
    return loaded_;
}

void ModelSelector::set_discovered_models(const std::string& provider, std::vector<CatalogModel> models) {
    std::unique_lock lk(discovered_mu_);
    discovered_[provider] = std::move(models);
}

void ModelSelector::build_model_catalog_cache(std::map<std::string, std::string> aliases) {
    const auto cfg = config();
    ProviderModels all = cfg->models_by_provider;
    std::shared_lock discovered_lock(discovered_mu_);
    for (const auto& [provider, models] : discovered_) {
        auto& list = all[provider];
        list.insert(list.end(), models.begin(), models.end());
    }
    NameIndex next = build_model_catalog(aliases, all, cfg->provider_loaded);
    ProviderModels served;
    // The second index also has to find models that are switched off, so the copies are marked
    // active before indexing. A provider missing from provider_loaded counts as not loaded.
    for (const auto& [provider, models] : all) {
        if (auto it = cfg->provider_loaded.find(provider); it == cfg->provider_loaded.end() || !it->second) continue;
        auto& list = served[provider];
        for (CatalogModel m : models) {
            m.active = true;
            list.push_back(std::move(m));
        }
    }
    NameIndex served_next = build_model_catalog({}, served, {});
    // Both indexes and the aliases are swapped under one lock, so a reader never sees parts of two
    // different builds.
    std::unique_lock lk(catalogue_mu_);
    catalogue_ = std::move(next);
    served_ = std::move(served_next);
    aliases_ = std::move(aliases);
}

void ModelSelector::rebuild_model_catalog_cache() {
    std::map<std::string, std::string> aliases;
    {
        // Copied in a scope of its own: build_model_catalog_cache locks this mutex exclusively and
        // would block for good if this thread still held it shared.
        std::shared_lock lk(catalogue_mu_);
        aliases = aliases_;
    }
    build_model_catalog_cache(std::move(aliases));
}

NameIndex ModelSelector::name_index() const {
    std::shared_lock lk(catalogue_mu_);
    return catalogue_;
}

// `loaded` is loaded_ itself, so callers hold loaded_mu_ during the call and this method must not
// lock it again.
bool ModelSelector::available_with(std::string_view model, const std::vector<std::string>& loaded) const {
    if (!loaded.empty()) {
        const auto slash = model.find('/');
        if (slash != std::string_view::npos && slash > 0) {
            const std::string_view provider = model.substr(0, slash);
            if (std::find(loaded.begin(), loaded.end(), provider) == loaded.end()) return false;
        }
    }
    {
        // A model that never failed is settled here. failed_mu_ is released before cooldown_mu_ is
        // taken, because record_model_failure nests them the other way round and holding both here
        // could deadlock.
        std::shared_lock lk(failed_mu_);
        if (!failed_.contains(model)) return true;
    }
    std::shared_lock lk(cooldown_mu_);
    auto it = cooldowns_.find(model);
    return it == cooldowns_.end() || it->second.until <= now();
}

bool ModelSelector::is_model_available(std::string_view model) const {
    std::shared_lock lk(loaded_mu_);
    return available_with(model, loaded_);
}

bool ModelSelector::routing_configured() const {
    if (config()->routing_set_by_user) return true;
    std::shared_lock lk(loaded_mu_);
    return std::find(loaded_.begin(), loaded_.end(), "ravik") != loaded_.end();
}

void ModelSelector::record_model_failure(std::string_view model) {
    std::unique_lock lk(cooldown_mu_);
    // A known model keeps its count, even after its cool-down has run out; a new one starts at 0
    // and becomes 1 below, giving 5 s. The count stops at its maximum, as wrapping to 0 would
    // shorten the wait again.
    auto [it, added] = cooldowns_.try_emplace(std::string(model), Cooldown{now(), 0});
    Cooldown& entry = it->second;
    if (entry.failures < std::numeric_limits<std::uint32_t>::max()) entry.failures += 1;
    entry.until = now() + cooldown_after(entry.failures);
    // Added while cooldown_mu_ is still held and after the deadline is set, so a reader that finds
    // the name in failed_ also finds its deadline.
    std::unique_lock failed_lock(failed_mu_);
    failed_.emplace(model);
}

// Tries the task's route, its fallbacks, the general route, the default, and then any active
// model. If a Code turn's route is cooling down and it has no fallbacks, the general route comes
// next; the fallbacks listed for "general" serve General turns only.
std::string ModelSelector::route_task_model(const std::vector<db::ChatMessage>& messages) const {
    const std::string key(routing_key(classify_task_type(messages)));
    const auto cfg = config();
    // Held to the end, so all candidates are judged against one loaded list. is_model_available
    // would lock this mutex a second time in the same thread, which std::shared_mutex forbids;
    // hence the direct call to available_with.
    std::shared_lock loaded_lock(loaded_mu_);
    auto usable = [&](const std::string& model) { return !model.empty() && available_with(model, loaded_); };

    if (auto it = cfg->task_routes.find(key); it != cfg->task_routes.end() && usable(it->second)) return it->second;
    if (auto it = cfg->task_fallbacks.find(key); it != cfg->task_fallbacks.end()) {
        for (const auto& model : it->second) {
            if (usable(model)) return model;
        }
    }
    if (key != "general") {
        if (auto it = cfg->task_routes.find("general"); it != cfg->task_routes.end() && usable(it->second)) {
            return it->second;
        }
    }
    if (usable(cfg->default_model)) return cfg->default_model;

    std::shared_lock discovered_lock(discovered_mu_);
    // Goes by provider byte order, then list order. The first two sweeps leave out "ravik", so the
    // gateway is used only when no other provider has a usable model.
    auto sweep = [&](const ProviderModels& table, bool with_gateway) -> std::optional<std::string> {
        for (const auto& [provider, models] : table) {
            if (!with_gateway && provider == "ravik") continue;
            for (const auto& m : models) {
                if (!m.active) continue;
                std::string ref = provider + "/" + m.id;
                if (usable(ref)) return ref;
            }
        }
        return std::nullopt;
    };
    if (auto found = sweep(cfg->models_by_provider, false)) return *found;
    if (auto found = sweep(discovered_, false)) return *found;
    // A loaded command-line agent comes before the gateway; the empty result says that no
    // reference was chosen.
    if (std::any_of(loaded_.begin(), loaded_.end(), [](const std::string& id) { return is_cli_agent(id); })) {
        return {};
    }
    if (auto found = sweep(cfg->models_by_provider, true)) return *found;
    if (auto found = sweep(discovered_, true)) return *found;
    // Last resort, returned untested: it may be cooling down, belong to an unloaded provider or be
    // empty.
    return cfg->default_model;
}

std::optional<CatalogModel> ModelSelector::find_model(std::string_view model) const {
    const auto slash = model.find('/');
    // Only the first slash splits, so "p/a/b" is id "a/b" of provider "p"; a bare name finds
    // nothing.
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string provider(model.substr(0, slash));
    const std::string_view id = model.substr(slash + 1);
    auto look = [&](const ProviderModels& table) -> std::optional<CatalogModel> {
        auto it = table.find(provider);
        if (it == table.end()) return std::nullopt;
        for (const auto& m : it->second) {
            if (m.id == id) return m;
        }
        return std::nullopt;
    };
    // A configured entry hides a discovered one with the same reference. The result is a copy, so
    // it outlives the temporary snapshot pointer and the lock.
    if (auto m = look(config()->models_by_provider)) return m;
    std::shared_lock lk(discovered_mu_);
    return look(discovered_);
}

std::optional<std::uint64_t> ModelSelector::context_window(std::string_view model) const {
    auto m = find_model(model);
    if (!m || m->context_window == 0) return std::nullopt;
    return m->context_window;
}

bool ModelSelector::thinking_mode(std::string_view reference) const {
    auto m = find_model(reference);
    return prompt::thinking_mode_from(m ? &m->capabilities : nullptr, reference);
}

std::optional<std::string> ModelSelector::select_cheap_model() const {
    std::string cheap = routing::select_cheap_model(*config());
    if (cheap.empty()) return std::nullopt;
    return cheap;
}

std::optional<std::string> ModelSelector::fuzzy_match_model(std::string_view requested) const {
    std::shared_lock lk(catalogue_mu_);
    // Any match in catalogue_, aliases included, wins over a closer one in the wider index; one
    // lock keeps both from the same build.
    if (auto found = routing::fuzzy_match_model(catalogue_, requested)) return found;
    // A model a configured provider serves, though not switched on in the
    // model list.
    return routing::fuzzy_match_model(served_, requested);
}

std::string ModelSelector::build_model_list_text() const {
    std::shared_lock lk(catalogue_mu_);
    // Reads catalogue_ alone, so names present only in served_ stay out of the prompt.
    return format_model_list(catalogue_);
}

}  // namespace orvo::agent::routing
