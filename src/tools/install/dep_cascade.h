#pragma once
// Installing what a freshly installed artifact depends on, depth first,
// with "dep_*" events for the clients. Skills named by a code or a scoped
// name are installed from the marketplace; plugin and agent dependencies
// run code or act for the user, so they wait for the user's approval and
// are counted pending; simple names are built-in or local and are left.
//
//   std::set<std::string> seen;
//   auto counts = tools::start_dependency_cascade(services, refs, seen);
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/install/code_installer.h"
#include "tools/install/dep_ref.h"

namespace orvo::tools {

struct Skill;

struct CascadeCounts {
    std::size_t installed = 0;
    std::size_t pending = 0;
    std::size_t failed = 0;
};

// A skill's front matter as references: its dependencies (skills), then
// its plugins that are not optional.
std::vector<DepRef> skill_dependency_refs(const Skill& skill);

// "dep_cascade_start" {"total"}, then each reference not yet in `seen`;
// every run, nested ones included, ends with "dep_cascade_complete".
CascadeCounts start_dependency_cascade(const InstallServices& services, const std::vector<DepRef>& refs,
                                       std::set<std::string>& seen);

}  // namespace orvo::tools
