#include "agent/memory/memory_topics.h"

#include <nlohmann/json.hpp>

namespace orvo::agent::memory {

std::vector<MemoryTopic> agent_memory_topics(std::string_view definition_json) {
    std::vector<MemoryTopic> out;
    const auto doc = nlohmann::json::parse(definition_json, nullptr, false);
    if (!doc.is_object()) return out;
    const auto memory = doc.find("memory");
    if (memory == doc.end() || !memory->is_object()) return out;
    const auto topics = memory->find("topics");
    if (topics == memory->end() || !topics->is_array()) return out;
    for (const auto& t : *topics) {
        if (!t.is_object()) continue;
        const auto slug = t.find("slug");
        if (slug == t.end() || !slug->is_string() || slug->get_ref<const std::string&>().empty()) continue;
        MemoryTopic topic{slug->get<std::string>(), {}};
        if (const auto d = t.find("description"); d != t.end() && d->is_string()) topic.description = d->get<std::string>();
        out.push_back(std::move(topic));
    }
    return out;
}

}  // namespace orvo::agent::memory
