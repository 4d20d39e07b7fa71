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
    // "checking the workspace", "Checked the workspace".
    std::optional<ActivityPhrases> fixed_phrases() const override;
    // A call on the keyring.
    bool reveals_secrets(const nlohmann::json& input) const override;
    // "system", "shell" and "file": the tools this one took over.
    std::vector<std::string_view> former_names() const override;
    // Files ("file") 1, the rest 2.
    int compaction_rank(const StoredCall& call) const override;
    // Mail, calendar, contacts and reminders, and a file read, grep, glob
    // or search; never a call stored as "shell" or "file".
    bool rereadable(const StoredCall& call) const override;
    // Calls stored as "system": "[system:file:{action}] {path} (N lines)" and
    // "[system:shell] {command} (N lines)".
    std::optional<std::string> compaction_marker(const StoredCall& call, std::string_view content,
                                                 std::size_t line_count) const override;
};

const CallRules& os_call_rules();

}  // namespace orvo::tools::os
