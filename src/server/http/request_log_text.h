#pragma once
// How a request's target appears in log lines.
#include <string>
#include <string_view>

namespace orvo::server {

// Written in place of every query value in the log.
inline constexpr std::string_view kRedactedValue = "[redacted]";

// The request target as every request log line shows it: the path as sent,
// then, when there is a query, each parameter's name with its value
// replaced by "[redacted]" ("/cb?code=[redacted]&state=[redacted]"). Query
// values carry sign-in codes, states, tokens and keys. An empty value stays
// empty; a parameter without "=" is redacted whole, being all value.
std::string loggable_target(std::string_view target);

}  // namespace orvo::server
