#include "tools/registry.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "tools/aliases.h"
#include "tools/permissions.h"
#include "tools/write_rules.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_tools::registry");
    return l;
}

std::string first_line(std::string_view text) {
    auto nl = text.find('\n');
    if (nl == std::string_view::npos) return std::string(text);
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

ToolDefinition make_definition(const Tool& tool) {
    return ToolDefinition{std::string(tool.name()), tool.description(), tool.input_schema()};
}

}  // namespace

// ---- guards with nothing to refuse ----

std::optional<std::string> ToolSafeguard::check_tool_safeguards(std::string_view, const json&) const {
    return std::nullopt;
}

std::optional<std::string> ToolSafeguard::check_path_scope(std::string_view, const json&,
                                                           const std::vector<std::string>&) const {
    return std::nullopt;
}

bool OriginPolicy::is_origin_denied(Origin, std::string_view, std::optional<std::string_view>) const { return false; }

// ---- resource permit ----

void ResourcePermit::Guard::release() {
    if (!p_) return;
    {
        std::lock_guard lk(p_->mu_);
        p_->held_ = false;
    }
    p_->cv_.notify_all();
    p_ = nullptr;
}

std::optional<ResourcePermit::Guard> ResourcePermit::acquire(const core::CancellationToken& cancel) {
    std::unique_lock lk(mu_);
    if (!held_ && queue_.empty()) {
        held_ = true;
        return Guard(this);
    }
    const std::uint64_t ticket = next_ticket_++;
    auto pos = queue_.insert(queue_.end(), ticket);
    lk.unlock();
    auto reg = cancel.on_cancel([this] {
        std::lock_guard g(mu_);
        cv_.notify_all();
    });
    lk.lock();
    cv_.wait(lk, [&] { return (!held_ && queue_.front() == ticket) || cancel.is_cancelled(); });
    if (!held_ && queue_.front() == ticket) {
        queue_.erase(pos);
        held_ = true;
        lk.unlock();
        cv_.notify_all();
        return Guard(this);
    }
    queue_.erase(pos);
    lk.unlock();
    cv_.notify_all();  // the next waiter may be at the front now
    return std::nullopt;
}

bool ResourcePermit::held() const {
    std::lock_guard lk(mu_);
    return held_;
}

std::size_t ResourcePermit::waiting() const {
    std::lock_guard lk(mu_);
    return queue_.size();
}

// ---- registry ----

ToolRegistry::ToolRegistry(std::shared_ptr<const OriginPolicy> policy) {
    policy_.set(policy ? std::move(policy) : std::make_shared<const OriginPolicy>());
    safeguard_.set(std::make_shared<const ToolSafeguard>());
}

std::shared_ptr<ToolRegistry> ToolRegistry::create(std::shared_ptr<const OriginPolicy> policy) {
    return std::shared_ptr<ToolRegistry>(new ToolRegistry(std::move(policy)));
}

void ToolRegistry::set_origin_policy(std::shared_ptr<const OriginPolicy> policy) {
    policy_.set(policy ? std::move(policy) : std::make_shared<const OriginPolicy>());
}

void ToolRegistry::set_safeguard(std::shared_ptr<const ToolSafeguard> safeguard) {
    safeguard_.set(safeguard ? std::move(safeguard) : std::make_shared<const ToolSafeguard>());
}

void ToolRegistry::register_tool(std::shared_ptr<Tool> tool) {
    if (!tool) return;
    // Read before any lock, so a slow description holds no one up.
    ToolDefinition def = make_definition(*tool);
    const std::string name = def.name;
    std::shared_ptr<Tool> replaced;
    {
        auto tools = tools_.write();
        auto it = tools->find(name);
        if (it != tools->end()) {
            log().warn("tool already registered, overwriting", {{"tool", name}});
            replaced = std::exchange(it->second, std::move(tool));
        } else {
            tools->emplace(name, std::move(tool));
        }
    }
    replaced.reset();  // outside the lock
    {
        auto defs = definitions_.write();
        (*defs)[name] = std::move(def);
    }
    log().debug("registered tool", {{"tool", name}});
}

void ToolRegistry::register_deferred(std::shared_ptr<Tool> tool) {
    if (!tool) return;
    const std::string name(tool->name());
    {
        auto deferred = deferred_.write();
        deferred->insert(name);
    }
    register_tool(std::move(tool));
    log().debug("registered as deferred", {{"tool", name}});
}

