#include "server/chat/auto_continue.h"

#include <utility>

#include "agent/goals/auto_continue_judge.h"
#include "agent/goals/goal_tracker.h"
#include "agent/run_request.h"
#include "config/models.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "server/runs/run_registry.h"

namespace orvo::server {
namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::chat_dispatch");
    return l;
}

}  // namespace

ChatRunRequest continuation_request(const ChatRunRequest& finished, std::string_view reason) {
    ChatRunRequest next = finished;
    next.prompt = agent::goals::continuation_prompt(reason);
    next.images.clear();
    next.context.reset();
    next.flag = 0;
    next.cancel = core::CancellationToken();
    next.queued_message_id.reset();
    return next;
}

bool auto_continue_after_run(const AutoContinueServices& services, const FinishedRun& run) {
    if (!agent::goals::auto_continue_enabled()) return false;
    const auto& key = run.request.session_key;
    if (run.had_error || run.cancelled || key.starts_with("subagent:") ||
        core::trim_unicode(run.final_response).empty())
        return false;
    if (!services.goals || !services.start_chat_run) return false;
    if (!services.goals->continuation_allowed(key)) {
        log().debug("auto-continue: budget exhausted", {{"session", key}});
        return false;
    }
    auto other_run = [&] { return services.run_registry && services.run_registry->has_session_run(key, run.run_id); };
    if (other_run()) {
        log().debug("auto-continue: preempted by pending run", {{"session", key}});
        return false;
    }
    auto last = services.goals->last_user_message(key);
    if (!last || last->empty()) return false;

    agent::goals::JudgeInput input;
    if (services.providers) input.providers = services.providers->snapshot();
    input.last_user_message = std::move(*last);
    input.final_response = run.final_response;
    input.permits = services.concurrency.get();
    auto reason = agent::goals::judge_auto_continue(config::load_models_config(), input);
    if (!reason) return false;
    if (other_run()) {
        log().debug("auto-continue: preempted during judging", {{"session", key}});
        return false;
    }
    if (!services.goals->take_continuation(key)) return false;
    log().info("auto-continue: judge found an unfinished commitment; dispatching continuation",
               {{"session", key}, {"reason", *reason}});
    services.start_chat_run(continuation_request(run.request, *reason));
    return true;
}

void spawn_auto_continue(AutoContinueServices services, FinishedRun run) {
    core::spawn([services = std::move(services), run = std::move(run)] { auto_continue_after_run(services, run); },
                "auto-continue");
}

}  // namespace orvo::server
