// The gates a tool call passes before it runs: arguments that did not
// parse, the review allow-list and the approvals (MCP tool permissions,
// the operations a tool's own rules name, permission categories). Every gate judges the
// tool the call will reach, after legacy aliases and flat MCP names are
// resolved as execute_tool resolves them.
#include "agent/stages/tool_pass.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "agent/approvals/approval_grants.h"
#include "agent/approvals/approval_wait.h"
#include "agent/tool_calls/tool_call_keys.h"
#include "core/text.h"
#include "db/entity_config_queries.h"
#include "db/integration_queries.h"
#include "db/profile_queries.h"
#include "tools/aliases.h"
#include "tools/command_match.h"
#include "tools/operations.h"
#include "tools/permissions.h"
#include "tools/registry.h"

namespace orvo::agent::stages {
namespace {

using nlohmann::json;

constexpr std::string_view em_dash = "\xE2\x80\x94";

// The call as the tool it reaches sees it.
struct ResolvedCall {
    ai::ToolCall call;  // the resolved name and input
    std::shared_ptr<tools::Tool> tool;
};

ResolvedCall resolve_call(const tools::ToolRegistry* registry, const ai::ToolCall& call) {
    ResolvedCall r{call, nullptr};
    if (auto alias = tools::legacy_tool_alias(call.name)) {
        r.call.name = alias->tool;
        json input = *call.input;
        if (input.is_object()) {
            for (const auto& [key, value] : alias->members) {
                if (!input.contains(key)) input[key] = value;
            }
        }
        r.call.input = std::move(input);
    }
    if (registry) {
        if (auto found = registry->resolve_tool(r.call.name)) {
            r.call.name = found->first;
            r.tool = std::move(found->second);
        }
    }
    return r;
}

enum class Answer { Allow, Always, Decline };

Answer read_tool_answer(std::string_view text) {
    if (text == "always") return Answer::Always;
    for (std::string_view yes : {"yes", "once", "true", "approve", "approved"}) {
        if (text == yes) return Answer::Allow;
    }
    return Answer::Decline;
}

// The per-pass view of who can answer an approval.
struct Approvals {
    RunCore& st;
    ToolPass& pass;
    const RunInput& in;
    std::vector<std::string> approved_commands;

    bool can_ask() const { return in.services.pending_approvals && (!st.unattended || in.request.can_ask_owner); }

    std::string ask(const ai::ToolCall& call, std::string gate) const {
        ApprovalWaiter who{in.session_id, in.request.session_key, st.run_id, std::move(gate)};
        return wait_for_tool_approval(who, *in.services.pending_approvals, in.events, in.request.cancel_token, call);
    }

    void refuse(std::size_t i, std::string text) { pass.slots[i] = refused_outcome(pass.calls[i], std::move(text)); }

    // Asks the user about call i (`gate` names the approval's kind). "Always"
    // runs `remember`; a decline refuses the call with `declined`. True when
    // the call may go on.
    template <class Remember>
    bool ask_user(std::size_t i, std::string gate, Remember&& remember, std::string declined) {
        switch (read_tool_answer(ask(pass.calls[i], std::move(gate)))) {
            case Answer::Always:
                remember();
                return true;
            case Answer::Allow:
                return true;
            case Answer::Decline:
                refuse(i, std::move(declined));
                return false;
        }
        return false;
    }

    // allow, ask or deny for the MCP server's tool.
    std::string mcp_permission(std::string_view integration_id, std::string_view tool) const {
        if (!in.services.store) return "ask";
        auto text = db::get_mcp_tool_permissions(*in.services.store, integration_id);
        if (!text || !*text) return "ask";
        json block = json::parse(**text, nullptr, false);
        if (!block.is_object()) return "ask";
        auto valid = [](const json& v) { return v.is_string() && (v == "allow" || v == "ask" || v == "deny"); };
        if (auto tools = block.find("tools"); tools != block.end() && tools->is_object()) {
            if (auto t = tools->find(std::string(tool)); t != tools->end() && valid(*t)) return t->get<std::string>();
        }
        if (auto known = block.find("known"); known != block.end() && known->is_array()) {
            const bool listed = std::any_of(known->begin(), known->end(),
                                            [&](const json& k) { return k.is_string() && k == std::string(tool); });
            if (listed) {
                auto def = block.find("default");
                return def != block.end() && valid(*def) ? def->get<std::string>() : "ask";
            }
        }
        return "ask";
    }

