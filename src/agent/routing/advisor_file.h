#pragma once
// ADVISOR.md: one advisor written as YAML front matter (name, role and
// description required; priority, enabled, memory_access and
// timeout_seconds with their defaults) and a body that is its persona.
//
//   ---
//   name: skeptic
//   role: critic
//   description: Challenges assumptions
//   priority: 10
//   ---
//   You question every assumption before the plan is committed.
#include <expected>
#include <string>
#include <string_view>

#include "agent/routing/advisors.h"

namespace orvo::agent::routing {

// The advisor a file's text defines (no file_path), or the error text: the
// splitter's own, "YAML parse error: ..." for the front matter, "advisor
// name is required" or "advisor role is required" for an empty one.
std::expected<Advisor, std::string> parse_advisor(std::string_view text);

// Whether a file name is "ADVISOR.md" in any ASCII letter case.
bool is_advisor_file_name(std::string_view name);

}  // namespace orvo::agent::routing
