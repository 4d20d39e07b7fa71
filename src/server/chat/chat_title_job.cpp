/*
 * Decides whether a chat is due an automatic title, has a model write one, stores it and then
 * tells the listeners. The starter counts user messages on the caller's thread and spawns a task
 * only when that count is due. The job takes the count over and tests it again, since it can also
 * be called directly without one. Its database checks come before the model request, and a check
 * that fails returns false with no title stored or announced.
 */
#include "server/chat/chat_title_job.h"

#include <nlohmann/json.hpp>

#include "agent/side_call.h"
#include "config/models.h"
#include "core/log.h"
#include "core/runtime.h"
#include "db/chat_queries.h"
#include "db/chat_title_queries.h"
#include "db/store.h"
#include "server/runs/event_hub.h"
#include "wire/answers.h"

namespace orvo::server {
namespace {

const core::Logger& runner_log() {
    static const core::Logger l("orvo_agent::runner");
    return l;
}

// A chat is titled at its first user message and again at its third.
bool title_due(std::int64_t user_messages) { return user_messages == 1 || user_messages == 3; }

std::string aux_route() {
    const auto catalog = config::load_models_config();
    return catalog.task_routing ? catalog.task_routing->aux : std::string();
}

}  // namespace

bool run_chat_title_job(const ChatTitleServices& services, const std::string& chat_id, const std::string& run_model,
                        std::optional<std::int64_t> user_messages) {
    if (!services.store || !services.providers) return false;
    const db::Store& store = *services.store;
    auto chat = db::get_chat(store, chat_id);
    if (!chat || !*chat || (*chat)->title_custom) return false;
    // A count passed in is used as it stands: if it was 1 at the start, a second message arriving
    // before the task runs does not cancel the title.
    if (!user_messages) {
        auto counted = db::count_user_messages(store, chat_id);
        if (!counted) return false;
        user_messages = *counted;
    }
    if (!title_due(*user_messages)) return false;
    auto recent = db::get_recent_chat_messages(store, chat_id, 8);
    if (!recent || recent->size() < 2) return false;
    // A count of 1 passes 4 as the limit, a count of 3 passes 8, the most fetched above.
    const std::string text = agent::title_conversation_text(*recent, *user_messages == 1 ? 4 : 8);

    const auto cheap = services.models ? services.models->select_cheap_model() : std::nullopt;
    auto route =
        agent::choose_side_route(services.providers->snapshot(), aux_route(), run_model, cheap.value_or(std::string()));
    if (!route) return false;
    auto title = agent::generate_chat_title(*route->provider, text, route->model, services.limit);
    if (!title) return false;
    // Clients hear of a title only once it is stored; a name the user gave
    // meanwhile is kept.
    auto stored = db::store_automatic_chat_title(store, chat_id, *title);
    // The outer test catches a failed write, the inner one a title that was not applied.
    if (!stored || !*stored) return false;
    runner_log().info("auto-generated chat title", {{"chat_id", chat_id}, {"title", *title}});
    if (services.hub) {
        services.hub->broadcast_event("chat_title_updated", nlohmann::json(wire::answers::ChatTitleUpdatedFrameData{
                                                                .chat_id = chat_id, .title = *title}));
    }
    // The session name comes from the chat as read before the model request, and is empty when the
    // chat has none.
    if (services.on_title_stored) services.on_title_stored((*chat)->session_name.value_or(""), chat_id, *title);
    return true;
}

std::function<void(const std::string&, const std::string&, const std::string&)> chat_title_starter(
    ChatTitleServices services) {
    return [services = std::move(services)](const std::string& chat_id, const std::string&,
                                            const std::string& run_model) {
        if (!services.store || chat_id.empty()) return;
        auto users = db::count_user_messages(*services.store, chat_id);
        if (!users || !title_due(*users)) return;
        // The task captures copies, so its shared pointers keep the store and providers alive
        // after the starter is gone.
        core::spawn(
            [services, chat_id, run_model, users = *users] { run_chat_title_job(services, chat_id, run_model, users); },
            "chat title");
    };
}

}  // namespace orvo::server
