#pragma once
// The model catalog (models.yaml in the data directory): which providers and
// models exist, which command-line model tools may be driven, and which model
// to use first, per task kind and per lane.
//
// A model reference is "<provider id>/<model id>", split at its first "/".
//
//   ModelsConfig cat = load_models_config();           // never fails
//   auto id = find_model(cat, "anthropic");            // "claude-sonnet-4-6"
//   cat.defaults->primary = "openai/gpt-5.4";
//   if (auto r = save_models_config(cat); !r) report(r.error());
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::config {

struct Defaults {
    std::string primary;
    std::vector<std::string> fallbacks;
    bool operator==(const Defaults&) const = default;
};

struct TaskRouting {
    std::string vision;
    std::string audio;
    std::string reasoning;
    std::string code;
    std::string general;
    std::string aux;  // auxiliary calls (memory facts, summaries, titles, judge); empty: none
    std::map<std::string, std::vector<std::string>> fallbacks;  // per task kind
    bool operator==(const TaskRouting&) const = default;
};

struct LaneRouting {
    std::string heartbeat;
    std::string events;
    std::string comm;
    std::string subagent;
    bool operator==(const LaneRouting&) const = default;
};

struct ModelAlias {
    std::string alias;
    std::string modelId;
    bool operator==(const ModelAlias&) const = default;
};

struct ModelPricing {
    double input = 0;
    double output = 0;
    double cachedInput = 0;
    // NaN prices compare equal to NaN here, so a record read back equals itself.
    bool operator==(const ModelPricing& o) const;
};

struct ModelDef {
    std::string id;
    std::string displayName;
    std::int64_t contextWindow = 0;
    std::optional<ModelPricing> pricing;
    std::vector<std::string> capabilities;
    std::vector<std::string> kind;
    bool preferred = false;
    std::optional<bool> active;
    bool operator==(const ModelDef&) const = default;
};

struct CliProviderDef {
    std::string id;
    std::string displayName;
    std::string command;
    std::string installHint;
    std::vector<std::string> models;
    std::string defaultModel;
    std::optional<bool> active;
    bool operator==(const CliProviderDef&) const = default;
};

struct ModelsConfig {
    std::string version;
    std::optional<Defaults> defaults;
    std::optional<TaskRouting> task_routing;
    std::optional<LaneRouting> lane_routing;
    std::vector<ModelAlias> aliases;
    std::map<std::string, std::vector<ModelDef>> providers;
    std::vector<CliProviderDef> cli_providers;
    bool operator==(const ModelsConfig&) const = default;
};

// Reads catalog text strictly: one document whose root is a mapping (or an
// empty value); known keys given twice, wrong types, flags not spelled
// true/True/TRUE/false/False/FALSE, quoted numbers and models or tools
// without `id` fail the whole read. Unknown keys are skipped.
std::expected<ModelsConfig, std::string> parse_models_yaml(std::string_view text);

// Writes the catalog in its file layout: every key, in declaration order,
// block style, lists at their key's indentation.
std::string models_yaml_text(const ModelsConfig& cat);

// The built-in catalog's text (with comments and a `credentials` section
// that the reader skips).
std::string_view builtin_models_yaml();

// The built-in catalog, read; the last-resort catalog (version "1.0", all
// else empty) should the built-in text ever fail to read.
ModelsConfig builtin_models_config();

// models.yaml of the data directory, completed from the built-in catalog
// (its command-line tools when the file lists none, its "ravik" models when
// the file has no "ravik" entry) and with old gateway ids migrated. A
// missing or unusable file gives the built-in catalog. Never writes.
ModelsConfig load_models_config();

// Writes models.yaml, creating the data directory first. The file is
// replaced atomically. Errors: the data directory's error text,
// "failed to create data dir: {}", "failed to serialize: {}",
// "failed to write models.yaml: {}".
std::expected<void, std::string> save_models_config(const ModelsConfig& cat);

// One load, change and save of models.yaml, serialised with every other
// change in this process, so two changes never undo each other. The
// catalog handed to `change` is the one load_models_config gives, except
// that a models.yaml which exists but cannot be read is never replaced: the
// change is refused with "models.yaml could not be read ({}); it was left
// unchanged" (the reason in the placeholder). When `change` fails nothing is
// written and its text is returned. Otherwise the save's result, and on
// success the catalog as written.
using ModelsChange = std::function<std::expected<void, std::string>(ModelsConfig&)>;
std::expected<ModelsConfig, std::string> change_models_config(const ModelsChange& change);

// The model to use with `provider` when nothing more specific is asked: the
// model part of the first defaults reference (primary, then fallbacks)
// naming it, else the first model listed under it.
std::optional<std::string> find_model(const ModelsConfig& cat, std::string_view provider);

// The model part of `reference` when its provider part is exactly `provider`.
std::optional<std::string> strip_provider_prefix(std::string_view reference, std::string_view provider);

// A human-readable dump for logs and test failures.
std::string debug_string(const ModelsConfig& cat);

}  // namespace orvo::config
