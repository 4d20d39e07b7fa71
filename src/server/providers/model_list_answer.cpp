/*
 * Parses a model service's list answer without exceptions and accepts two shapes: a `data` array
 * whose entries carry `id`, or a `models` array whose entries carry `name`. Entries it cannot use
 * are skipped, while an answer with neither array comes back as an error text.
 */
#include "server/providers/model_list_answer.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace orvo::server {

std::expected<std::vector<std::string>, std::string> read_model_ids(std::string_view body) {
    using nlohmann::json;
    const json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded()) return std::unexpected("the model list is not JSON");
    if (!doc.is_object()) return std::unexpected("the model list is not an object");
    const json* list = nullptr;
    std::string_view member;
    for (std::string_view name : {"data", "models"}) {
        auto it = doc.find(name);
        if (it != doc.end() && it->is_array()) {
            list = &*it;
            member = name == "data" ? "id" : "name";
            break;
        }
    }
    if (!list) return std::unexpected("the answer has no model list (no `data` or `models` array)");
    std::vector<std::string> ids;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        auto id = entry.find(member);
        if (id == entry.end() || !id->is_string()) continue;
        std::string text = id->get<std::string>();
        // The prefix goes before the duplicate check, so "models/m1" and "m1" count as one id; a
        // bare "models/" becomes empty and is dropped.
        if (member == "name" && text.starts_with("models/")) text.erase(0, 7);
        if (text.empty() || std::find(ids.begin(), ids.end(), text) != ids.end()) continue;
        ids.push_back(std::move(text));
    }
    return ids;
}

}  // namespace orvo::server
