/*
 * Two stateless look-ups that cut a string at its separators and answer nullopt when nothing fits.
 */
#include "agent/turn/turn_lookups.h"

#include <vector>

namespace orvo::agent {

std::optional<std::string> context_id_from_session_key(std::string_view session_key) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = session_key.find(':', start);
        segments.push_back(session_key.substr(start, colon == std::string_view::npos ? colon : colon - start));
        // A fifth segment already rules the key out, so the rest of a longer key is not split.
        if (colon == std::string_view::npos || segments.size() > 4) break;
        start = colon + 1;
    }
    if (segments.size() != 4 || segments[0] != "agent") return std::nullopt;
    // May be present but empty: "agent:a1:thread:" has four segments and gives "".
    return std::string(segments[3]);
}

std::optional<config::ModelDef> lookup_model_def(const config::ModelsConfig& catalog, std::string_view reference) {
    const std::size_t slash = reference.find('/');
    const std::string_view provider = slash == std::string_view::npos ? std::string_view() : reference.substr(0, slash);
    const std::string_view model = slash == std::string_view::npos ? reference : reference.substr(slash + 1);
    // A reference without a slash looks up the provider named "", not every provider.
    auto it = catalog.providers.find(std::string(provider));
    if (it == catalog.providers.end()) return std::nullopt;
    for (const auto& def : it->second) {
        if (def.id == model) return def;
    }
    return std::nullopt;
}

}  // namespace orvo::agent
