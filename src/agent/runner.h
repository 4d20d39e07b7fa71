#pragma once
// The entry of every agent run.
//
//   Runner runner(services);
//   auto events = runner.run(std::move(request));
//   if (!events) show(events.error().message);
//   while (auto e = events->recv()) { ...; if (is_done(*e)) break; }
//
// `run` stores the user's message and starts the run task; it returns before
// any model work with the receiving end of the run's event channel (100
// events). Failures inside the run arrive as events: RunFailed, then
// RunDone. A run ends with RunDone in every case.
#include <expected>
#include <string>

#include "agent/run_events.h"
#include "agent/run_request.h"
#include "agent/turn_loop.h"

namespace orvo::agent {

// A refused run: the text is shown to the user as it is.
struct RunError {
    std::string message;
};

class Runner {
public:
    explicit Runner(RunnerServices services);

    std::expected<RunEventReceiver, RunError> run(RunRequest request) const;
    // The same run, its events handed to `relay` on the threads that send
    // them instead of through a channel.
    std::expected<void, RunError> run(RunRequest request, std::shared_ptr<RunEventRelay> relay) const;

    const RunnerServices& services() const { return services_; }

    // Replaces the whole provider list in one step. A run that already took
    // its providers keeps them until it ends.
    void set_providers(std::vector<ai::ProviderHandle> providers) const;

    // Has the chat's title written (or rewritten) after an exchange stored
    // outside a run, such as a voice conversation's; returns at once. The
    // title job decides whether a title is due and takes the cheap model.
    void request_chat_title(const std::string& session_key, const std::string& chat_id) const;

private:
    std::expected<void, RunError> start(RunRequest request, RunEventSenderHandle events) const;
    RunnerServices services_;
};

// The run task: the fork path for research-style commands, else the turn
// loop; reports a loop failure as RunFailed and always ends with RunDone.
void run_task_body(RunInput input, std::string session_key);

// "fork:" + session id + ":" + a new UUID.
std::string fork_session_key(const std::string& session_id);

// The collected output of a fork run as it is stored and sent: cut to
// 32,000 bytes with "\n\n[Output truncated]", and, when the fork run failed,
// a line that says so.
std::string fork_output(std::string collected, const std::optional<std::string>& failure);

}  // namespace orvo::agent