void ToolRegistry::unregister(std::string_view name) {
    std::shared_ptr<Tool> removed;
    {
        auto tools = tools_.write();
        if (auto it = tools->find(name); it != tools->end()) {
            removed = std::move(it->second);
            tools->erase(it);
        }
    }
    removed.reset();
    {
        auto deferred = deferred_.write();
        if (auto it = deferred->find(name); it != deferred->end()) deferred->erase(it);
    }
    {
        auto defs = definitions_.write();
        if (auto it = defs->find(name); it != defs->end()) defs->erase(it);
    }
    log().debug("unregistered tool", {{"tool", name}});
}

void ToolRegistry::register_agent_tool(std::string_view agent_id, std::shared_ptr<Tool> tool) {
    if (!tool) return;
    const std::string name(tool->name());
    std::weak_ptr<Tool> owned = tool;
    register_tool(std::move(tool));
    auto sidecar = agent_sidecar_tools_.write();
    auto it = sidecar->find(agent_id);
    if (it == sidecar->end()) it = sidecar->emplace(std::string(agent_id), std::map<std::string, std::weak_ptr<Tool>>{}).first;
    it->second.insert_or_assign(name, std::move(owned));
}

void ToolRegistry::unregister_agent_tools(std::string_view agent_id) {
    std::map<std::string, std::weak_ptr<Tool>> owned;
    {
        auto sidecar = agent_sidecar_tools_.write();
        auto it = sidecar->find(agent_id);
        if (it == sidecar->end()) return;
        owned = std::move(it->second);
        sidecar->erase(it);
    }
    if (owned.empty()) return;
    // Only the names whose tool is still the one this agent registered.
    std::set<std::string> names;
    std::vector<std::shared_ptr<Tool>> removed;
    {
        auto tools = tools_.write();
        for (const auto& [n, tool] : owned) {
            auto it = tools->find(n);
            if (it == tools->end() || it->second != tool.lock()) continue;
            names.insert(n);
            removed.push_back(std::move(it->second));
            tools->erase(it);
        }
    }
    removed.clear();
    {
        auto defs = definitions_.write();
        for (const auto& n : names) {
            if (auto it = defs->find(n); it != defs->end()) defs->erase(it);
        }
    }
    log().debug("unregistered agent sidecar tools",
                {{"agent", agent_id}, {"tools", join(std::vector<std::string>(names.begin(), names.end()))}});
}

void ToolRegistry::refresh_definition(std::string_view name) {
    auto tool = find_tool(name);
    if (!tool) return;
    ToolDefinition def{std::string(name), tool->description(), tool->input_schema()};
    {
        auto defs = definitions_.write();
        (*defs)[std::string(name)] = std::move(def);
    }
    log().debug("refreshed cached tool definition", {{"tool", name}});
}

std::vector<std::string> ToolRegistry::tool_names() const {
    auto tools = tools_.read();
    std::vector<std::string> names;
    names.reserve(tools->size());
    for (const auto& [name, _] : *tools) names.push_back(name);
    return names;
}

