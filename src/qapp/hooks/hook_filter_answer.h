#pragma once
// What a filter hook's process printed, read as its answer: an object with
// "handled" (only the literal true counts) and "payload" (any JSON value,
// handed on as compact text with its object members in name order). Output
// that is not one JSON object, or has no "payload", is handed on unchanged.
#include <string>

#include "qapp/hooks/hook_registry.h"

namespace orvo::qapp {

FilterOutcome read_filter_answer(std::string output);

}  // namespace orvo::qapp
