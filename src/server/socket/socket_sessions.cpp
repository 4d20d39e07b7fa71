/*
 * Handles the frames that change conversations and those that concern surfaces. The rows at the
 * end hand a frame's data to a handler, which fills in defaults for missing members or drops the
 * frame. Resetting a session and restoring a version go through the chat service and report
 * through the hub, so the hub's other subscribers hear of it as well as the sender. Compaction and
 * surface frames are passed on to functions of the bundle. The hub, the store and those functions
 * may be absent and are tested before use.
 */
#include "server/socket/socket_sessions.h"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "server/chat/chat_service.h"
#include "server/runs/event_hub.h"
#include "server/socket/frame_table.h"
#include "server/socket/socket_bundle.h"
#include "server/socket/socket_frame.h"
#include "wire/answers.h"
#include "wire/requests.h"

namespace orvo::server {
namespace {

using nlohmann::json;
using types::CoreError;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::ws");
    return l;
}

// "surfaceId", else "surface_id"; empty when neither is a text. The two
// frames that name a surface name it alike.
std::string surface_id_of(const json& data) {
    namespace in = wire::frames::a2ui_close;
    // The names are read from a2ui_close for both frames, so the build must fail if the contract
    // ever gives a2ui_action different ones.
    static_assert(in::surface_id == wire::frames::a2ui_action::surface_id &&
                  in::surface_id_legacy == wire::frames::a2ui_action::surface_id_legacy);
    // An empty text under the first name is still a text: it is returned, and the second name is
    // not tried.
    if (auto id = frame_text(data, in::surface_id)) return *id;
    return frame_text(data, in::surface_id_legacy).value_or("");
}

// A whole number that fits a signed 64-bit integer; 0 for anything else.
std::int64_t version_of(const json& data) {
    auto it = data.find(wire::frames::restore_version::version);
    if (it == data.end()) return 0;
    // This test must come first, because is_number_integer() is true for unsigned numbers too and
    // the plain conversion would turn a very large one negative.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        // 9223372036854775807 is kept, while 9223372036854775808 gives 0, which restore_version
        // drops as below 1.
        return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(v);
    }
    // Negative whole numbers arrive here. A number written 3.0 is a float to the library and falls
    // through to 0.
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return 0;
}

// `chat_id` first holds the chat found for the key and is then replaced by the newly started one,
// so an error of either step ends up in the same place and is reported in the same way. Without a
// store the second step counts as not found.
void session_reset(const SocketBundle& state, const json& data) {
    auto key = frame_text(data, wire::frames::session_reset::session_id).value_or("default");
    types::Result<std::string> chat_id = find_session_id(state, key);
    if (chat_id) {
        chat_id = state.store ? chat_service(state).start_session_chat(*chat_id)
                              : types::Result<std::string>(std::unexpected(CoreError::not_found()));
    }
    // The event is sent on failure too, carrying the key the client used: `new_chat_id` is filled
    // on success, `error` otherwise.
    wire::answers::SessionResetFrameData ev{.session_id = json(key), .success = chat_id.has_value()};
    if (chat_id) {
        ev.new_chat_id = *chat_id;
    } else {
        ev.error = chat_id.error().to_string();
    }
    if (state.hub) state.hub->broadcast_event("session_reset", json(ev));
}

void restore_version(const SocketBundle& state, const json& data) {
    namespace in = wire::frames::restore_version;
    auto document_id = frame_text(data, in::document_id).value_or("");
    auto version = version_of(data);
    auto agent_id = frame_text(data, in::agent_id).value_or("");
    auto session_id = frame_text(data, in::session_id);
    // version_of gives 0 for a missing or unusable version, so this one test covers those as well
    // as zero and negative numbers.
    if (document_id.empty() || version < 1) {
        log().debug("restore_version: missing document_id/version");
        return;
    }
    if (!state.store) return;
    auto stored = chat_service(state).restore_document_version(document_id, version);
    if (!stored) {
        using Step = RestoreFailure::Step;
        // The interfaces are not shown a message that was never stored.
        if (stored.error().step == Step::version) {
            log().warn("restore_version failed", {{"error", stored.error().error.to_string()},
                                                  {"document_id", document_id},
                                                  {"version", version}});
        } else if (stored.error().step == Step::message) {
            log().warn("restore_version: storing the message failed",
                       {{"error", stored.error().error.to_string()}, {"document_id", document_id}, {"version", version}});
        }
        return;
    }
    // `session_id` goes out as null when the frame named none. The time is multiplied by 1000, so
    // a stored 1700000000 is sent as 1700000000000. Without metadata the text "{}" is parsed
    // instead, and looking up "artifacts" in that empty object gives null.
    wire::answers::ChatMessageFrameData ev{.session_id = session_id ? json(*session_id) : json(nullptr),
                                           .agent_id = agent_id,
                                           .id = stored->id,
                                           .content = stored->content,
                                           .created_at = stored->created_at * 1000,
                                           .artifacts = json::parse(stored->metadata.value_or("{}"))["artifacts"]};
    if (state.hub) state.hub->broadcast_event("chat_message", json(ev));
}

