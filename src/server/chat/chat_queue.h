#pragma once
// A user's chat message between its acknowledgement and its run. The
// interface is told "accepted" only once the message is queued here, in the
// database; the run forgets it once the runner has stored it in the
// conversation, or once the run was stopped before it started (the user's
// stop drops the message it never answered). A message still queued when
// the program ended without handing it to its run is put into its
// conversation at the next start, before the interrupted chats are noted, so
// the user finds it there, unanswered and marked, and can ask again.
//
//   auto id = queue_user_message(store, key, user_id, prompt, images);
//   if (!id) ...;  // not accepted
//   ...             // once the run has stored it:
//   forget_queued_message(store, *id);
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ai/provider.h"
#include "types/error.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
class SessionManager;
}

namespace orvo::server {

// Stores a message the user typed straight into its conversation (one that
// starts no run of its own: a stop for the running run, a message to the
// mentioned agents): the session of `session_key`, made for `user_id` when
// missing, then the message. The session's or the store's error when either
// could not be written; nothing else is written then.
types::Result<void> store_user_message(agent::SessionManager& sessions, const std::string& session_key,
                                       const std::string& user_id, const std::string& content);

// Queues the message as the run will store it (its images in the metadata,
// as the runner keeps them); the id of the queued row.
types::Result<std::string> queue_user_message(const db::Store& store, const std::string& session_key,
                                              const std::string& user_id, const std::string& content,
                                              const std::vector<ai::ImageContent>& images);

// Removes the queued row; a failure is logged (the message may then be
// found again at the next start, where it is not stored twice).
void forget_queued_message(const db::Store& store, const std::string& id);

// At start-up, before any run: stores every queued message in its session's
// conversation, oldest first, unless the conversation already holds it (a
// run stored it and the program ended before the row was removed), and
// removes its row. A message that cannot be stored stays queued for the
// next start. The number of queued messages settled so.
std::size_t restore_queued_messages(const std::shared_ptr<db::Store>& store);

}  // namespace orvo::server
