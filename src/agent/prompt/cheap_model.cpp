#include "agent/prompt/cheap_model.h"

#include <algorithm>
#include <optional>

namespace orvo::agent::prompt {

std::string select_cheap_model(const config::ModelsConfig& catalog, const std::map<std::string, bool>& configured) {
    const auto active = [](const config::ModelDef& m) { return m.active.value_or(true); };
    if (!configured.empty()) {
        std::optional<std::string> best;
        double best_cost = 0;
        for (const auto& [provider, models] : catalog.providers) {
            auto flag = configured.find(provider);
            if (flag == configured.end() || !flag->second) continue;
            for (const auto& m : models) {
                if (!active(m)) continue;
                const double cost = m.pricing ? m.pricing->input + 2 * m.pricing->output : 0.0;
                if (!best || cost < best_cost) {
                    best = provider + "/" + m.id;
                    best_cost = cost;
                }
            }
        }
        if (best) return *best;
    }
    for (const auto& [provider, models] : catalog.providers) {
        for (const auto& m : models) {
            if (!active(m)) continue;
            const auto tagged = [&](std::string_view tag) {
                return std::find(m.kind.begin(), m.kind.end(), tag) != m.kind.end();
            };
            if (tagged("cheap") || tagged("fast")) return provider + "/" + m.id;
        }
    }
    return catalog.defaults ? catalog.defaults->primary : std::string();
}

}  // namespace orvo::agent::prompt
