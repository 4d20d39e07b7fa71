#pragma once
// The dependencies an artifact's definition text names, whatever shape it
// uses: an agent definition's required plugins and marketplace skills, a
// "dependencies" object of agents, skills, plugins and workflows, a
// "requires" object's plugins and a top-level list of skills. One list
// comes out, each dependency once (by kind and bare name, the first
// mention keeping its reference text and place).
//
//   auto refs = tools::extract_deps(row.frontmatter);
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/install/deps_ref.h"

namespace orvo::qapp::agent {
struct AgentConfig;
}

namespace orvo::tools {

// Appends `reference` to `refs`, or fills the missing name and slug of the
// entry already there with the same kind and bare name. An empty reference
// is dropped; without a slug the bare name becomes one, except for an
// install code.
void push_dep_ref(std::vector<DepRef>& refs, DepType type, std::string_view reference,
                  std::optional<std::string> name, std::optional<std::string> slug);

// Required plugins (all), then the top-level skills and each binding's
// activity skills that the marketplace can resolve; bindings in name order.
// Not merged; no names or slugs.
std::vector<DepRef> agent_config_dep_refs(const qapp::agent::AgentConfig& config);

// Never fails: a text that is neither a definition nor a JSON object gives
// an empty list; members and elements of the wrong type are skipped.
std::vector<DepRef> extract_deps(std::string_view text);

}  // namespace orvo::tools
