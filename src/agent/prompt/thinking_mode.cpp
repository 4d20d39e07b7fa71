/*
 * Decides whether a model gets thinking mode, first from its catalogue entry and then from its
 * name. thinking_mode_for_model looks the model up and passes its capabilities, or null, to
 * thinking_mode_from.
 */
#include "agent/prompt/thinking_mode.h"

#include <string>

#include "core/text.h"

namespace orvo::agent::prompt {

bool thinking_mode_from(const std::vector<std::string>* capabilities, std::string_view reference) {
    if (capabilities) {
        for (const auto& cap : *capabilities) {
            if (cap == "extended_thinking" || cap == "reasoning" || cap == "thinking") return true;
        }
    }
    // This is reached also when a capability list has no match, so the list can only add a yes.
    // The search covers the whole reference, provider part included.
    const std::string lower = core::lowercase_unicode(reference);
    return lower.find("opus") != std::string::npos || lower.find("o1") != std::string::npos ||
           lower.find("o3") != std::string::npos;
}

bool thinking_mode_for_model(const config::ModelsConfig& catalog, std::string_view reference) {
    const auto slash = reference.find('/');
    if (slash != std::string_view::npos) {
        if (auto p = catalog.providers.find(std::string(reference.substr(0, slash))); p != catalog.providers.end()) {
            // Only the first slash splits: "a/b/c" is provider a and model b/c.
            const std::string_view model = reference.substr(slash + 1);
            for (const auto& def : p->second) {
                if (def.id == model) return thinking_mode_from(&def.capabilities, reference);
            }
        }
    }
    return thinking_mode_from(nullptr, reference);
}

}  // namespace orvo::agent::prompt
