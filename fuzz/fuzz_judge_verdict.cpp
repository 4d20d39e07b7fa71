// The auto-continue judge's answer as a model may write it. Whatever the
// bytes, reading never fails the caller: the verdict is "done" or a reason
// that is not blank, and the continuation prompt for it is one line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/goals/judge_verdict.h"
#include "core/text.h"
#include "fuzz_support.h"

namespace fuzz = orvo::fuzz;
namespace goals = orvo::agent::goals;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (auto reason = goals::read_judge_verdict(text)) {
        ORVO_FUZZ_CHECK(!orvo::core::trim_unicode(*reason).empty());
        auto prompt = goals::continuation_prompt(*reason);
        ORVO_FUZZ_CHECK(prompt.find('\n') == std::string::npos && prompt.find('\r') == std::string::npos);
    }
    return 0;
}
