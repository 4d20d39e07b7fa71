#pragma once
// The model's verdict on a failed binding run: at most one lesson worth
// keeping, a kebab-case name and the skill file's text. The answer may come
// wrapped in a ```json fence.
//
//   auto verdict = read_lesson_verdict(text);
//   if (verdict.outcome == LessonOutcome::lesson && is_lesson_name(verdict.name)) save(verdict);
#include <string>
#include <string_view>

namespace orvo::server {

enum class LessonOutcome {
    unreadable,  // not JSON once cleaned
    none,        // not an object, empty, or "lesson" missing or null
    malformed,   // a lesson without a text name and a text content
    lesson,
};

struct LessonVerdict {
    LessonOutcome outcome = LessonOutcome::unreadable;
    std::string name;
    std::string content;
};

LessonVerdict read_lesson_verdict(std::string_view text);

// Lower-case ASCII letters and digits in words joined by single "-", at
// most 64 bytes: a name that is also a safe folder name.
bool is_lesson_name(std::string_view name);

}  // namespace orvo::server
