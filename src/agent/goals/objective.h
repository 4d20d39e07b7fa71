#pragma once
// The session's objective and work mode. Each run starts a detached side
// call that asks the run's provider whether the user's latest message sets,
// refines, ends or keeps the objective (stored in sessions.active_task) and
// in which work mode ("research" or "normal", kept in memory only) the agent
// should go on. The run never waits for it; later iterations and runs read
// what it stored. Detections of one session are not ordered: the last write
// wins.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/concurrency/concurrency_controller.h"
#include "agent/sessions/session_store.h"
#include "ai/provider.h"

namespace orvo::agent {

class SessionManager;

// The in-memory table from session id to work mode.
class WorkModeTable {
public:
    // A non-empty mode sets the session's entry; an empty one removes it.
    void set_work_mode(const std::string& session_id, std::string_view mode);
    // The empty text when the session has none.
    std::string get_work_mode(const std::string& session_id) const;

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, std::string, std::less<>> modes_;
};

// The process's objective tracking: the work-mode table every run reads and
// the bound of one detection (its model call and answer together).
struct ObjectiveTracker {
    WorkModeTable work_modes;
    std::chrono::milliseconds detection_timeout{60'000};
};

// The classifier's prompt with the current objective ("none" when there is
// none), the recent conversation and the latest user message.
std::string objective_prompt(std::string_view objective, std::string_view conversation, std::string_view latest);

// The last six rows' user and assistant lines, "[role]: content" with the
// content cut to 200 bytes (on a character boundary) plus "..."; "(no prior
// messages)" when none is left.
std::string recent_conversation(const std::vector<ChatMessage>& rows);

// The answer without surrounding whitespace and code fences.
std::string clean_objective_answer(std::string_view answer);

struct ObjectiveResult {
    std::string action;
    std::string objective;
    std::string mode;
    bool operator==(const ObjectiveResult&) const = default;
};

// One JSON object (action required); the reader's error text otherwise.
std::expected<ObjectiveResult, std::string> read_objective_result(std::string_view cleaned);

// Stores what the answer says: "set" and "update" with an objective,
// "clear"; anything else changes nothing. A failed store write is dropped.
void apply_objective(SessionStore& store, WorkModeTable& modes, const std::string& session_id,
                     const ObjectiveResult& result);

// The latest user message of the rows, empty when there is none.
std::string latest_user_message(const std::vector<ChatMessage>& rows);

struct ObjectiveDetection {
    std::string session_id;
    std::string latest_user_message;
    ai::ProviderHandle provider;  // the provider the run's model calls go to
    std::shared_ptr<SessionManager> sessions;
    std::shared_ptr<concurrency::ConcurrencyController> concurrency;
    std::shared_ptr<ObjectiveTracker> tracker;
};

// The detection itself, on the calling thread: a model-call permit, the
// call bounded by the tracker's time-out, then the stored answer.
void detect_objective(const ObjectiveDetection& d);

// The same as a detached task.
void spawn_objective_detection(ObjectiveDetection d);

}  // namespace orvo::agent
