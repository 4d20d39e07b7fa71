#pragma once
// The install-code handling as the `agent` tool sees it: one operation that
// takes the code as the model wrote it and answers with a text that tells
// success and failure alike. The application puts its installer in the
// slot once it exists; until then installs are refused.
#include <string>
#include <string_view>

#include "tools/agent_tool/handle_slot.h"

namespace orvo::tools {

class CodeInstaller {
public:
    virtual ~CodeInstaller() = default;
    virtual std::string install(std::string_view code) = 0;
};

using CodeInstallerSlot = HandleSlot<CodeInstaller>;

}  // namespace orvo::tools
