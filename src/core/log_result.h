#pragma once
// A write whose caller has no way to pass a failure on still never drops it:
// the failure is logged once at warn with the error's text.
//
//   core::warn_if_failed(log(), "failed to mark task running", db::mark_task_running(store, id));
#include <string_view>

#include "core/log.h"

namespace orvo::core {

template <class Result>
void warn_if_failed(const Logger& log, std::string_view what, const Result& result) {
    if (!result) log.warn(what, {{"error", result.error().to_string()}});
}

}  // namespace orvo::core
