#pragma once
// Compaction of a session's conversation on the interface's request (the
// "session_compact" socket frame): a model writes a structured summary, the
// session's current chat is replaced by one assistant message holding it,
// the session's counters start again, and every connected interface learns
// the outcome through one "session_compact" hub event:
//
//   {"session_id": key, "success": true, "summary_length": n}
//   {"error": text, "session_id": key, "success": false}
//
// "session_id" is the key as the frame gave it; "summary_length" counts the
// bytes of the model's summary, without the heading.
#include <cstddef>
#include <memory>
#include <string>

namespace orvo::agent {
class Runner;
class SessionManager;
}  // namespace orvo::agent
namespace orvo::db {
class Store;
}

namespace orvo::server {

class EventHub;

// What a compaction reads and writes: the stored sessions and their chats,
// the runner (its first provider writes the summary) and the hub the outcome
// is published on.
struct CompactParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::SessionManager> sessions;
    std::shared_ptr<agent::Runner> runner;
    std::shared_ptr<EventHub> hub;
};

// Sessions with fewer stored messages are not compacted.
inline constexpr std::size_t min_messages_to_compact = 4;

// Who asked: the "session_compact" frame or the "/compact" command. Both use
// the one compaction summariser and publish the same event; the command
// reports a summary without text as "empty summary generated".
enum class CompactRequest { frame, command };

// Runs the whole compaction on the calling task and publishes its one event.
// Uses the parts' hub, runner (providers), sessions and store. Nothing is
// changed before the summary exists; a failed replacement leaves the chat as
// it was. The model call ends after 120 s (its failure is published).
void compact_session_task(const std::string& session_key, const CompactParts& parts,
                          CompactRequest from = CompactRequest::frame);

// Starts compact_session_task detached, with its own copies of the key and
// the parts, and returns at once.
void start_compact_session_task(CompactParts parts, std::string session_key,
                                CompactRequest from = CompactRequest::frame);

}  // namespace orvo::server
