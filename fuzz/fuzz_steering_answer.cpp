// The reader of steering.generate answers on any text: an answer is read
// whole or not at all, every injected message is a system reminder, and the
// directives it read, written back as an answer, read back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/prompt/steering_hook.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace prompt = orvo::agent::prompt;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto directives = prompt::read_steering_generate_response(text);
    const auto messages = prompt::steering_directive_messages(text);
    if (!directives) {
        ORVO_FUZZ_CHECK(messages.empty());
        return 0;
    }
    ORVO_FUZZ_CHECK(messages.size() == directives->size());
    for (const auto& m : messages) {
        ORVO_FUZZ_CHECK(std::string_view(m).starts_with("<system-reminder>\n"));
        ORVO_FUZZ_CHECK(std::string_view(m).ends_with("\n</system-reminder>"));
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : *directives) {
        list.push_back({{"content", d.content}, {"label", d.label}, {"priority", d.priority}});
    }
    const auto again = prompt::read_steering_generate_response(nlohmann::json{{"directives", list}}.dump());
    ORVO_FUZZ_CHECK(again && again->size() == directives->size());
    for (std::size_t i = 0; i < again->size(); ++i) {
        ORVO_FUZZ_CHECK((*again)[i].content == (*directives)[i].content);
        ORVO_FUZZ_CHECK((*again)[i].label == (*directives)[i].label);
        ORVO_FUZZ_CHECK((*again)[i].priority == (*directives)[i].priority);
    }
    return 0;
}
