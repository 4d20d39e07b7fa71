#pragma once
// A write whose caller has no way to pass a failure on still never drops it:
// the failure is logged once at warn with the error's text.
//
//   core::warn_if_failed(log(), "failed to mark task running", db::mark_task_running(store, id));
#include <string>
#include <string_view>

#include "core/log.h"

namespace orvo::core {

template <class Result>
void warn_if_failed(const Logger& log, std::string_view what, const Result& result) {
    if (result) return;
    if constexpr (requires { result.error().to_string(); }) {
        log.warn(what, {{"error", result.error().to_string()}});
    } else if constexpr (requires { result.error().message(); }) {
        log.warn(what, {{"error", result.error().message()}});
    } else {
        log.warn(what, {{"error", std::string(result.error())}});
    }
}

}  // namespace orvo::core
