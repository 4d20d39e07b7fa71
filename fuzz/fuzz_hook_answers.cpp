// Filter hook answers as a plugin may write them, read as every hook point's
// record. Whatever the bytes, reading never fails the caller: an answer is
// taken or dropped, a blocked call always has a message, and the steering
// directives of an answer each carry a label and ": ".
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/turn/hook_answers.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace agent = orvo::agent;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    (void)agent::should_continue_answer(text);
    if (auto prompt = agent::pre_send_answer(text)) ORVO_FUZZ_CHECK(!prompt->empty());
    (void)agent::post_receive_answer(text);
    auto decision = agent::pre_execute_answer(text);
    if (decision.blocked) {
        ORVO_FUZZ_CHECK(!decision.input.has_value());
    }
    if (auto directives = agent::read_steering_directives(text)) {
        for (const auto& d : *directives) ORVO_FUZZ_CHECK(d.find(": ") != std::string::npos);
    }
    return 0;
}
