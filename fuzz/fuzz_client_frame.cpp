// A client's text frame on the /ws socket, read as the frame handler's first
// step reads it (server/client_socket.cpp, on_text_frame): parsed as JSON
// without exceptions, refused unless an object, then its members taken with
// the socket_frame.h helpers the frame handlers use.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "server/socket_frame.h"

namespace fuzz = orvo::fuzz;
namespace server = orvo::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto frame = nlohmann::json::parse(text, nullptr, false);
    if (frame.is_discarded() || !frame.is_object()) return 0;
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
