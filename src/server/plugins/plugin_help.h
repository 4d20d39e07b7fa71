#pragma once
// A plugin's help documents (the Markdown files of the "help" folder beside
// its executable) and the setup-assistant session seeded from them once:
// a system message holding the plugin's quick-setup text and documents as
// its reference material, and a greeting.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "types/error.h"

namespace orvo::agent {
class SessionManager;
}
namespace orvo::qapp {
class PluginStore;
}

namespace orvo::server {

struct PluginHelpDoc {
    std::string name;  // the file name without ".md"
    std::string content;
};

// Sorted by name (byte order); empty when the plugin, its executable or the
// folder is missing. Only top-level "*.md" files (exactly lower case) that
// read as UTF-8 are listed.
std::vector<PluginHelpDoc> list_plugin_help_docs(const qapp::PluginStore& plugins, std::string_view slug);

// The system message of the assistant session: the instructions, then the
// quick-setup text and the documents inside one block marked as the
// plugin's reference material, to be read as data.
std::string help_system_prompt(std::string_view display_name, const std::string* quick_setup,
                               const std::vector<PluginHelpDoc>& docs);

// The session key "agent:{agent}:help:{slug}" ("help:{slug}" for an empty
// agent id), its session created and, when it holds no message yet, seeded.
// Two first calls for one key seed it once.
types::Result<std::string> start_plugin_help_chat(const qapp::PluginStore& plugins, agent::SessionManager& sessions,
                                                  std::string_view slug, const std::string& agent_id);

}  // namespace orvo::server
