#pragma once
// Dependency references: the texts a skill, workflow or agent names its
// dependencies by ("@acme/skills/web-search", "web-search", an install
// code), their bare names and whether the marketplace can resolve them.
#include <string_view>

namespace orvo::qapp {

// A reference not starting with "@" as it is; for "@...": cut at the
// first "@" after the leading one, then what follows the last "/"
// ("@acme/skills/web-search@2" -> "web-search", "@acme" -> "@acme").
std::string_view dep_bare_name(std::string_view ref);

// A scoped name ("@...") or a SKIL-, WORK-, AGNT- or PLUG- code (case as
// written); APPS-, COLL- and CONN- do not count.
bool is_marketplace_ref(std::string_view ref);

}  // namespace orvo::qapp
