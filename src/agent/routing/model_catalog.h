#pragma once
// The model name index: every name a user or a configuration may use for a
// model (a provider name, a model id, the "provider/model" reference, a
// display name, a distinctive word of an id, a capability, an alias, and
// "api" for the default) mapped to the canonical "provider/model".
//
//   auto index = build_model_catalog(aliases, models_by_provider, provider_loaded);
//   index.at("sonnet");  // "anthropic/claude-sonnet-4-6"
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::agent::routing {

// One model as routing keeps it.
struct CatalogModel {
    std::string id;
    std::string display_name;
    std::vector<std::string> capabilities;
    std::vector<std::string> kind;
    double input_price = 0;
    double output_price = 0;
    std::uint32_t context_window = 0;
    bool preferred = false;
    bool active = true;
    bool operator==(const CatalogModel&) const = default;
};

// Provider id -> its models in configuration order. Ordered maps: the
// providers are visited in byte order of their ids.
using ProviderModels = std::map<std::string, std::vector<CatalogModel>>;
// Lower-case name -> model reference (or an alias's target as written).
using NameIndex = std::map<std::string, std::string>;

// The distinctive words of a lower-cased model id: its pieces between "-",
// "." and "_" of at least 3 bytes, not all ASCII digits, and neither "gpt"
// nor "claude", in id order ("gemini-3.1-pro-preview" gives gemini, pro,
// preview).
std::vector<std::string> model_id_words(std::string_view lowered_id);

// Aliases first; then per provider with an active model its name, its
// models' ids, references and display names (these replace what they
// meet), their id words (only where free); then capability keys (the
// preferred model, else the first) where still free; then "api" for the
// first loaded provider's first active model, where free.
NameIndex build_model_catalog(const std::map<std::string, std::string>& aliases, const ProviderModels& providers,
                              const std::map<std::string, bool>& provider_loaded);

}  // namespace orvo::agent::routing
