#pragma once
// What an agent's binding run tells the agent's web chat ("agent:{id}:web"):
// one assistant message when it starts and one for how it ended, each
// stored and announced with "chat_complete".
//
//   post_automation_message(store, hub, "A", automation_started("digest", "manual"));
#include <string>
#include <string_view>

namespace orvo::db {
class Store;
}

namespace orvo::server {

class EventHub;

std::string automation_started(std::string_view binding, std::string_view trigger);
// The output, when there is one, after two line feeds, cut to 4000 bytes
// at a character boundary.
std::string automation_completed(std::string_view binding, std::string_view trigger, std::string_view output);
std::string automation_paused(std::string_view binding, std::string_view trigger, std::string_view display);
std::string automation_failed(std::string_view binding, std::string_view trigger, std::string_view error);

// The title of the agent's web chat when an automation message makes it.
inline constexpr std::string_view k_automation_chat_title = "Automations";

// Stores the message in the agent's web chat (created when missing) and
// sends "chat_complete"; a failure is only logged.
void post_automation_message(const db::Store& store, EventHub& hub, std::string_view agent_id,
                             const std::string& text);

}  // namespace orvo::server
