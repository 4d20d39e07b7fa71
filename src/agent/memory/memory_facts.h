#pragma once
// Facts a model extracted from a conversation, and the rules every stored
// fact follows: the layer path (namespace) of each fact list, the
// normalised key, the cleaned texts, the confidence and the metadata object
// kept on every memory row.
//
// The fact reader is strict: a member given twice, a null where a value is
// required, or a value of the wrong JSON type fails the whole answer. A fact
// and the whole answer may also come in array form (their fields in
// declaration order).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/memory/memory_error.h"
#include "core/json_record.h"
#include "qapp/agent/agent_records.h"

namespace orvo::agent::memory {

struct Fact {
    std::string key;
    std::string value;
    std::string category;  // read, never stored
    std::vector<std::string> tags;
    double confidence = 0.75;
    std::optional<bool> explicit_;  // the member "explicit"
    std::optional<std::string> topic;

    bool operator==(const Fact&) const = default;
};

// The five lists of one extraction, in their declaration order.
struct ExtractedFacts {
    std::vector<Fact> preferences;
    std::vector<Fact> entities;
    std::vector<Fact> styles;
    std::vector<Fact> artifacts;
    std::vector<Fact> topics;

    bool empty() const;
    bool operator==(const ExtractedFacts&) const = default;
};

const core::JsonRecord<Fact>& json_record(core::JsonTag<Fact>);
const core::JsonRecord<ExtractedFacts>& json_record(core::JsonTag<ExtractedFacts>);

// Reads a model's answer (one JSON value, white space around it allowed).
// The error is the reader's text, with its position (Unreadable).
MemoryResult<ExtractedFacts> read_extracted_facts(std::string_view json_text);
// Reads one JSON array of facts.
MemoryResult<std::vector<Fact>> read_fact_list(std::string_view json_text);

// A memory topic an agent declares; topic facts naming its slug are stored
// under the slug.
using MemoryTopic = qapp::agent::MemoryTopic;

// The layer paths of the lists.
inline constexpr std::string_view k_preferences_namespace = "tacit/preferences";
inline constexpr std::string_view k_entities_namespace = "entity/default";
inline constexpr std::string_view k_styles_namespace = "tacit/personality";
inline constexpr std::string_view k_artifacts_namespace = "tacit/artifacts";
inline constexpr std::string_view k_default_topic_namespace = "project";

inline constexpr std::size_t k_memory_key_limit = 128;
inline constexpr std::size_t k_memory_value_limit = 2048;

// Lower-cased (full Unicode), "_" and " " to "-", one pass each of "--" to
// "-" and "//" to "/", then leading and trailing "-", then "/", removed.
std::string normalize_memory_key(std::string_view key);
// Keeps the newline and every character from U+0020 up except U+007F to
// U+009F; then cut to at most `limit` bytes on a character boundary.
std::string clean_memory_text(std::string_view text, std::size_t limit);
// Explicit 0.9, inferred 0.6, else the fact's own confidence within 0..1.
double fact_confidence(const Fact& fact);
// The topic's slug when the agent declares it (exact match), else "project".
std::string topic_namespace(const Fact& fact, const std::vector<MemoryTopic>& topics);

// One fact prepared for the store.
struct PreparedMemory {
    std::string namespace_;
    std::string key;    // normalised, then cleaned to 128 bytes
    std::string value;  // cleaned to 2048 bytes
    std::vector<std::string> tags;
    double confidence = 0.75;
    bool style = false;
    bool explicit_ = false;
    bool operator==(const PreparedMemory&) const = default;
};

// Every fact of the lists preferences, entities, styles, artifacts and
// topics, in that order and in list order.
std::vector<PreparedMemory> prepare_memories(const ExtractedFacts& facts, const std::vector<MemoryTopic>& topics);

// The tags as a compact JSON array; none for no tag.
std::optional<std::string> memory_tags_text(const std::vector<std::string>& tags);
// {"confidence":c} (null when not finite).
std::string confidence_metadata(double confidence);
// {"confidence":c,"first_observed":t,"last_reinforced":t,"reinforced_count":1}.
std::string first_style_metadata(double confidence, std::int64_t now_unix);

}  // namespace orvo::agent::memory