std::optional<ToolDefinition> ToolRegistry::definition(std::string_view name) const {
    auto defs = definitions_.read();
    auto it = defs->find(name);
    if (it == defs->end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> ToolRegistry::definition_description(std::string_view name) const {
    auto defs = definitions_.read();
    auto it = defs->find(name);
    if (it == defs->end()) return std::nullopt;
    return it->second.description;
}

std::vector<ToolDefinition> ToolRegistry::list_tool_definitions() const {
    auto defs = definitions_.read();
    std::vector<ToolDefinition> out;
    out.reserve(defs->size());
    for (const auto& [_, def] : *defs) out.push_back(def);
    return out;
}

std::set<std::string> ToolRegistry::deferred_names() const {
    auto deferred = deferred_.read();
    return std::set<std::string>(deferred->begin(), deferred->end());
}

std::vector<ToolDefinition> ToolRegistry::turn_definitions(const std::set<std::string>& active) const {
    auto deferred = deferred_.read();
    auto defs = definitions_.read();
    std::vector<ToolDefinition> out;
    for (const auto& [name, def] : *defs) {
        const bool is_deferred = deferred->find(name) != deferred->end();
        if (!is_deferred || active.contains(name)) out.push_back(def);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> ToolRegistry::deferred_summaries(
    const std::set<std::string>& loaded) const {
    auto deferred = deferred_.read();
    auto defs = definitions_.read();
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& name : *deferred) {
        if (loaded.contains(name)) continue;
        auto it = defs->find(name);
        if (it == defs->end()) continue;
        out.emplace_back(name, first_line(it->second.description));
    }
    return out;
}

std::set<std::string> ToolRegistry::agent_tool_names(std::string_view agent_id) const {
    auto sidecar = agent_sidecar_tools_.read();
    auto it = sidecar->find(agent_id);
    if (it == sidecar->end()) return {};
    std::set<std::string> names;
    for (const auto& [name, tool] : it->second) names.insert(name);
    return names;
}

std::shared_ptr<Tool> ToolRegistry::find_tool(std::string_view name) const {
    auto tools = tools_.read();
    auto it = tools->find(name);
    return it == tools->end() ? nullptr : it->second;
}

std::shared_ptr<Tool> ToolRegistry::lookup_flat(std::string_view name, std::string* found_as) const {
    const std::string part = mcp_flat_name_tool(name);
    if (part == name) return nullptr;
    auto tool = find_tool(part);
    // Only an MCP proxy is reachable by a flat name; any other tool under
    // the tool part would otherwise escape the checks made on its own name.
    if (!tool || !tool->mcp_origin()) return nullptr;
    if (found_as) *found_as = part;
    return tool;
}

std::optional<std::pair<std::string, std::shared_ptr<Tool>>> ToolRegistry::resolve_tool(std::string_view name) const {
    if (auto tool = find_tool(name)) return std::make_pair(std::string(name), std::move(tool));
    std::string found_as;
    if (auto tool = lookup_flat(name, &found_as)) return std::make_pair(std::move(found_as), std::move(tool));
    return std::nullopt;
}

std::shared_ptr<Tool> ToolRegistry::resolve_stored_tool(std::string_view name) const {
    if (auto found = resolve_tool(name)) return std::move(found->second);
    auto tools = tools_.read();
    for (const auto& [registered, tool] : *tools) {
        const auto former = tool->call_rules().former_names();
        if (std::find(former.begin(), former.end(), name) != former.end()) return tool;
    }
    return nullptr;
}

bool ToolRegistry::call_is_read_only(std::string_view name, const json& input) const {
    auto found = resolve_tool(name);
    return found && found->second->is_read_only(input);
}

std::optional<McpOrigin> ToolRegistry::call_mcp_origin(std::string_view name) const {
    auto tool = find_tool(name);
    if (!tool) return std::nullopt;
    return tool->mcp_origin();
}

std::optional<std::chrono::milliseconds> ToolRegistry::call_timeout(std::string_view name, const json& input) const {
    auto tool = find_tool(name);
    if (!tool) return std::nullopt;
    return tool->timeout_for(input);
}

// ---- execution path ----

std::string permission_required_text(std::string_view category) {
    const std::string title = permission_category_title(category);
    return fmt::format(
        "PERMISSION_REQUIRED:{} — The \"{}\" capability is turned off, so I can't do this. Tell the user, in plain "
        "language, that you need the \"{}\" permission enabled in Settings → Permissions to continue, then stop. Do "
        "NOT try other tools or workarounds to get around it.",
        category, title, title);
}

void bound_tool_output(std::string& content) {
    if (content.size() <= kMaxToolOutputBytes) return;
    content.resize(core::floor_char_boundary(content, kMaxToolOutputBytes));
    content += "\n\n[output truncated at 400KB — re-run with a narrower scope]";
}

bool HeldPermit::keep(ResourcePermit::Guard guard) {
    std::lock_guard lk(mu_);
    if (abandoned_) return false;  // `guard` frees the permit on return
    guard_.emplace(std::move(guard));
    return true;
}

void HeldPermit::abandon() {
    std::optional<ResourcePermit::Guard> gone;
    std::lock_guard lk(mu_);
    abandoned_ = true;
    gone = std::move(guard_);
    guard_.reset();
}

void HeldPermit::release() {
    std::lock_guard lk(mu_);
    guard_.reset();
}

ToolResult execute_tool(const ToolRegistry& registry, std::string_view called, json input, const ToolContext& ctx,
                        HeldPermit* held) {
    log().debug("executing tool", {{"tool", called}});

    // Legacy names become calls of the canonical tool.
    std::string name(called);
    if (auto alias = legacy_tool_alias(called)) {
        name = alias->tool;
        if (input.is_object()) {
            for (auto& [key, value] : alias->members) {
                if (!input.contains(key)) input[key] = value;
            }
        }
        log().debug("flat-name alias resolved", {{"alias", called}, {"resolved", name}});
    }

    // Look the tool up; from here on every check and message uses the name
    // of the tool actually found.
    auto found = registry.resolve_tool(name);
    if (!found) {
        log().warn("unknown tool", {{"tool", name}});
        return tool_result_error(fmt::format(
            "TOOL ERROR: {} does not exist. You do NOT have that tool. Do NOT call it again.\n\n{}\nYour available "
            "tools are: {}",
            name, unknown_tool_hint(name), join(registry.tool_names())));
    }
    if (found->first != name) {
        log().debug("flat-name alias resolved", {{"alias", name}, {"resolved", found->first}});
        name = found->first;
    }
    std::shared_ptr<Tool> tool = std::move(found->second);

    const auto safeguard = registry.safeguard();
    if (auto blocked = safeguard->check_tool_safeguards(name, input)) {
        log().warn("safeguard blocked", {{"tool", name}, {"error", *blocked}});
        return tool_result_error(std::move(*blocked));
    }
    if (auto blocked = safeguard->check_path_scope(name, input, ctx.allowed_paths)) {
        log().warn("path scope blocked", {{"tool", name}, {"error", *blocked}});
        return tool_result_error(std::move(*blocked));
    }

    // The origin policy judges the resource the tool itself will act on.
    std::optional<std::string> resource;
    if (name == "os") {
        std::string r = os_call_resource(input);
        if (r.empty()) {
            if (ctx.origin != Origin::User) {
                return tool_result_error(
                    fmt::format("Tool '{}' is not permitted from {} origin", name, origin_name(ctx.origin)));
            }
        } else {
            resource = std::move(r);
        }
    } else {
        resource = tool->call_resource(input);
    }
    if (registry.origin_policy()->is_origin_denied(ctx.origin, name,
                                                   resource ? std::optional<std::string_view>(*resource)
                                                            : std::nullopt)) {
        return tool_result_error(fmt::format("Tool '{}' is not permitted from {} origin", name, origin_name(ctx.origin)));
    }
    // A policy that confines writes judges every file the call will write.
    const auto policy = registry.origin_policy();
    if (const auto* writes = dynamic_cast<const WritePolicy*>(policy.get())) {
        for (const auto& path : call_written_paths(tool->call_rules(), input)) {
            if (auto refused = writes->write_refusal(ctx, name, path)) {
                log().warn("write refused by origin", {{"tool", name}, {"origin", origin_name(ctx.origin)}});
                return tool_result_error(std::move(*refused));
            }
        }
    }

    const ResourceKind kind = tool->resource_kind(input);

    if (ctx.permissions && !ctx.permissions->empty()) {
        if (auto category = resource_permission_category(name, input)) {
            auto it = ctx.permissions->find(*category);
            if (it != ctx.permissions->end() && !it->second && !ctx.granted_capabilities.contains(*category)) {
                return tool_result_error(permission_required_text(*category));
            }
        }
    }

    if (kind != ResourceKind::None && ctx.resource_grants) {
        const std::string key(resource_kind_key(kind));
        auto it = ctx.resource_grants->find(key);
        if (it != ctx.resource_grants->end() && core::lowercase_unicode(core::trim_unicode(it->second)) == "deny") {
            return tool_result_error(fmt::format("Resource '{}' is denied for this entity", key));
        }
    }

    std::optional<ResourcePermit::Guard> permit;
    if (kind != ResourceKind::None) {
        log().debug("acquiring resource permit", {{"tool", name}, {"resource", resource_kind_name(kind)}});
        auto& p = kind == ResourceKind::Screen ? registry.screen_permit() : registry.browser_permit();
        permit = p.acquire(ctx.cancel);
        if (!permit) return tool_result_error("Error: tool call cancelled");
        if (held) {
            if (!held->keep(std::move(*permit))) return tool_result_error("Error: tool call cancelled");
            permit.reset();
        }
    }

    // The tool may have been removed or replaced while we waited.
    auto again = registry.resolve_tool(name);
    if (!again) return tool_result_error(fmt::format("Tool '{}' was unregistered during permit acquisition", name));
    tool = std::move(again->second);

    ToolResult result;
    try {
        result = tool->execute(ctx, std::move(input));
    } catch (const std::exception& e) {
        result = tool_result_error(fmt::format("Error: tool '{}' failed: {}", name, e.what()));
    } catch (...) {
        result = tool_result_error(fmt::format("Error: tool '{}' failed", name));
    }
    if (held) held->release();
    bound_tool_output(result.content);
    return result;
}

}  // namespace orvo::tools
