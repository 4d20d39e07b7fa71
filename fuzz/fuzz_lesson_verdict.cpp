// A model's verdict on a failed run, on any text: never a crash; a lesson
// carries its two texts, and written back as a plain JSON verdict it reads
// the same again; a name taken as a lesson name is a plain kebab-case word
// list, never a path.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "server/workflows/lesson_verdict.h"

namespace fuzz = orvo::fuzz;
using orvo::server::LessonOutcome;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (orvo::server::is_lesson_name(text)) {
        ORVO_FUZZ_CHECK(!text.empty() && text.size() <= 64);
        ORVO_FUZZ_CHECK(text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos);
        ORVO_FUZZ_CHECK(text.find("--") == std::string_view::npos && text.front() != '-' && text.back() != '-');
    }
    const auto verdict = orvo::server::read_lesson_verdict(text);
    if (verdict.outcome != LessonOutcome::lesson) return 0;
    const nlohmann::json plain = {{"lesson", {{"content", verdict.content}, {"name", verdict.name}}}};
    const auto again =
        orvo::server::read_lesson_verdict(plain.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    ORVO_FUZZ_CHECK(again.outcome == LessonOutcome::lesson);
    if (orvo::core::is_valid_utf8(verdict.name) && orvo::core::is_valid_utf8(verdict.content)) {
        ORVO_FUZZ_CHECK(again.name == verdict.name);
        ORVO_FUZZ_CHECK(again.content == verdict.content);
    }
    return 0;
}
