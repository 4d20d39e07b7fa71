// The session command reader on any chat text: a command is only ever named
// by a text whose trimmed form starts with "/", the answer does not depend on
// white space around the text, and "/model" followed by a word is the model
// command with that argument. The shared word splitter gives the same split
// with the white space around the text, and a word without a space.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.h"
#include "fuzz_support.h"
#include "server/chat/session_command_parse.h"
#include "server/chat/slash_command_word.h"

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
    // "/model" followed by a word names a model to switch to.
    const auto model = server::parse_session_command("/model x" + std::string(text));
    ORVO_FUZZ_CHECK(model && model->command == server::SessionCommand::model && model->argument.starts_with('x'));
    if (command) ORVO_FUZZ_CHECK(command->argument == orvo::core::trim_unicode(command->argument));

    const auto split = server::split_slash_command(text);
    ORVO_FUZZ_CHECK(server::split_slash_command(padded) == split);
    if (split) ORVO_FUZZ_CHECK(split->word.starts_with('/') && split->word.find(' ') == std::string::npos);
    if (command) ORVO_FUZZ_CHECK(split.has_value());
    return 0;
}
