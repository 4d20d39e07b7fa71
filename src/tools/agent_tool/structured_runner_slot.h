#pragma once
// Where the `agent` tool finds the structured runner once start-up has
// built it.
#include "tools/agent_tool/handle_slot.h"
#include "tools/structured_runner.h"

namespace orvo::tools {

class StructuredRunnerSlot : public HandleSlot<StructuredRunner> {};

}  // namespace orvo::tools
