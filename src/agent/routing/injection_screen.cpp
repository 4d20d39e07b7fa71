/*
 * Returns a copy of the text unless the memory guard finds an injection phrase in it; then the
 * fixed notice takes the place of the whole text and a warning is logged.
 */
#include "agent/routing/injection_screen.h"

#include "agent/memory/memory_guard.h"
#include "core/log.h"

namespace orvo::agent::routing {

std::string screen_prompt_injection(std::string_view text) {
    if (!memory::contains_injection_phrase(text)) return std::string(text);
    static const core::Logger logger("orvo_agent::sanitize");
    logger.warn("Prompt injection detected, content blocked");
    return std::string(injection_notice);
}

}  // namespace orvo::agent::routing
