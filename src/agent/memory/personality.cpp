/*
 * Condenses an owner's stored style observations into one directive paragraph. Rows from two
 * namespaces are gathered, checked against a minimum count and the time of the last synthesis,
 * then filtered by age, ranked and put into a prompt; the trimmed answer replaces the stored
 * directive. The directive lives in one of the namespaces that are read, so counting, change
 * detection and selection each leave it out. The spawned form waits for a model permit, picks a
 * provider and registers its task for the shutdown drain.
 */
#include "agent/memory/personality.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "agent/concurrency/concurrency_controller.h"
#include "agent/memory/fact_extraction.h"
#include "agent/memory/memory_tasks.h"
#include "agent/run_request.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/time.h"

namespace orvo::agent::memory {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::personality");
    return l;
}

constexpr std::int64_t k_rows_per_query = 200;
constexpr std::size_t k_min_observations = 5;
constexpr double k_decay_threshold = 0.7;
constexpr std::int64_t k_window_per_reinforcement = 1'209'600;
constexpr std::size_t k_prompt_lines = 15;

// The defaults stand for an observation seen once; a first_observed of 0 means unknown and exempts
// the row from decay.
struct StyleMeta {
    std::int64_t reinforced_count = 1;
    double confidence = 0.75;
    std::int64_t first_observed = 0;
};

// is_number_integer is also true for unsigned values, so the two cases are told apart; an unsigned
// value beyond the int64 range gives none rather than wrapping negative.
std::optional<std::int64_t> as_i64(const nlohmann::json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() &&
        v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    return std::nullopt;
}

// Each field falls back by itself: metadata holding just a confidence of 0.6 yields count 1,
// confidence 0.6 and first_observed 0.
StyleMeta read_meta(const std::optional<std::string>& metadata) {
    StyleMeta m;
    if (!metadata) return m;
    auto v = nlohmann::json::parse(*metadata, nullptr, false);
    if (!v.is_object()) return m;
    if (auto it = v.find("reinforced_count"); it != v.end()) m.reinforced_count = as_i64(*it).value_or(1);
    if (auto it = v.find("confidence"); it != v.end() && it->is_number()) m.confidence = it->get<double>();
    if (auto it = v.find("first_observed"); it != v.end()) m.first_observed = as_i64(*it).value_or(0);
    return m;
}

bool is_directive(const db::MemoryEntry& row) {
    return row.namespace_ == k_personality_namespace && row.key == k_personality_directive_key;
}

// Falls back to the creation time where no update time is stored; a missing or unreadable time
// gives none, which the change check treats as changed.
std::optional<std::int64_t> changed_at(const db::MemoryEntry& row) {
    const auto& t = row.updated_at ? row.updated_at : row.created_at;
    if (!t) return std::nullopt;
    auto v = core::parse_utc_datetime(*t);
    if (!v) return std::nullopt;
    return *v;
}

// When the stored directive was synthesised, if it says.
std::optional<std::int64_t> synthesized_at(const std::vector<db::MemoryEntry>& rows) {
    for (const auto& row : rows) {
        if (!is_directive(row) || !row.metadata) continue;
        auto v = nlohmann::json::parse(*row.metadata, nullptr, false);
        if (!v.is_object()) return std::nullopt;
        if (auto it = v.find("synthesized_at"); it != v.end()) return as_i64(*it);
        return std::nullopt;
    }
    return std::nullopt;
}

std::int64_t now_of(const PersonalityOptions& o) { return o.now ? o.now() : core::now_unix(); }

}  // namespace

std::vector<StyleObservation> select_style_observations(const std::vector<db::MemoryEntry>& rows, std::int64_t now) {
    std::vector<StyleObservation> out;
    for (const auto& row : rows) {
        if (is_directive(row)) continue;
        const StyleMeta m = read_meta(row.metadata);
        // A low-confidence observation lives 14 days per reinforcement.
        if (m.confidence < k_decay_threshold && m.first_observed > 0 &&
            static_cast<double>(now - m.first_observed) >
                static_cast<double>(m.reinforced_count) * static_cast<double>(k_window_per_reinforcement)) {
            // Confidence 0.6 with a count of 2 lasts 28 days, or 2,419,200 seconds; at exactly
            // that age it is still kept, one second later it is dropped. At 0.7 or above, age does
            // not matter.
            continue;
        }
        out.push_back({row.key, row.value, m.reinforced_count, m.confidence});
    }
    // Stable, so equally reinforced rows keep the order they were loaded in; the cut below then
    // drops the least reinforced.
    std::stable_sort(out.begin(), out.end(), [](const StyleObservation& a, const StyleObservation& b) {
        return a.reinforced_count > b.reinforced_count;
    });
    if (out.size() > k_prompt_lines) out.resize(k_prompt_lines);
    return out;
}

