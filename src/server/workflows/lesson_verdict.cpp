/*
 * Turns the model's answer text into a verdict and checks a proposed lesson name. The reader
 * raises the outcome step by step, so an early return reports the last step reached. The name
 * check is separate: the reader accepts any string as a name, so a caller has to run the check
 * before using it.
 */
#include "server/workflows/lesson_verdict.h"

#include <nlohmann/json.hpp>

#include "server/workflows/tuning_answer.h"

namespace orvo::server {

using nlohmann::json;

LessonVerdict read_lesson_verdict(std::string_view text) {
    LessonVerdict out;
    const std::string_view cleaned = clean_tuning_answer(text);
    // With the last argument false, bad JSON gives a discarded value instead of an exception.
    json value = json::parse(cleaned.begin(), cleaned.end(), nullptr, false);
    if (value.is_discarded()) return out;
    out.outcome = LessonOutcome::none;
    if (!value.is_object() || value.empty()) return out;
    auto lesson = value.find("lesson");
    if (lesson == value.end() || lesson->is_null()) return out;
    out.outcome = LessonOutcome::malformed;
    if (!lesson->is_object() || lesson->empty()) return out;
    auto name = lesson->find("name");
    auto content = lesson->find("content");
    if (name == lesson->end() || !name->is_string() || content == lesson->end() || !content->is_string()) return out;
    out.outcome = LessonOutcome::lesson;
    out.name = name->get<std::string>();
    out.content = content->get<std::string>();
    return out;
}

bool is_lesson_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '-' || name.back() == '-') return false;
    char previous = 0;
    for (char c : name) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // A dash passes only after a character that is not a dash: "a-b" is accepted, "a--b" fails
        // at its second dash.
        if (!word && (c != '-' || previous == '-')) return false;
        previous = c;
    }
    return true;
}

}  // namespace orvo::server
