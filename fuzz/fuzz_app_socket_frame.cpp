// A text frame an app page sends on its socket (/ws/app/<id>), read as the
// socket reads it: only an action for one of the app's own surfaces comes
// out, a ping or an action becomes the hub event it asks for; and the rule
// by which hub events are passed to the app.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "server/apps/app_socket_frame.h"

namespace fuzz = orvo::fuzz;
namespace apps = orvo::server::apps;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    for (std::string_view agent : {std::string_view("notes"), std::string_view("")}) {
        auto action = apps::read_app_socket_action(text, agent);
        if (!action) continue;
        ORVO_FUZZ_CHECK(!agent.empty());
        ORVO_FUZZ_CHECK(action->surface_id.starts_with("agent:notes:"));
        ORVO_FUZZ_CHECK(!action->name.empty());
        (void)action->context.get().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (auto said = apps::read_app_announcement(text, "notes")) {
        ORVO_FUZZ_CHECK(said->type == "app_ping" || said->type == "app_action");
        ORVO_FUZZ_CHECK(said->data->at("agentId") == "notes");
        // What it asks for reaches the app itself again.
        ORVO_FUZZ_CHECK(apps::event_names_agent(said->data.get(), "notes"));
    }
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return 0;
    if (apps::event_names_agent(value, "notes")) ORVO_FUZZ_CHECK(value.is_object());
    ORVO_FUZZ_CHECK(!apps::event_names_agent(value, ""));
    return 0;
}