    void mcp_gate(std::size_t i, const ai::ToolCall& call, const tools::McpOrigin& origin) {
        const std::string& tool = origin.second;
        std::string server = "server";
        if (auto first = call.name.find("__"); first != std::string::npos) {
            const std::size_t start = first + 2;
            const std::size_t end = call.name.find("__", start);
            std::string segment = call.name.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!segment.empty()) server = std::move(segment);
        }
        const std::string names = "the MCP tool '" + tool + "' on server '" + server + "'";
        const std::string permission = mcp_permission(origin.first, tool);
        if (permission == "allow") return;
        if (permission == "deny") {
            return refuse(i, "Blocked: " + names + " is set to Blocked in Settings \xE2\x86\x92 MCP \xE2\x86\x92 " +
                                 "Tool permissions. Tell the user this tool is blocked by that setting and stop " +
                                 std::string(em_dash) + " do not retry or work around it.");
        }
        if (in.request.full_access) return;
        if (!can_ask()) {
            return refuse(i,
                          "The MCP tool '" + tool + "' on server '" + server +
                              "' needs the user's approval (Settings \xE2\x86\x92 MCP \xE2\x86\x92 Tool permissions) "
                              "and no one is available to approve it in this run. Report this and stop.");
        }
        ask_user(
            i, std::string(mcp_approval_gate),
            [&] {
                if (in.services.store) remember_mcp_tool_grant(*in.services.store, in.session_id, origin.first, tool);
            },
            "The user declined to allow " + names + ". Tell the user it needs their approval and stop " +
                std::string(em_dash) + " do not retry or work around it.");
    }

    void remember_operation(std::string_view operation) const {
        if (!in.services.store || in.request.agent_id.empty()) return;
        tools::OperationPolicy policy =
            in.request.operation_policy.value_or(tools::OperationPolicy{{}, tools::OperationLevel::approval});
        policy.operations[tools::normalize_operation_name(operation)] = tools::OperationLevel::always;
        json ops = json::object();
        for (const auto& [name, level] : policy.operations) ops[name] = tools::operation_level_text(level);
        const json record = {{"default", tools::operation_level_text(policy.default_policy)}, {"operations", ops}};
        auto r = db::update_entity_config(*in.services.store, agent_entity_type, in.request.agent_id,
                                          json{{"operationPolicy", record.dump()}});
        if (!r) {
            log().warn("failed to persist operation Always grant",
                       {{"session_id", in.session_id}, {"op", operation}, {"error", r.error().to_string()}});
        }
    }

    // An operation the owner's policy decides; the tool gives its texts.
    void operation_gate(std::size_t i, const tools::OperationApproval& rule) {
        tools::OperationLevel level = tools::OperationLevel::approval;
        if (rule.policy_default) {
            // A run without policies still asks before a critical operation.
            const tools::OperationPolicy policy = in.request.operation_policy.value_or(tools::OperationPolicy{});
            level = tools::is_side_effect_operation(policy, rule.operation);
        } else if (in.request.operation_policy) {
            const auto& ops = in.request.operation_policy->operations;
            if (auto it = ops.find(rule.operation); it != ops.end()) level = it->second;
        }
        if (level == tools::OperationLevel::always) return;
        if (level == tools::OperationLevel::blocked) return refuse(i, rule.blocked);
        if (rule.full_access_passes && in.request.full_access) return;
        if (!rule.no_display.empty()) return refuse(i, rule.no_display);
        if (st.unattended && !in.request.can_ask_owner) {
            return refuse(i, rule.unattended.empty() ? rule.nobody : rule.unattended);
        }
        if (!in.services.pending_approvals) return refuse(i, rule.nobody);
        ask_user(i, rule.gate, [&] { remember_operation(rule.operation); }, rule.declined);
    }

