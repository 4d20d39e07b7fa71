// A model's answer to a tuning review, on any text: never a crash; a
// proposal carries an object workflow, and written back as a plain JSON
// answer it reads the same again; the cleaned text is a trimmed part of it.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "server/workflows/tuning_answer.h"

namespace fuzz = orvo::fuzz;
using orvo::server::TuningOutcome;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::string_view cleaned = orvo::server::clean_tuning_answer(text);
    ORVO_FUZZ_CHECK(cleaned.empty() || (cleaned.front() != ' ' && cleaned.back() != ' '));
    ORVO_FUZZ_CHECK(text.find(cleaned) != std::string_view::npos);
    const auto answer = orvo::server::read_tuning_answer(text);
    if (answer.outcome != TuningOutcome::proposal) return 0;
    ORVO_FUZZ_CHECK(answer.workflow->is_object());
    const nlohmann::json plain = {
        {"proposal", {{"binding", answer.binding}, {"reason", answer.reason}, {"workflow", *answer.workflow}}}};
    const auto again = orvo::server::read_tuning_answer(plain.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    ORVO_FUZZ_CHECK(again.outcome == TuningOutcome::proposal);
    ORVO_FUZZ_CHECK(again.workflow == answer.workflow);
    return 0;
}
