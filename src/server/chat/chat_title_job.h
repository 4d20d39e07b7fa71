#pragma once
// The automatic chat title after a run: due when the chat holds exactly one
// or exactly three user messages and the user has not named it; written by
// a model from the first 4 (or 8) recent messages; stored, and only once
// stored announced to every client with the hub event
//   "chat_title_updated" {"chatId": chat id, "title": title}.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/run_request.h"
#include "agent/sessions/chat_title.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

class EventHub;

struct ChatTitleServices {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<agent::ProviderList> providers;
    // The cheap model's catalogue; may be absent.
    std::shared_ptr<agent::ModelCatalog> models;
    std::chrono::milliseconds limit = agent::chat_title_time_limit;
    // Told of each stored title after the clients (session name of the
    // chat, chat id, title), on the job's thread; may be empty.
    std::function<void(const std::string&, const std::string&, const std::string&)> on_title_stored;
};

// Runs the job on the calling thread; true when a title was stored.
// `run_model` is the run's "provider/model" reference: the request goes to
// the `aux` route of models.yaml when it names a configured provider, else
// to the run's own provider. `user_messages` is the chat's count of user
// messages when the job was asked for; absent, it is counted now.
bool run_chat_title_job(const ChatTitleServices& services, const std::string& chat_id, const std::string& run_model,
                        std::optional<std::int64_t> user_messages = std::nullopt);

// The runner's `start_chat_title`: counts the chat's user messages on the
// calling thread (the run's, so a later run's message is never counted),
// and when a title is due runs the job on a task of its own.
std::function<void(const std::string&, const std::string&, const std::string&)> chat_title_starter(
    ChatTitleServices services);

}  // namespace orvo::server
