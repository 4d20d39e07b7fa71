#include "agent/memory/memory_flush.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "agent/memory/embedding.h"
#include "agent/memory/fact_extraction.h"
#include "agent/memory/memory_store.h"
#include "agent/sessions/session_manager.h"
#include "core/log.h"
#include "db/session_queries.h"

namespace orvo::agent::memory {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::memory_flush");
    return l;
}

struct PendingFlush {
    std::string session_id;
    std::string owner_id;
    std::vector<MemoryTopic> topics;
    std::shared_ptr<ai::EmbeddingProvider> embedder;
};

// Process-wide, never destroyed: runs on pool threads may still flush while
// the process exits.
struct FlushSlot {
    std::atomic<bool> in_progress{false};
    std::mutex mu;
    std::optional<PendingFlush> pending;
};

FlushSlot& slot() {
    static auto* s = new FlushSlot();
    return *s;
}

std::optional<std::pair<ai::ProviderHandle, std::string>> choose_flush_provider(const FlushStep& step) {
    const auto providers = step.providers ? step.providers->snapshot() : std::vector<ai::ProviderHandle>{};
    if (providers.empty()) return std::nullopt;
    ai::ProviderHandle own = step.run_provider;
    std::string model = step.run_model;
    if (!own) {
        model.clear();
        own = providers.front();
        for (const auto& p : providers) {
            if (p && p->id() != "ravik") {
                own = p;
                break;
            }
        }
    }
    const config::ModelsConfig catalog = step.load_catalog ? step.load_catalog() : config::load_models_config();
    return choose_side_call_provider(catalog, providers, std::move(own), std::move(model));
}

}  // namespace

bool should_run_memory_flush(SessionManager& sessions, const db::Store& store, const std::string& session_id,
                             std::uint64_t budget) {
    auto session = db::get_session(store, session_id);
    if (!session || !*session) return false;
    const std::int64_t cc = (*session)->compaction_count.value_or(0);
    const auto& fc = (*session)->memory_flush_compaction_count;
    if (fc ? cc <= *fc : cc <= 0) return false;
    auto messages = get_session_messages(sessions, session_id);
    if (!messages) return false;
    std::uint64_t bytes = 0;
    for (const auto& m : *messages) bytes += m.content.size();
    const auto threshold = static_cast<std::uint64_t>(static_cast<double>(budget) * 0.75);
    return bytes / 4 >= threshold;
}

void run_memory_flush(const FlushRequest& request) {
    if (!request.store || !request.sessions) return;
    auto messages = get_session_messages(*request.sessions, request.session_id);
    if (!messages) {
        log().warn("memory flush: failed to load messages", {{"error", messages.error().to_string()}});
        return;
    }
    if (messages->empty()) return;
    log().info("running pre-compaction memory flush",
               {{"session_id", request.session_id}, {"message_count", messages->size()}});
    ExtractionInput in;
    in.owner_id = request.owner_id;
    in.provider = request.provider;
    in.model = request.model;
    in.messages = std::move(*messages);
    in.topics = request.topics;
    in.store = request.store.get();
    in.call_limit = request.call_limit;
    if (auto facts = extract_memory_facts(in)) {
        auto written = store_memory_fact(*request.store, *facts, request.owner_id, request.topics);
        spawn_memory_embedding(request.store, request.embedder, std::move(written), request.owner_id);
        log().debug("memory flush extraction complete", {{"session_id", request.session_id}});
    }
    auto session = db::get_session(*request.store, request.session_id);
    if (!session || !*session) return;
    if (auto r = db::update_memory_flush_tracking(*request.store, request.session_id,
                                                  (*session)->compaction_count.value_or(0));
        !r) {
        log().warn("failed to update memory flush tracking", {{"error", r.error().to_string()}});
    }
}

void flush_memory_before_compaction(const FlushStep& step) {
    if (step.memory_writes_disabled || !step.store || !step.sessions) return;
    if (!should_run_memory_flush(*step.sessions, *step.store, step.session_id, step.message_budget)) return;
    auto chosen = choose_flush_provider(step);
    if (!chosen) return;

    FlushSlot& s = slot();
    bool idle = false;
    // Testing and taking the flag is one step: two runs never both flush.
    if (!s.in_progress.compare_exchange_strong(idle, true)) {
        {
            std::lock_guard lk(s.mu);
            s.pending = PendingFlush{step.session_id, step.owner_id, step.topics, step.embedder};
        }
        log().debug("memory flush already in progress \xE2\x80\x94 stashed as pending",
                    {{"session_id", step.session_id}});
        return;
    }
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{s.in_progress};

    FlushRequest request{step.store,      step.sessions, chosen->first, chosen->second,
                         step.session_id, step.owner_id, step.topics, step.embedder};
    run_memory_flush(request);

    std::optional<PendingFlush> trailing;
    {
        std::lock_guard lk(s.mu);
        trailing.swap(s.pending);
    }
    if (!trailing) return;
    log().debug("running trailing memory flush from pending context", {{"session_id", trailing->session_id}});
    request.session_id = std::move(trailing->session_id);
    request.owner_id = std::move(trailing->owner_id);
    request.topics = std::move(trailing->topics);
    request.embedder = std::move(trailing->embedder);
    // The flag stays taken through the trailing flush, so no other flush
    // starts in between.
    run_memory_flush(request);
}

}  // namespace orvo::agent::memory
