/*
 * Decides which tools and which write paths a run may use, judged by where the run comes from. A
 * ToolPolicy holds the tables; two free functions read them, one for tool and resource, one for
 * paths. The adapter class puts both behind the policy interfaces and adds the
 * origin_checks_enabled switch, which the free functions do not look at themselves.
 */
#include "tools/tool_policy.h"

#include <fmt/format.h>

#include "core/utf8.h"
#include "tools/os/standing_places.h"
#include "tools/write_rules.h"

namespace orvo::tools {
namespace {

class ToolPolicyOriginCheck final : public OriginPolicy, public WritePolicy {
public:
    // `policy` must not be null, since both checks dereference it; make_origin_policy turns null
    // away beforehand.
    explicit ToolPolicyOriginCheck(std::shared_ptr<const ToolPolicy> policy) : policy_(std::move(policy)) {}

    bool is_origin_denied(Origin origin, std::string_view tool,
                          std::optional<std::string_view> resource) const override {
        return policy_->origin_checks_enabled && tool_denied_for_origin(*policy_, origin, tool, resource);
    }

    std::optional<std::string> write_refusal(const ToolContext& ctx, std::string_view tool,
                                             std::string_view path) const override {
        if (!policy_->origin_checks_enabled) return std::nullopt;
        return write_refused_for_origin(*policy_, ctx, tool, path);
    }

private:
    std::shared_ptr<const ToolPolicy> policy_;
};

}  // namespace

ToolPolicy default_tool_policy() {
    ToolPolicy p;
    p.safe_commands = {"ls",       "pwd",        "cat",        "head",     "tail",           "grep",
                       "find",     "which",      "type",       "jq",       "cut",            "sort",
                       "uniq",     "wc",         "echo",       "date",     "env",            "printenv",
                       "git status", "git log",  "git diff",   "git branch", "git show",     "go version",
                       "node --version", "python --version"};
    // This assigns whole sets, so it has to come before the inserts below, which would otherwise
    // be lost. In the end Mcp is denied only the shell, Skill also the desktop group, and Comm and
    // App both groups. User, System and Workflow have no entry and are denied nothing here.
    for (Origin o : {Origin::Comm, Origin::App, Origin::Skill, Origin::Mcp}) p.origin_denied[o] = {"os:shell"};
    // Channel and app runs speak for people other than the owner: they may
    // not change the installed agents or the owner's cloud profile.
    for (Origin o : {Origin::Comm, Origin::App}) p.origin_denied[o].insert({"agent:registry", "agent:profile"});
    // Nor drive the owner's desktop, browser profile or keyring, and they
    // write only in their conversation's work folder.
    p.confined_writes = {Origin::Comm, Origin::App, Origin::Skill};
    // Runs over confined_writes, so an origin added to that set above also gets these denials.
    for (Origin o : p.confined_writes) {
        p.origin_denied[o].insert({"os:input", "os:window", "os:clipboard", "os:capture", "os:ui", "os:menu",
                                   "os:dialog", "os:space", "os:shortcut", "os:app", "os:dock", "os:settings",
                                   "os:keychain", "web:browser", "web:devtools"});
    }
    return p;
}

// Returns the refusal text, or nullopt when the write may go ahead. Origins outside
// confined_writes pass at once. For the others a path must lie in the conversation's work folder;
// when the session key yields no folder, every path is refused and the text offers no alternative.
std::optional<std::string> write_refused_for_origin(const ToolPolicy& policy, const ToolContext& ctx,
                                                    std::string_view tool, std::string_view path) {
    if (!policy.confined_writes.contains(ctx.origin)) return std::nullopt;
    const auto folder = os::conversation_work_folder(ctx.session_key);
    // Begins with a space because it is appended straight after the full stop of either message.
    const std::string where = folder ? fmt::format(" Save files for this conversation under {}/ instead.",
                                                   core::to_utf8_lossy(folder->string()))
                                     : std::string();
    // Tested before the folder, so a path with such a reason is refused even when it lies inside
    // the work folder.
    if (auto reason = os::standing_place_reason(path)) {
        return fmt::format("Tool '{}' may not write {} from {} origin: it is {}.{}", tool, path,
                           origin_name(ctx.origin), *reason, where);
    }
    if (folder && os::path_inside_folder(path, *folder)) return std::nullopt;
    return fmt::format("Tool '{}' may not write {} from {} origin: only this conversation's work folder may be "
                       "written.{}",
                       tool, path, origin_name(ctx.origin), where);
}

// An entry with the bare tool name denies every resource of that tool; otherwise tool and resource
// are joined and looked up exactly. With the default policy, "os" with "shell" from Mcp finds
// "os:shell" and is denied, while "os" with "input" is not. A call without a resource can match
// only a bare name.
bool tool_denied_for_origin(const ToolPolicy& policy, Origin origin, std::string_view tool,
                            std::optional<std::string_view> resource) {
    auto it = policy.origin_denied.find(origin);
    if (it == policy.origin_denied.end()) return false;
    if (it->second.contains(tool)) return true;
    if (!resource) return false;
    std::string key(tool);
    key += ':';
    key += *resource;
    return it->second.contains(key);
}

// A null policy gives a null result, so the caller has to handle having no policy object.
std::shared_ptr<const OriginPolicy> make_origin_policy(std::shared_ptr<const ToolPolicy> policy) {
    if (!policy) return nullptr;
    return std::make_shared<ToolPolicyOriginCheck>(std::move(policy));
}

}  // namespace orvo::tools