std::string personality_prompt(const std::vector<StyleObservation>& observations) {
    std::string lines;
    for (std::size_t i = 0; i < observations.size(); ++i) {
        const auto& o = observations[i];
        char confidence[64];
        std::snprintf(confidence, sizeof confidence, "%.2f", o.confidence);
        if (i) lines += '\n';
        lines += "- " + o.key + " = " + o.value + " (reinforced " + std::to_string(o.reinforced_count) +
                 "x, confidence " + confidence + ")";
    }
    return "Based on these observed communication style patterns, write a concise personality directive (one "
           "paragraph, 3-5 sentences, second person \"you\").\n"
           "The directive should guide an AI employee on how to communicate with this user.\n"
           "Focus on concrete behaviors, not abstract descriptions.\n\n"
           "Observations:\n" +
           lines +
           "\n\n"
           "Write ONLY the directive paragraph, no preamble or explanation.";
}

void synthesize_personality(const ai::ProviderHandle& provider, const db::Store& store, std::string_view owner_id,
                            const PersonalityOptions& options) {
    auto a = db::list_memories_by_namespace(store, owner_id, "tacit/personality/style", k_rows_per_query);
    if (!a) {
        log().debug("failed to load style observations", {{"error", a.error().to_string()}});
        return;
    }
    // This second namespace is optional: if its query fails, the style rows go on alone, and with
    // no directive row seen the unchanged check is passed over. A failure of the first query ends
    // the synthesis.
    auto b = db::list_memories_by_namespace(store, owner_id, k_personality_namespace, k_rows_per_query);
    std::vector<db::MemoryEntry> rows = std::move(*a);
    if (b) rows.insert(rows.end(), b->begin(), b->end());

    const auto style_rows = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const db::MemoryEntry& r) { return !is_directive(r); }));
    if (style_rows < k_min_observations) {
        log().debug("not enough style observations for synthesis",
                    {{"count", style_rows}, {"min", k_min_observations}});
        return;
    }
    // Nothing new to condense since the stored directive was written.
    if (auto last = synthesized_at(rows)) {
        // A row without a readable time counts as changed, and >= lets a write in the very second
        // of the last synthesis count too, at the price of an occasional repeat.
        const bool changed = std::any_of(rows.begin(), rows.end(), [&](const db::MemoryEntry& r) {
            if (is_directive(r)) return false;
            auto at = changed_at(r);
            return !at || *at >= *last;
        });
        if (!changed) {
            log().debug("personality unchanged since last synthesis", {{"synthesized_at", *last}});
            return;
        }
    }
    // Read once, before the model call: it judges decay and is stored as synthesized_at, so an
    // observation written during the call is not older than it and lets the next synthesis run.
    const std::int64_t now = now_of(options);
    const auto observations = select_style_observations(rows, now);
    // Decay may have thinned the rows since the first count: 6 loaded with 2 expired leave 4, too
    // few to ask the model.
    if (observations.size() < k_min_observations) return;

    ai::ChatRequest request;
    ai::Message m;
    m.role = "user";
    m.content = personality_prompt(observations);
    request.messages.push_back(std::move(m));
    request.system = std::string(k_personality_system);
    request.temperature = 0.3;
    request.max_tokens = 512;
    auto answer = stream_text_within(provider, std::move(request), options.call_limit);
    if (!answer) {
        log().warn("personality synthesis LLM error", {{"error", answer.error().message()}});
        return;
    }
    const std::string directive(core::trim_unicode(*answer));
    if (directive.empty()) return;
    nlohmann::json meta = {{"confidence", 0.95}, {"observation_count", observations.size()}, {"synthesized_at", now}};
    // Namespace and key are fixed, so this write replaces the owner's former directive instead of
    // adding a second one.
    auto stored = db::upsert_memory(store, k_personality_namespace, k_personality_directive_key, directive,
                                    std::nullopt, meta.dump(), owner_id);
    if (!stored) {
        log().warn("failed to store personality directive", {{"error", stored.error().to_string()}});
        return;
    }
    log().info("personality directive synthesized", {{"observation_count", observations.size()}});
}

void spawn_personality_synthesis(std::string owner_id, std::shared_ptr<concurrency::ConcurrencyController> llm_permits,
                                 std::shared_ptr<ProviderList> providers, std::shared_ptr<db::Store> store) {
    if (!llm_permits || !providers || !store) return;
    // The task owns the owner id and shares ownership of the rest, so it can outlive the caller
    // while the synthesis works on plain references.
    track_in_flight_task(core::spawn(
        [owner_id = std::move(owner_id), llm_permits = std::move(llm_permits), providers = std::move(providers),
         store = std::move(store)] {
            // The permit lives to the end of the lambda, so it is held across the model call.
            auto permit = llm_permits->acquire_llm_permit(core::CancellationToken::none());
            if (!permit) return;
            const auto list = providers->snapshot();
            ai::ProviderHandle chosen;
            // The first provider with an id other than "ravik" wins; if there is none, the head of
            // the list is taken, and a null head ends the task.
            for (const auto& p : list) {
                if (p && p->id() != "ravik") {
                    chosen = p;
                    break;
                }
            }
            if (!chosen && !list.empty()) chosen = list.front();
            if (!chosen) return;
            synthesize_personality(chosen, *store, owner_id);
        },
        "personality synthesis"));
}

}  // namespace orvo::agent::memory
