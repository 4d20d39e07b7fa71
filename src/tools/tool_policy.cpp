#include "tools/tool_policy.h"

namespace orvo::tools {
namespace {

class ToolPolicyOriginCheck final : public OriginPolicy {
public:
    explicit ToolPolicyOriginCheck(std::shared_ptr<const ToolPolicy> policy) : policy_(std::move(policy)) {}

    bool is_origin_denied(Origin origin, std::string_view tool,
                          std::optional<std::string_view> resource) const override {
        return policy_->origin_checks_enabled && tool_denied_for_origin(*policy_, origin, tool, resource);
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
    for (Origin o : {Origin::Comm, Origin::App, Origin::Skill, Origin::Mcp}) p.origin_denied[o] = {"os:shell"};
    // Channel and app runs speak for people other than the owner: they may
    // not change the installed agents or the owner's cloud profile.
    for (Origin o : {Origin::Comm, Origin::App}) p.origin_denied[o].insert({"agent:registry", "agent:profile"});
    return p;
}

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

std::shared_ptr<const OriginPolicy> make_origin_policy(std::shared_ptr<const ToolPolicy> policy) {
    if (!policy) return nullptr;
    return std::make_shared<ToolPolicyOriginCheck>(std::move(policy));
}

}  // namespace orvo::tools