    void capability_gate(std::size_t i, const ai::ToolCall& call, const tools::CallRules& rules) {
        auto category = tools::resource_permission_category(call.name, *call.input);
        if (!category) return;
        const bool switched_off = in.request.permissions && in.request.permissions->contains(*category) &&
                                  !in.request.permissions->at(*category);
        if (!switched_off || in.request.full_access) {
            pass.granted.insert(*category);
            return;
        }
        const auto command = rules.shell_command(*call.input);
        std::string cwd;  // where the command's relative paths point
        if (auto it = call.input->find("cwd"); call.input->is_object() && it != call.input->end() && it->is_string())
            cwd = it->get<std::string>();
        if (command && tools::is_command_approved(approved_commands, *command, cwd)) {
            pass.granted.insert(*category);
            return;
        }
        const std::string title = tools::permission_category_title(*category);
        if (!can_ask()) {
            return refuse(i, "This action needs the \"" + title +
                                 "\" capability, which is switched off for this AI employee; it needs the user's "
                                 "approval and no one is available to approve it in this run. Report this and stop.");
        }
        const bool allowed = ask_user(
            i, *category,
            [&] {
                if (!in.services.store) return;
                if (command) {
                    auto pattern = tools::command_approval_prefix(*command);
                    if (pattern && std::find(approved_commands.begin(), approved_commands.end(), pattern->pattern) ==
                                       approved_commands.end()) {
                        approved_commands.push_back(pattern->pattern);
                        remember_approved_command(*in.services.store, in.session_id, *command);
                    }
                } else {
                    std::optional<GrantEntity> entity;
                    if (!in.request.agent_id.empty()) {
                        entity = GrantEntity{std::string(agent_entity_type), in.request.agent_id};
                    }
                    remember_capability_grant(*in.services.store, in.session_id, *category, entity);
                }
            },
            "The user declined to allow this action (the \"" + title +
                "\" capability is off). Tell the user it needs their approval and stop " + std::string(em_dash) +
                " do not retry or work around it.");
        if (allowed) pass.granted.insert(*category);
    }
};

}  // namespace

void refuse_unreadable_arguments(ToolPass& pass) {
    for (std::size_t i = 0; i < pass.calls.size(); ++i) {
        if (pass.slots[i] || !pass.calls[i].invalid_input) continue;
        pass.slots[i] = refused_outcome(pass.calls[i], invalid_arguments_text(pass.calls[i]));
    }
}

void apply_review_allow_list(ToolPass& pass, const RunInput& in) {
    if (!in.review_allowed_tools) return;
    for (std::size_t i = 0; i < pass.calls.size(); ++i) {
        if (pass.slots[i] || in.review_allowed_tools->contains(pass.calls[i].name)) continue;
        pass.slots[i] = refused_outcome(
            pass.calls[i], "Background review denied non-whitelisted tool: " + pass.calls[i].name +
                               ". Only the skill tool is available in this review pass " + std::string(em_dash) +
                               " save the learning with it or reply 'Nothing to save.'");
    }
}

void apply_approvals(RunCore& st, ToolPass& pass, const RunInput& in) {
    pass.granted.clear();
    Approvals a{st, pass, in, {}};
    if (in.services.store) {
        if (auto cmds = db::get_approved_commands(*in.services.store)) a.approved_commands = std::move(*cmds);
    }
    const tools::ToolRegistry* registry = in.services.tool_registry.get();
    for (std::size_t i = 0; i < pass.calls.size(); ++i) {
        if (pass.slots[i]) continue;
        ResolvedCall r = resolve_call(registry, pass.calls[i]);
        if (r.tool) {
            if (auto origin = r.tool->mcp_origin()) {
                a.mcp_gate(i, pass.calls[i], *origin);
                continue;
            }
        }
        const tools::CallRules& rules = r.tool ? r.tool->call_rules() : tools::no_call_rules();
        const tools::ApprovalRule rule = rules.approval(pass.context, *r.call.input);
        if (rule.operation) a.operation_gate(i, *rule.operation);
        if (rule.capability && !pass.slots[i]) a.capability_gate(i, r.call, rules);
    }
}

}  // namespace orvo::agent::stages
