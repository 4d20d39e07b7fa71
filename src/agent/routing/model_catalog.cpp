/*
 * Builds the index from lower-cased names to model references. Aliases go in first, then each
 * provider with an active model adds its own name and the names of its active models, and
 * capabilities and "api" follow at the end. Order settles clashes: plain assignment overwrites
 * what is there, while try_emplace and the contains check only fill names still free.
 */
#include "agent/routing/model_catalog.h"

#include <optional>

#include "core/text.h"

namespace orvo::agent::routing {

namespace {

// True for an empty text as well; model_id_words tests the length first.
bool all_ascii_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> model_id_words(std::string_view lowered_id) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is closed like the others. "gpt-5.4-mini"
    // yields just "mini": "gpt" is excluded by name, and "5" and "4" are too short.
    for (std::size_t i = 0; i <= lowered_id.size(); ++i) {
        if (i < lowered_id.size() && lowered_id[i] != '-' && lowered_id[i] != '.' && lowered_id[i] != '_') continue;
        std::string_view piece = lowered_id.substr(start, i - start);
        start = i + 1;
        if (piece.size() < 3 || all_ascii_digits(piece) || piece == "gpt" || piece == "claude") continue;
        out.emplace_back(piece);
    }
    return out;
}

NameIndex build_model_catalog(const std::map<std::string, std::string>& aliases, const ProviderModels& providers,
                              const std::map<std::string, bool>& provider_loaded) {
    NameIndex index;
    // A provider name, model id or display name with the same key replaces an alias later, but an
    // id word or a capability does not.
    for (const auto& [alias, target] : aliases) index[core::lowercase_unicode(alias)] = target;

    // Capability key -> references in visiting order, and the preferred one.
    std::vector<std::pair<std::string, std::vector<std::string>>> capability_lists;
    // Gives a capability's position in `capability_lists`, which keeps the visiting order.
    std::map<std::string, std::size_t> capability_slot;
    std::map<std::string, std::string> preferred_by_capability;
    std::optional<std::string> api_candidate;

    for (const auto& [provider, models] : providers) {
        const CatalogModel* first = nullptr;
        for (const auto& m : models) {
            if (m.active) {
                first = &m;
                break;
            }
        }
        if (!first) continue;
        index[core::lowercase_unicode(provider)] = provider + "/" + first->id;
        // Settles on the first provider visited that has an active model and is marked as loaded.
        if (!api_candidate && !provider_loaded.empty()) {
            if (auto it = provider_loaded.find(provider); it != provider_loaded.end() && it->second) {
                api_candidate = provider + "/" + first->id;
            }
        }
        for (const auto& m : models) {
            if (!m.active) continue;
            const std::string ref = provider + "/" + m.id;
            const std::string lowered_id = core::lowercase_unicode(m.id);
            index[lowered_id] = ref;
            index[core::lowercase_unicode(ref)] = ref;
            if (!m.display_name.empty()) index[core::lowercase_unicode(m.display_name)] = ref;
            // The first model to bring a word keeps it, so of two "mini" models the one visited
            // earlier answers to "mini".
            for (auto& word : model_id_words(lowered_id)) index.try_emplace(std::move(word), ref);
            for (const auto& cap : m.capabilities) {
                std::string key = core::lowercase_unicode(cap);
                auto [slot, added] = capability_slot.try_emplace(key, capability_lists.size());
                if (added) capability_lists.emplace_back(key, std::vector<std::string>{});
                capability_lists[slot->second].second.push_back(ref);
                // Assignment lets the last preferred model visited win.
                if (m.preferred) preferred_by_capability[key] = ref;
            }
        }
    }
    for (const auto& [key, refs] : capability_lists) {
        if (index.contains(key)) continue;
        auto preferred = preferred_by_capability.find(key);
        // `refs` is never empty, since a list is created together with its first reference.
        index[key] = preferred != preferred_by_capability.end() ? preferred->second : refs.front();
    }
    if (api_candidate) index.try_emplace("api", *api_candidate);
    return index;
}

}  // namespace orvo::agent::routing