// Each frame hands its task to the surfaces and returns at once; without
// surfaces the frames are read and dropped.
void a2ui_close(const SocketBundle& state, const json& data) {
    auto surface_id = surface_id_of(data);
    if (surface_id.empty()) return;
    // Logged before the call, since the id is moved away there.
    log().debug("a2ui_close: deleting surface", {{"surface_id", surface_id}});
    if (state.a2ui_close) state.a2ui_close(std::move(surface_id));
}

void a2ui_action(const SocketBundle& state, const json& data) {
    auto surface_id = surface_id_of(data);
    if (surface_id.empty()) {
        log().debug("a2ui_action: missing surface_id, ignoring");
        return;
    }
    namespace in = wire::frames::a2ui_action;
    auto name = frame_text(data, in::name).value_or("unknown");
    auto component = frame_text(data, in::source_component_id).value_or("");
    auto agent_id = surface_agent_id(surface_id);
    if (!agent_id) {
        log().debug("a2ui_action: could not extract agent_id from " + surface_id);
        return;
    }
    log().debug("a2ui_action received", {{"surface_id", surface_id}, {"action", name}, {"component", component}});
    // Stays null when the frame has no context; a context of any JSON type is passed on as it
    // came.
    json context;
    if (auto it = data.find(in::context); it != data.end()) context = *it;
    if (state.a2ui_action)
        state.a2ui_action(std::move(*agent_id), std::move(surface_id), std::move(name), std::move(component),
                          std::move(context));
}

}  // namespace

// Takes the text between the first and the second colon: "a:b:c" gives "b", and so does "a:b",
// since without a second colon the rest is taken whole. "a" and "a::c" give nothing. The result is
// a copy, so it stays valid when the caller moves the surface id away.
std::optional<std::string> surface_agent_id(std::string_view surface_id) {
    auto first = surface_id.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    auto rest = surface_id.substr(first + 1);
    auto second = rest.find(':');
    auto segment = rest.substr(0, second);
    if (segment.empty()) return std::nullopt;
    return std::string(segment);
}

namespace {

// The lambdas capture nothing, which is what lets them convert to the plain function pointer a row
// holds. They also fit the handlers here, which take the bundle and the data, to the single
// FrameCall argument.
constexpr FrameBinding kSessionFrames[] = {
    {wire::frames::session_reset::type, [](const FrameCall& c) { session_reset(c.state, frame_data(c.frame)); }},
    {wire::frames::session_compact::type,
     [](const FrameCall& c) {
         // Falls back to the same "default" key as a reset does. Nothing is broadcast from here.
         if (c.state.compact)
             c.state.compact(frame_text(frame_data(c.frame), wire::frames::session_compact::session_id).value_or("default"));
     }},
    {wire::frames::restore_version::type, [](const FrameCall& c) { restore_version(c.state, frame_data(c.frame)); }},
    {wire::frames::a2ui_close::type, [](const FrameCall& c) { a2ui_close(c.state, frame_data(c.frame)); }},
    {wire::frames::a2ui_action::type, [](const FrameCall& c) { a2ui_action(c.state, frame_data(c.frame)); }},
};

}  // namespace

// The array lasts for the whole run, so the span stays valid.
std::span<const FrameBinding> session_frames() { return kSessionFrames; }

}  // namespace orvo::server
