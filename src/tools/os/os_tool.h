#pragma once
// The `os` tool: one flat input whose action (and optional resource) picks
// the local operation. Mail answers that it is not available yet.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tools/os/mail_resource.h"
#include "tools/os/os_classifiers.h"
#include "tools/os/pim_helper.h"
#include "tools/os/render_document.h"
#include "tools/os/search_resource.h"
#include "tools/os/settings_resource.h"
#include "tools/tool.h"

namespace orvo::platform {
class Keyring;
}

namespace orvo::db {
class Store;
}

namespace orvo::tools::desktop {
struct DesktopTool;
}

namespace orvo::tools::os {

class ReadTracker;
class ShellTool;

std::string os_tool_description();
nlohmann::json os_input_schema();


// The desktop services the system resources reach.
struct OsDesktop {
    std::shared_ptr<platform::Keyring> keyring;  // the keychain resource's store
    SettingsPlaces settings;                     // where the settings resource reads the machine
    FileIndex file_index;                        // the search resource's index
    DocumentRenderers renderers;                 // the convert action's engines
    std::shared_ptr<desktop::DesktopTool> automation;  // the desktop resources' state; none: the process-wide one
    PimOpener pim;                               // calendars, contacts and reminders; none: not available
    MailAccounts mail_accounts;                  // the mail resource's accounts
};

// This machine's own services.
const OsDesktop& system_desktop();

// The dispatcher, with the tracker the file resource keeps its reads in,
// the shell side's state (its background sessions) and the desktop's
// services; `store` keeps the calendar's preferences (none: not kept).
ToolResult execute_os(ReadTracker& tracker, ShellTool& shell, const ToolContext& ctx, nlohmann::json input,
                      const OsDesktop& desktop = system_desktop(), const db::Store* store = nullptr);

std::shared_ptr<Tool> make_os_tool(OsDesktop desktop = system_desktop(), std::shared_ptr<db::Store> store = nullptr);

}  // namespace orvo::tools::os
