#pragma once
// The review of a failed binding run: one model call over the binding's
// definition and the failure, which may name one durable lesson; a lesson
// is saved as a skill through the registry's `skill` tool, at once ("auto")
// or staged for the owner's approval ("staged").
//
//   review_failed_run(LessonReview{providers, tools, "A", "digest", definition, failure, true});
//
// Nothing is returned: every ending is a log line.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::agent {
class ProviderList;
}
namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::server {

struct LessonReview {
    std::shared_ptr<agent::ProviderList> providers;
    std::shared_ptr<tools::ToolRegistry> tools;
    std::string agent_id;
    std::string binding_name;
    std::string definition;  // the binding's workflow JSON text
    std::string failure;     // the failure's display text
    bool staged = false;     // the lesson waits for the owner
};

// "Workflow binding: ...\n\nDefinition:\n{at most 4000 bytes}\n\nFailure:\n...".
std::string lesson_review_message(std::string_view binding_name, std::string_view definition,
                                  std::string_view failure);

// Runs on the caller's thread; the manager starts it on a task of its own.
void review_failed_run(const LessonReview& review);

}  // namespace orvo::server
