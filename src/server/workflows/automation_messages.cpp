#include "server/workflows/automation_messages.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "db/chat_queries.h"
#include "server/runs/event_hub.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::workflow_manager");
    return l;
}

constexpr std::size_t k_output_cut = 4000;

std::string headed(std::string_view head, std::string_view binding, std::string_view trigger) {
    std::string text(head);
    text += " \u2014 ";
    text += binding;
    text += " (";
    text += trigger;
    text += ")";
    return text;
}

std::string_view cut_output(std::string_view output) {
    if (output.size() <= k_output_cut) return output;
    return output.substr(0, core::floor_char_boundary(output, k_output_cut));
}

}  // namespace

std::string automation_started(std::string_view binding, std::string_view trigger) {
    return headed("**Automation started**", binding, trigger);
}

std::string automation_completed(std::string_view binding, std::string_view trigger, std::string_view output) {
    std::string text = headed("**Automation completed**", binding, trigger);
    if (!output.empty()) {
        text += "\n\n";
        text += cut_output(output);
    }
    return text;
}

std::string automation_paused(std::string_view binding, std::string_view trigger, std::string_view display) {
    return headed("**Automation paused for your approval**", binding, trigger) + ": " + std::string(display);
}

std::string automation_failed(std::string_view binding, std::string_view trigger, std::string_view error) {
    return headed("**Automation failed**", binding, trigger) + ": " + std::string(error);
}

void post_automation_message(const db::Store& store, EventHub& hub, std::string_view agent_id,
                             const std::string& text) {
    const std::string chat_id = "agent:" + std::string(agent_id) + ":web";
    // The chat is made under the agent's web session, so the agent's chat list
    // shows it and the user reads what the runs said; a readable title, not the key.
    if (auto made = db::create_chat_if_absent(store, chat_id, chat_id, k_automation_chat_title); !made) {
        log().warn("failed to post automation message to chat", {{"session", chat_id}, {"error", made.error().to_string()}});
        return;
    }
    auto stored = db::append_chat_message(store, core::new_uuid_v4(), chat_id, "assistant", text, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    if (!stored) {
        log().warn("failed to post automation message to chat",
                   {{"session", chat_id}, {"error", stored.error().to_string()}});
        return;
    }
    hub.broadcast_event("chat_complete", nlohmann::json{{"chatId", chat_id}, {"content", text}, {"role", "assistant"}});
}

}  // namespace orvo::server
