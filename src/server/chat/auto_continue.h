#pragma once
// After a chat run has finished: whether the agent should carry on by
// itself, and the continuation run when it should. Cheap checks come
// first, the judge's model call last; a user message that arrives while
// the judge thinks wins over the continuation.
#include <functional>
#include <memory>
#include <string>

#include "server/chat/chat_run.h"

namespace orvo::config {
struct ModelsConfig;
}
namespace orvo::agent {
class ProviderList;
}
namespace orvo::agent::concurrency {
class ConcurrencyController;
}

namespace orvo::server {

struct AutoContinueServices {
    std::shared_ptr<agent::goals::GoalTracker> goals;
    std::shared_ptr<RunRegistry> run_registry;
    std::shared_ptr<agent::ProviderList> providers;
    std::shared_ptr<agent::concurrency::ConcurrencyController> concurrency;  // none: the judge takes no permit
    // Registers and queues a chat run (the run starter).
    std::function<void(ChatRunRequest)> start_chat_run;
};

struct FinishedRun {
    ChatRunRequest request;
    std::string run_id;          // the finished run's registration, never counted as another run
    std::string final_response;  // all the assistant text the run streamed
    bool had_error = false;
    bool cancelled = false;
};

// The continuation request of a finished run for the judge's reason.
ChatRunRequest continuation_request(const ChatRunRequest& finished, std::string_view reason);

// The whole check, on the calling thread; true when a continuation was started.
bool auto_continue_after_run(const AutoContinueServices& services, const FinishedRun& run);

// The same as a detached task of its own.
void spawn_auto_continue(AutoContinueServices services, FinishedRun run);

}  // namespace orvo::server
