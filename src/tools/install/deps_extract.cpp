#include "tools/install/deps_extract.h"

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/log.h"
#include "qapp/agent/agent_config.h"
#include "qapp/dep_refs.h"
#include "qapp/install_code.h"

namespace orvo::tools {
using json = nlohmann::json;

namespace {

const core::Logger& log() { return deps_log(); }

std::string merge_key(DepType type, std::string_view reference) {
    return std::string(dep_type_event_name(type)) + ":" + std::string(qapp::dep_bare_name(reference));
}

const json* array_member(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

std::optional<std::string> string_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// "dependencies": {"agents", "skills", "plugins", "workflows"}, each an
// array of reference texts or of objects naming one by "qualifiedName" or
// "id", with an optional "name".
void push_dependencies_object(std::vector<DepRef>& refs, const json& dependencies) {
    static constexpr std::pair<const char*, DepType> kCategories[] = {
        {"agents", DepType::agent},
        {"skills", DepType::skill},
        {"plugins", DepType::plugin},
        {"workflows", DepType::workflow},
    };
    for (const auto& [key, type] : kCategories) {
        const json* items = array_member(dependencies, key);
        if (!items) continue;
        for (const auto& item : *items) {
            if (item.is_string()) {
                push_dep_ref(refs, type, item.get_ref<const std::string&>(), std::nullopt, std::nullopt);
            } else if (item.is_object()) {
                auto reference = string_member(item, "qualifiedName");
                if (!reference) reference = string_member(item, "id");
                if (!reference) continue;
                push_dep_ref(refs, type, *reference, string_member(item, "name"), std::nullopt);
            }
        }
    }
}

}  // namespace

void push_dep_ref(std::vector<DepRef>& refs, DepType type, std::string_view reference,
                  std::optional<std::string> name, std::optional<std::string> slug) {
    if (reference.empty()) return;
    if (!slug && !qapp::parse_install_code(reference)) slug = std::string(qapp::dep_bare_name(reference));
    const std::string key = merge_key(type, reference);
    for (auto& entry : refs) {
        if (merge_key(entry.type, entry.reference) != key) continue;
        if (!entry.name) entry.name = std::move(name);
        if (!entry.slug) entry.slug = std::move(slug);
        return;
    }
    refs.push_back({.type = type, .reference = std::string(reference), .name = std::move(name), .slug = std::move(slug)});
}

std::vector<DepRef> agent_config_dep_refs(const qapp::agent::AgentConfig& config) {
    std::vector<DepRef> refs;
    for (const auto& plugin : config.requires_.plugins) refs.push_back({.type = DepType::plugin, .reference = plugin});
    for (const auto& skill : config.skills)
        if (qapp::is_marketplace_ref(skill)) refs.push_back({.type = DepType::skill, .reference = skill});
    for (const auto& [name, binding] : config.workflows)
        for (const auto& activity : binding.activities)
            for (const auto& skill : activity.skills)
                if (qapp::is_marketplace_ref(skill)) refs.push_back({.type = DepType::skill, .reference = skill});
    return refs;
}

std::vector<DepRef> extract_deps(std::string_view text) {
    std::vector<DepRef> refs;
    if (auto config = qapp::agent::parse_agent_config(text)) {
        for (const auto& ref : agent_config_dep_refs(*config))
            push_dep_ref(refs, ref.type, ref.reference, std::nullopt, std::nullopt);
    }
    // The depth-bounded reader: the text comes from a package or the cloud.
    auto parsed = core::parse_json(text);
    if (parsed && parsed->is_object()) {
        const json& doc = *parsed;
        if (auto it = doc.find("dependencies"); it != doc.end() && it->is_object()) push_dependencies_object(refs, *it);
        if (auto it = doc.find("requires"); it != doc.end() && it->is_object()) {
            if (const json* plugins = array_member(*it, "plugins"))
                for (const auto& p : *plugins)
                    if (p.is_string())
                        push_dep_ref(refs, DepType::plugin, p.get_ref<const std::string&>(), std::nullopt, std::nullopt);
        }
        if (const json* skills = array_member(doc, "skills"))
            for (const auto& s : *skills)
                if (s.is_string() && qapp::is_marketplace_ref(s.get_ref<const std::string&>()))
                    push_dep_ref(refs, DepType::skill, s.get_ref<const std::string&>(), std::nullopt, std::nullopt);
    }
    log().info("extract_deps: extracted (merged shapes)", {{"count", std::to_string(refs.size())}});
    return refs;
}

}  // namespace orvo::tools
