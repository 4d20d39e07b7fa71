#pragma once
// The running program's install services, filled once start-up has built
// everything an install reaches (agents, connections, the account link);
// empty until then. The tools' install actions read them through it, and
// the `agent` tool's installer is the tools' front end over it.
//
//   slot->set(std::make_shared<const tools::InstallServices>(services));
//   auto installer = tools::make_code_installer(slot);
#include <memory>
#include <vector>

#include "tools/agent_tool/code_installer.h"
#include "tools/agent_tool/handle_slot.h"
#include "tools/install/code_installer.h"
#include "tools/install/dep_cascade.h"

namespace orvo::tools {

class InstallServicesSlot : public HandleSlot<const InstallServices> {};

// A code as a tool was given it, installed with the slot's services (the
// tools' front end: "Failed to install {label}: {error}"); "install requires
// the running app (no installer configured)." while the slot is empty.
std::shared_ptr<CodeInstaller> make_code_installer(std::shared_ptr<const InstallServicesSlot> slot);

// The dependency cascade of an item installed over HTTP, with the slot's
// services and to its end (start_dependency_cascade with a fresh visited
// set). While the slot is empty every reference is unresolvable with the
// reason "installs are not available yet".
CascadeResult cascade_with_slot(const InstallServicesSlot* slot, const std::vector<DepRef>& refs);

}  // namespace orvo::tools
