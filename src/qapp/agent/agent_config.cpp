#include "qapp/agent/agent_config.h"

#include <array>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/json_reader.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::qapp::agent {

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_qapp::agent");
    return logger;
}

constexpr std::size_t kMaxTopics = 8;
constexpr std::size_t kMaxTopicDescriptionChars = 120;

QappError definition_error(const core::JsonError& e) { return QappError::manifest("agent.json: " + e.text()); }

// The lenient stage: a generic value, "workflows" converted binding by binding.
QappResult<AgentConfig> read_lenient(std::string_view text) {
    auto value = core::parse_json(text);
    if (!value) return std::unexpected(definition_error(value.error()));
    nlohmann::json workflows;
    bool had_workflows = false;
    if (value->is_object()) {
        if (auto it = value->find("workflows"); it != value->end()) {
            workflows = std::move(*it);
            value->erase(it);
            had_workflows = true;
        }
    }
    auto config = core::read_json_value<AgentConfig>(*value);
    if (!config) return std::unexpected(definition_error(config.error()));
    if (had_workflows && workflows.is_object()) {
        // nlohmann's objects are ordered maps: the names come in byte order.
        for (auto& [name, binding_value] : workflows.items()) {
            auto binding = core::read_json_value<WorkflowBinding>(binding_value);
            if (!binding) {
                log().warn("skipping workflow with invalid schema",
                           {{"workflow", name}, {"error", binding.error().text()}});
                continue;
            }
            config->workflows.insert_or_assign(name, std::move(*binding));
        }
    }
    return std::move(*config);
}

void normalise_inputs(std::vector<AgentInputField>& inputs) {
    for (auto& input : inputs) {
        if (input.key.empty() && input.name) input.key = *input.name;
        if (input.label.empty()) input.label = input_label(input.name ? *input.name : input.key);
    }
}

bool is_kebab_case(std::string_view slug) {
    if (slug.empty() || slug.front() == '-' || slug.back() == '-') return false;
    char previous = 0;
    for (char c : slug) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok || (c == '-' && previous == '-')) return false;
        previous = c;
    }
    return true;
}

std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += std::max<std::size_t>(1, core::utf8_char_len(text, i))) ++n;
    return n;
}

QappStatus check_bindings(const AgentConfig& config) {
    for (const auto& [name, binding] : config.workflows) {
        if (const auto* event = std::get_if<EventTrigger>(&binding.trigger); event && event->sources.empty())
            return std::unexpected(
                QappError::manifest("workflow '" + name + "' event trigger must have at least one source"));
        std::unordered_set<std::string_view> ids;
        for (const auto& activity : binding.activities) {
            if (activity.id.empty()) continue;
            if (!ids.insert(activity.id).second)
                return std::unexpected(
                    QappError::manifest("workflow '" + name + "' has duplicate activity id: " + activity.id));
        }
    }
    return {};
}

void warn_unqualified_skills(const AgentConfig& config) {
    for (const auto& ref : config.skills) {
        if (!is_qualified_skill_ref(ref))
            log().warn("skill ref is not a qualified name — cascade install may skip it", {{"skill_ref", ref}});
    }
}

QappStatus check_memory(const MemoryConfig& memory) {
    static constexpr std::array<std::string_view, 7> reserved{"tacit",  "daily",   "style",   "entity",
                                                              "memory", "project", "artifact"};
    if (memory.topics.size() > kMaxTopics)
        return std::unexpected(QappError::manifest("memory.topics may declare at most " + std::to_string(kMaxTopics) +
                                                   " topics (got " + std::to_string(memory.topics.size()) + ")"));
    for (const auto& topic : memory.topics) {
        if (!is_kebab_case(topic.slug))
            return std::unexpected(QappError::manifest(
                "memory topic slug '" + topic.slug + "' must be kebab-case: lowercase letters, numbers, and hyphens"));
        for (auto r : reserved) {
            if (topic.slug == r)
                return std::unexpected(QappError::manifest("memory topic slug '" + topic.slug + "' is reserved"));
        }
        if (core::trim_unicode(topic.description).empty() ||
            code_points(topic.description) > kMaxTopicDescriptionChars)
            return std::unexpected(QappError::manifest("memory topic '" + topic.slug +
                                                       "' description must be non-empty and at most " +
                                                       std::to_string(kMaxTopicDescriptionChars) + " chars"));
    }
    return {};
}

std::string upper_first(std::string_view word) {
    const std::size_t len = std::max<std::size_t>(1, core::utf8_char_len(word, 0));
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<std::int32_t>(len)))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    out.append(word.substr(len));
    return out;
}

}  // namespace

std::string input_label(std::string_view source) {
    std::string spaced(source);
    for (char& c : spaced)
        if (c == '_') c = ' ';
    for (char& c : spaced)
        if (c == '-') c = ' ';
    std::string out;
    for (auto word : core::split_unicode_whitespace(spaced)) {
        if (word.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out += upper_first(word);
    }
    return out;
}

bool is_qualified_skill_ref(std::string_view ref) {
    if (ref.starts_with("SKIL-")) return true;
    if (!ref.starts_with('@')) return false;
    std::string_view rest = ref.substr(1);
    if (auto at = rest.find('@'); at != std::string_view::npos) rest = rest.substr(0, at);
    auto parts = core::split_at(rest, '/');
    return parts.size() == 3 && parts[1] == "skills" && !parts[0].empty() && !parts[2].empty();
}

QappResult<AgentConfig> parse_agent_config(std::string_view text) {
    auto strict = core::read_json<AgentConfig>(text);
    QappResult<AgentConfig> config = strict ? QappResult<AgentConfig>(std::move(*strict)) : read_lenient(text);
    if (!config) return config;
    normalise_inputs(config->inputs);
    if (auto ok = check_bindings(*config); !ok) return std::unexpected(std::move(ok.error()));
    warn_unqualified_skills(*config);
    if (auto ok = check_memory(config->memory); !ok) return std::unexpected(std::move(ok.error()));
    return config;
}

std::string write_agent_config_json(const AgentConfig& config) { return core::write_json(config); }

}  // namespace orvo::qapp::agent
