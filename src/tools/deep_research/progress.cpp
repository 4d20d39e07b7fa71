/*
 * Turns the state of a research run into JSON events and hands them to whichever callbacks the
 * events handle carries. Each sender checks the handle and then its own callback, so a run without
 * listeners, or with just some of them, goes on silently.
 */
#include "tools/deep_research/progress.h"

#include <nlohmann/json.hpp>

namespace orvo::tools::deep_research {

nlohmann::json progress_snapshot(const ResearchProgress& p) {
    // Starts as an explicit object so that a run with no domains yet reports {} and not null.
    nlohmann::json domains = nlohmann::json::object();
    for (const auto& [d, n] : p.domains) domains[d] = n;
    return {
        {"kind", "research_progress"},
        {"question", p.question},
        {"depth", p.depth},
        {"angles", p.angles},
        {"phase", p.phase},
        {"results_found", p.results_found},
        {"sources_read", p.sources_read},
        {"domains", std::move(domains)},
        {"claims_verified", p.claims_verified},
        {"started_ms", p.started_ms},
    };
}

void emit_subagent_start(const ResearchEventsHandle& events, const std::string& task_id,
                         const std::string& description) {
    if (!events || !events->subagent_start) return;
    events->subagent_start({{"task_id", task_id}, {"description", description}});
}

void emit_subagent_complete(const ResearchEventsHandle& events, const std::string& task_id,
                            const std::string& description, bool success) {
    if (!events || !events->subagent_complete) return;
    events->subagent_complete({{"task_id", task_id}, {"description", description}, {"success", success}});
}

void emit_progress_text(const ResearchEventsHandle& events, const std::string& text) {
    if (!events || !events->progress_text) return;
    events->progress_text({{"text", text}});
}

// Takes no lock itself: the caller must keep `progress_` from changing until this returns. The
// callback runs within that span but receives its own JSON copy.
void SharedProgress::emit_locked() const {
    if (!events_ || !events_->research_progress) return;
    events_->research_progress(progress_snapshot(progress_));
}

}  // namespace orvo::tools::deep_research
