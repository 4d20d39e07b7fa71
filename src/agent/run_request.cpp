/*
 * Answers the default thinking-mode question from the model reference alone, keeping the prompt
 * header out of run_request.h.
 */
#include "agent/run_request.h"

#include "agent/prompt/thinking_mode.h"

namespace orvo::agent {

bool ModelCatalog::thinking_mode(std::string_view reference) const {
    return prompt::thinking_mode_from(nullptr, reference);
}

}  // namespace orvo::agent
