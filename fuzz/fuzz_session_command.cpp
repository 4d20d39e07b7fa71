// The session command reader on any chat text: a command is only ever named
// by a text whose trimmed form starts with "/", the answer does not depend on
// white space around the text, and "/model" with an argument is no command.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.h"
#include "fuzz_support.h"
#include "server/chat/session_command_parse.h"

namespace fuzz = orvo::fuzz;
namespace server = orvo::server;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto command = server::parse_session_command(text);

    std::string padded = " \t" + std::string(text) + "\n ";
    ORVO_FUZZ_CHECK(server::parse_session_command(padded) == command);

    if (command) {
        const auto trimmed = orvo::core::trim_unicode(text);
        ORVO_FUZZ_CHECK(!trimmed.empty() && trimmed.front() == '/');
    }
    // "/model" followed by a word is a message for the agent.
    ORVO_FUZZ_CHECK(!server::parse_session_command("/model x" + std::string(text)).has_value());
    return 0;
}
