#pragma once
// The model selector every run routes by: what models.yaml says about the
// providers' models and the task routes, which providers are loaded, the
// models found at run time, the failure cool-downs and the name index.
//
//   auto selector = std::make_shared<ModelSelector>(build_selector_config(cat, loaded, flags));
//   selector->set_loaded_providers(loaded);
//   selector->build_model_catalog_cache(aliases);
//   std::string model = selector->route_task_model(messages);  // "deepseek/deepseek-coder"
//   selector->record_model_failure(model);                     // sits out 5 s
//
// Every part has its own reader-writer lock. Lock order: loaded providers,
// then discovered models, then the failed-model table, then the cool-down
// table (a reader never holds the last two at once); the fixed part is an
// immutable snapshot swapped under its own lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/routing/model_catalog.h"
#include "agent/run_request.h"
#include "config/models.h"
#include "db/chat_queries.h"

namespace orvo::agent::routing {

enum class TaskType { Vision, Audio, Reasoning, Code, General };

// "vision", "audio", "reasoning", "code" or "general".
std::string_view routing_key(TaskType type);

// The latest message whose role is "user", lower-cased, tested against the
// vision, audio, reasoning and code words in turn (plain containment, the
// first word found decides); general without one.
TaskType classify_task_type(const std::vector<db::ChatMessage>& messages);

// The part of the selector built from models.yaml.
struct SelectorConfig {
    std::string default_model;
    std::map<std::string, std::string> task_routes;  // routing key -> model reference
    std::map<std::string, std::vector<std::string>> task_fallbacks;
    ProviderModels models_by_provider;
    std::map<std::string, bool> provider_loaded;
    // The default model or a task route differs from the built-in catalogue's.
    bool routing_set_by_user = false;
    bool operator==(const SelectorConfig&) const = default;
};

// `active_overrides`: model reference -> the stored is_active flag, which
// wins over models.yaml's `active` (a model leaving it out is active).
SelectorConfig build_selector_config(const config::ModelsConfig& catalog, const std::vector<std::string>& loaded,
                                     const std::map<std::string, bool>& active_overrides);

// The cheap model for side calls (large-input summaries, chat titles, the
// history checkpoint): the cheapest active model (input + 2 x output price;
// the first met on a tie) of a loaded provider, else the first active model
// tagged "cheap" or "fast", else the default reference (possibly empty).
std::string select_cheap_model(const SelectorConfig& config);

// The alias map of models.yaml: alias -> model id.
std::map<std::string, std::string> catalog_aliases(const config::ModelsConfig& catalog);

// The cool-down of the n-th recorded failure: 5 s doubled per further
// failure, at most 3600 s.
std::chrono::seconds cooldown_after(std::uint32_t failures);

class ModelSelector final : public ModelCatalog {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Now = std::function<TimePoint()>;

    explicit ModelSelector(SelectorConfig config, Now now = {});

    // The fixed part, replaced when a routing or default-model change is
    // saved; failures, loaded providers and discovered models stay.
    void replace_config(SelectorConfig config);
    std::shared_ptr<const SelectorConfig> config() const;

    void set_loaded_providers(std::vector<std::string> ids);
    std::vector<std::string> loaded_providers() const;
    // Models found at run time under `provider` (the local Ollama models).
    void set_discovered_models(const std::string& provider, std::vector<CatalogModel> models);
    // Rebuilds the name index from the configured and discovered models,
    // keeping `aliases` for every later rebuild.
    void build_model_catalog_cache(std::map<std::string, std::string> aliases);
    // Rebuilds the name index with the aliases kept from the last build.
    void rebuild_model_catalog_cache();
    NameIndex name_index() const;

    // The model a turn of these messages goes to; never fails. "" when a
    // command-line agent is loaded and no other model is usable.
    std::string route_task_model(const std::vector<db::ChatMessage>& messages) const override;
    // A failed call: the model sits out 5 s, then 10 s, ... up to an hour.
    // Never reset by a later success.
    void record_model_failure(std::string_view model) override;
    // The model's provider is loaded (or the list is empty, or the model
    // names none) and it is not cooling down.
    bool is_model_available(std::string_view model) const;
    // Routing set by the user, or the gateway "ravik" loaded.
    bool routing_configured() const override;

    std::optional<std::uint64_t> context_window(std::string_view model) const override;
    // Extended thinking for a reasoning turn: by the model's capabilities,
    // else by its name.
    bool thinking_mode(std::string_view reference) const override;
    // select_cheap_model over the fixed part; nothing when it names none.
    std::optional<std::string> select_cheap_model() const override;
    // A loosely typed name as the full reference of the best match: in the
    // name index, else among every catalogue model of the loaded providers
    // (a provider serves its catalogue's models whether or not they are
    // switched on in the model list).
    std::optional<std::string> fuzzy_match_model(std::string_view requested) const override;
    // The models with one short name each, for the system prompt.
    std::string build_model_list_text() const override;

private:
    // The configured, else the discovered, entry of "provider/model".
    std::optional<CatalogModel> find_model(std::string_view model) const;
    bool available_with(std::string_view model, const std::vector<std::string>& loaded) const;
    TimePoint now() const { return now_ ? now_() : std::chrono::steady_clock::now(); }

    struct Cooldown {
        TimePoint until;
        std::uint32_t failures = 0;
    };

    Now now_;
    mutable std::shared_mutex config_mu_;
    std::shared_ptr<const SelectorConfig> config_;
    mutable std::shared_mutex cooldown_mu_;
    std::map<std::string, Cooldown, std::less<>> cooldowns_;
    mutable std::shared_mutex failed_mu_;
    std::set<std::string, std::less<>> failed_;
    mutable std::shared_mutex catalogue_mu_;
    NameIndex catalogue_;
    // Every catalogue model of the loaded providers, switched on or not: a
    // name typed for a run is looked up here when the index above has none.
    NameIndex served_;
    std::map<std::string, std::string> aliases_;
    mutable std::shared_mutex loaded_mu_;
    std::vector<std::string> loaded_;
    mutable std::shared_mutex discovered_mu_;
    ProviderModels discovered_;
};

}  // namespace orvo::agent::routing
