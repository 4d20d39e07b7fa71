#pragma once
// One labelled part of an advisor's free-form answer ("**Risks**: ..."),
// tolerating the usual variations of Markdown labels.
#include <string>
#include <string_view>

namespace orvo::agent::routing {

// The text after the first of "**{label}**:", "**{label}**" and "{label}:"
// (found regardless of letter case) that yields a non-empty part, up to the
// next line starting with "**", else with "## ", else the end; trimmed, in
// the answer's own letter case. "" when no label yields a part.
std::string extract_section(std::string_view answer, std::string_view label);

}  // namespace orvo::agent::routing
