#pragma once
// A tool's own rules for the run that calls it: the keys the run derives
// from a call, the approval a call needs besides its permission category,
// and what a finished call means to the run. The run loop asks the tool it
// calls for these and never names a tool; the base class has no rules.
//
// Every rule only reads the call (and, for approvals, the run's context):
// cheap, free of side effects, callable from any thread.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools {

struct ToolContext;

// An operation that the owner's operation policy decides, with the texts
// of the refusals the approval gate gives.
struct OperationApproval {
    std::string operation;  // the key in the operation policy
    std::string gate;       // the approval's kind, as the approval request names it
    // True: an operation the policy does not list takes the policy's default,
    // and a run without a policy still asks before a critical operation.
    // False: only a level the policy lists decides; anything else asks.
    bool policy_default = true;
    // True: a run with full access does not ask (a block still holds).
    bool full_access_passes = false;
    std::string blocked;     // the policy blocks it
    std::string no_display;  // set: the call lacks the sentence the approval prompt shows
    std::string unattended;  // set: an unattended run that may not ask the owner ("": `nobody`)
    std::string nobody;      // no one can answer in this run
    std::string declined;    // the user declined
};

// "{named} is turned OFF (Blocked) for this AI employee in its Controls. …":
// the `blocked` text every operation shares.
std::string operation_blocked_text(const std::string& named);

// What the approval gate asks of a call.
struct ApprovalRule {
    std::optional<OperationApproval> operation;
    bool capability = true;  // the permission-category gate follows
};

// How a call reads in the chat.
struct ActivityPhrases {
    std::string present;  // while it runs: "searching the web"
    std::string past;     // once it finished: "Searched the web"
};

// A call as stored history keeps it, for the compaction of its result: the
// name it was stored under and the text members of its input (empty or
// absent when missing).
struct StoredCall {
    std::string name;
    std::string resource;
    std::string action;
    std::optional<std::string> url;
    std::optional<std::string> command;
    std::optional<std::string> path;
};

// What a finished call (or a refused one) means to the run.
struct CallEffects {
    bool skills_changed = false;  // the session's skill review starts counting anew
    bool memory_stored = false;   // the run extracts no memories after it ends
};

class CallRules {
public:
    virtual ~CallRules() = default;

    // The file the call reads, when that is all it does (repeated reads get a
    // note, failed reads are counted by path).
    virtual std::optional<std::string> read_path(const nlohmann::json& input) const;
    // The shell command the call runs, asked about and remembered as a
    // command rather than as the whole capability.
    virtual std::optional<std::string> shell_command(const nlohmann::json& input) const;
    // The key the call's documentation result is cached under for the
    // run's reference documentation.
    virtual std::optional<std::string> reference_key(const nlohmann::json& input) const;
    // The paths a file change touches (for a move or copy, its target too):
    // such calls of one answer may run side by side while their paths do not
    // overlap. Empty for any other call.
    virtual std::vector<std::string> changed_paths(const nlohmann::json& input) const;
    // The approvals the call passes before it runs.
    virtual ApprovalRule approval(const ToolContext& ctx, const nlohmann::json& input) const;
    // Called once per call of a pass with the text the model reads.
    virtual CallEffects after_result(const nlohmann::json& input, std::string_view content, bool is_error) const;

    // The call's own phrases in the chat, ahead of those of any call that
    // names a resource and an action.
    virtual std::optional<ActivityPhrases> activity_phrases(const nlohmann::json& input) const;
    // The tool's phrases for a call that names no resource and action; the
    // past one also stands for a call whose input is not known.
    virtual std::optional<ActivityPhrases> fixed_phrases() const;
    // True: the call's input and result may hold a secret; the summaries of
    // a batch of calls withhold both.
    virtual bool reveals_secrets(const nlohmann::json& input) const;

    // Names the tool's calls were stored under before it took its own;
    // the stored history still carries them.
    virtual std::vector<std::string_view> former_names() const;
    // When older stored results are compacted, the lower ranks go first
    // (the base class: 3, after web pages, files and commands).
    virtual int compaction_rank(const StoredCall& call) const;
    // True: the stored result can be read again, so compaction keeps its
    // head instead of clearing it.
    virtual bool rereadable(const StoredCall& call) const;
    // The one-line marker an older stored result becomes; none: the
    // generic "[name:resource] N lines".
    virtual std::optional<std::string> compaction_marker(const StoredCall& call, std::string_view content,
                                                         std::size_t line_count) const;
};

// The rules of a tool that has none of its own.
const CallRules& no_call_rules();

// A stored url or command as a marker shows it: at most 60 bytes, a longer
// one cut to its first 57 and "..."; "?" when there is none.
std::string stored_text_head(const std::optional<std::string>& value);

// The member `name` of an object input, when it is a JSON string.
std::optional<std::string> input_text(const nlohmann::json& input, const char* name);
// The input's "action" when it is one of `actions`.
std::optional<std::string> input_action_among(const nlohmann::json& input,
                                              std::initializer_list<std::string_view> actions);

}  // namespace orvo::tools
