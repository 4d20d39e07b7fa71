#pragma once
// The `os` tool's rules for the run loop: the file a call reads (a file
// read, or a simple viewing command on the shell) and the command a shell
// call runs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/call_rules.h"
#include "tools/write_rules.h"

namespace orvo::tools::os {

// The file a simple viewing command (cat, bat, head, tail, less, more, nl,
// jq; no pipe, redirection or "&&") reads: its last argument that is not an
// option, a single-quoted word or ".", without surrounding quotes.
std::optional<std::string> shell_read_target(std::string_view command);

class OsCallRules final : public CallRules, public WriteRules {
public:
    // The path of a file read, or the target of a simple viewing command on
    // the shell.
    std::optional<std::string> read_path(const nlohmann::json& input) const override;
    // The command of a call on the shell resource or with action "exec";
    // for a session write on the shell resource, the data it writes.
    std::optional<std::string> shell_command(const nlohmann::json& input) const override;
    // The file a write or edit of the file resource changes, and the one a
    // convert makes.
    std::vector<std::string> written_paths(const nlohmann::json& input) const override;
    // The path of a write, edit, delete, move or copy of the file resource,
    // and a move's or copy's target ("destination", else "to"); nothing for
    // a move or copy without a target.
    std::vector<std::string> changed_paths(const nlohmann::json& input) const override;
    // A call on the desktop's apps, settings, media player or keyring that
    // changes or reveals something (os_requires_approval) asks the owner,
    // per resource and action, unless the run has full access or the owner
    // said "always" for it.
    ApprovalRule approval(const ToolContext& ctx, const nlohmann::json& input) const override;
};

const CallRules& os_call_rules();

}  // namespace orvo::tools::os
