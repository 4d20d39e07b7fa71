// A client's text frame on the /ws socket, read as the frame handler's first
// step reads it: parse_socket_frame (size and depth bounded, an object or
// refused), then its members taken with the socket_frame.h helpers the frame
// handlers use.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "server/socket/socket_frame.h"
#include "server/socket/socket_frame_parse.h"

namespace fuzz = orvo::fuzz;
namespace server = orvo::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = server::parse_socket_frame(fuzz::as_text(data, size));
    if (!parsed) return 0;
    const nlohmann::json& frame = *parsed;
    ORVO_FUZZ_CHECK(frame.is_object());
    const std::string type = server::frame_text(frame, "type").value_or("");
    ORVO_FUZZ_CHECK(fuzz::valid_utf8(type));
    (void)server::frame_text(frame, "message_id");
    const nlohmann::json& body = server::frame_data(frame);
    ORVO_FUZZ_CHECK(body.is_object());
    for (const char* name : {"session_id", "entity_id", "agent_id", "run_id", "message", "content", "request_id"}) {
        if (auto v = server::frame_text(body, name)) ORVO_FUZZ_CHECK(fuzz::valid_utf8(*v));
    }
    (void)server::frame_true(body, "approved");
    (void)server::frame_true(frame, "stream");
    // Handlers copy parts of the frame and write frames back.
    nlohmann::json copy = body;
    (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
