#pragma once
// The model ids a model service's list answer names: an OpenAI-compatible
// GET {base}/models ({"data": [{"id": ...}]}), Ollama's GET /api/tags and
// Gemini's GET /v1beta/models ({"models": [{"name": ...}]}, Gemini's names
// without their "models/" prefix).
//
//   auto ids = read_model_ids(response.body);
//   if (!ids) show(ids.error());  // "the model list is not JSON"
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::server {

// The ids in the answer's order, duplicates and empty ids left out; why
// the answer is not a model list otherwise. Entries that are not objects
// with a text id are skipped.
std::expected<std::vector<std::string>, std::string> read_model_ids(std::string_view body);

}  // namespace orvo::server
