#pragma once
// Loosely typed model names: "gpt 5.4 mini", "Sonnet", "gemini pro" matched
// against the model name index, and the list of models with one short name
// each that the system prompt offers for switching models.
//
//   fuzzy_match_model(index, "gpt 5.4 mini");  // "openai/gpt-5.4-mini"
//   format_model_list(index);                  // "- mini: openai/gpt-5.4-mini\n..."
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/routing/model_catalog.h"

namespace orvo::agent::routing {

// Lower-cased (full Unicode), without spaces, '-', '.' and '_'.
std::string normalize_model_name(std::string_view name);

// The variant words the lower-cased name contains, in table order:
// lightning, preview, mini, fast, turbo, lite, beta, small, nano, instant,
// pro, thinking (plain containment: "gemini" holds "mini").
std::vector<std::string> model_variant_words(std::string_view name);

// The Levenshtein distance over characters when it is at most 3; none
// when it is larger, when either text is empty or when their lengths in
// bytes differ by more than 3 (equal texts give 0).
std::optional<std::size_t> bounded_edit_distance(std::string_view a, std::string_view b);

// The score of one index entry for a query (signed; bonuses for equal,
// prefix, contained and nearly equal forms, for the query's words, and
// for shared variant words; penalties for variant words not asked for).
std::int32_t model_match_score(std::string_view query, std::string_view key, std::string_view value);

// The value of the best-scoring index entry when its score is 50 or more.
// Ties go to the shorter value, then to the entry met first.
std::optional<std::string> fuzzy_match_model(const NameIndex& index, std::string_view query);

// "- {name}: {reference}" lines in byte order, one per reference with its
// shortest name of at least 3 bytes that holds no '/' and is not all
// digits; "" when there is none.
std::string format_model_list(const NameIndex& index);

}  // namespace orvo::agent::routing
