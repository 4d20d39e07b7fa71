#pragma once
// The one process-wide catalogue of the tools models may call, and the
// dispatch of a tool call to its tool (execute_tool).
//
// Tools are held by shared handle. Every registry lock is held only to copy
// or replace a handle or an entry; no lock is held while a tool runs, so a
// tool may register tools or call other tools through the registry.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/cancellation.h"
#include "core/rwlock.h"
#include "tools/agent_directory.h"
#include "tools/tool.h"
#include "tools/tool_context.h"

// Services the registry hands to tools; their subsystems define them.
namespace orvo::db {
class Store;
}
namespace orvo::mcp {
class McpBridge;
}
namespace orvo::qapp {
class PluginStore;
}  // namespace orvo::qapp
namespace orvo::browser {
class BrowserExecutor;
}

namespace orvo::tools {

// The hard command safeguard and the entity's path scope. Each check gives
// nothing, or the refusal text returned to the model (the safeguard's
// begins "BLOCKED:"). The base class lets everything through.
class ToolSafeguard {
public:
    virtual ~ToolSafeguard() = default;
    virtual std::optional<std::string> check_tool_safeguards(std::string_view tool, const nlohmann::json& input) const;
    virtual std::optional<std::string> check_path_scope(std::string_view tool, const nlohmann::json& input,
                                                        const std::vector<std::string>& allowed_paths) const;
};

// Which tools (or tool:resource pairs) an origin may not use. The base
// class denies nothing.
class OriginPolicy {
public:
    virtual ~OriginPolicy() = default;
    virtual bool is_origin_denied(Origin origin, std::string_view tool, std::optional<std::string_view> resource) const;
};

// A permit with one holder at a time; waiters are served in arrival order.
class ResourcePermit {
public:
    class Guard {
    public:
        Guard(Guard&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                p_ = std::exchange(o.p_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release();

    private:
        friend class ResourcePermit;
        explicit Guard(ResourcePermit* p) : p_(p) {}
        ResourcePermit* p_;
    };

    // Nothing when `cancel` is cancelled before the permit is free.
    std::optional<Guard> acquire(const core::CancellationToken& cancel);
    bool held() const;
    std::size_t waiting() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
    std::uint64_t next_ticket_ = 0;
    std::list<std::uint64_t> queue_;
};

// Where a call keeps its screen or browser permit when its caller may give
// up on it before it ends: abandoning frees the permit at once (the tool may
// still be running), and a permit obtained after that is freed on arrival.
class HeldPermit {
public:
    // False (and the permit freed) when the call was abandoned already.
    bool keep(ResourcePermit::Guard guard);
    void abandon();
    // Frees the permit the call kept; the call has ended.
    void release();

private:
    std::mutex mu_;
    std::optional<ResourcePermit::Guard> guard_;
    bool abandoned_ = false;
};

// Content longer than this leaves the registry cut on a character boundary.
inline constexpr std::size_t kMaxToolOutputBytes = 400000;

class ToolRegistry {
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    template <class V>
    using NameMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
    using NameSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

    template <class T>
    class Slot {
    public:
        std::shared_ptr<T> get() const {
            std::lock_guard lk(mu_);
            return value_;
        }
        void set(std::shared_ptr<T> v) {
            std::shared_ptr<T> old;
            {
                std::lock_guard lk(mu_);
                old = std::exchange(value_, std::move(v));
            }
        }

    private:
        mutable std::mutex mu_;
        std::shared_ptr<T> value_;
    };

public:
    // A new, empty registry. Without a policy nothing is denied by origin.
    static std::shared_ptr<ToolRegistry> create(std::shared_ptr<const OriginPolicy> policy = nullptr);
    ToolRegistry(const ToolRegistry&) = delete;
    ToolRegistry& operator=(const ToolRegistry&) = delete;

    // Writers.
    void register_tool(std::shared_ptr<Tool> tool);
    void register_deferred(std::shared_ptr<Tool> tool);
    void unregister(std::string_view name);
    void register_agent_tool(std::string_view agent_id, std::shared_ptr<Tool> tool);
    void unregister_agent_tools(std::string_view agent_id);
    void refresh_definition(std::string_view name);

    // Readers; every listing comes in the maps' unspecified order.
    std::vector<std::string> tool_names() const;
    std::optional<ToolDefinition> definition(std::string_view name) const;
    std::optional<std::string> definition_description(std::string_view name) const;
    std::vector<ToolDefinition> list_tool_definitions() const;
    std::set<std::string> deferred_names() const;
    std::vector<ToolDefinition> turn_definitions(const std::set<std::string>& active) const;
    // (name, first line of the description) of each deferred tool with a
    // definition whose name is not in `loaded`.
    std::vector<std::pair<std::string, std::string>> deferred_summaries(const std::set<std::string>& loaded) const;
    std::set<std::string> agent_tool_names(std::string_view agent_id) const;
    bool call_is_read_only(std::string_view name, const nlohmann::json& input) const;
    std::optional<McpOrigin> call_mcp_origin(std::string_view name) const;
    std::optional<std::chrono::milliseconds> call_timeout(std::string_view name, const nlohmann::json& input) const;

    // The tool registered under exactly `name`.
    std::shared_ptr<Tool> find_tool(std::string_view name) const;
    // The tool a call of `name` reaches: the exact name, else, for a flat
    // MCP name, the tool under its tool part when that tool is an MCP proxy.
    // Gives the name the tool was found under.
    std::optional<std::pair<std::string, std::shared_ptr<Tool>>> resolve_tool(std::string_view name) const;
    // The tool a stored call of `name` stands for: the one a call reaches,
    // else the one whose rules list `name` among its former names. Never a
    // way to run a call: only to read the tool's rules for it.
    std::shared_ptr<Tool> resolve_stored_tool(std::string_view name) const;

    // Services of the dispatch path.
    std::shared_ptr<const OriginPolicy> origin_policy() const { return policy_.get(); }
    void set_origin_policy(std::shared_ptr<const OriginPolicy> policy);
    std::shared_ptr<const ToolSafeguard> safeguard() const { return safeguard_.get(); }
    void set_safeguard(std::shared_ptr<const ToolSafeguard> safeguard);
    ResourcePermit& screen_permit() const { return screen_permit_; }
    ResourcePermit& browser_permit() const { return browser_permit_; }

    // Service handles set once during start-up (each replaces the earlier).
    std::shared_ptr<mcp::McpBridge> mcp_bridge() const { return mcp_bridge_.get(); }
    void set_mcp_bridge(std::shared_ptr<mcp::McpBridge> v) { mcp_bridge_.set(std::move(v)); }
    std::shared_ptr<db::Store> store() const { return store_.get(); }
    void set_store(std::shared_ptr<db::Store> v) { store_.set(std::move(v)); }
    std::shared_ptr<qapp::PluginStore> plugin_store() const { return plugin_store_.get(); }
    void set_plugin_store(std::shared_ptr<qapp::PluginStore> v) { plugin_store_.set(std::move(v)); }
    // The agents on disk (the agent loader); empty until start-up has loaded them.
    std::shared_ptr<const AgentDirectory> agent_directory() const { return agent_directory_.get(); }
    void set_agent_directory(std::shared_ptr<const AgentDirectory> v) { agent_directory_.set(std::move(v)); }
    std::shared_ptr<browser::BrowserExecutor> browser_executor() const { return browser_executor_.get(); }
    void set_browser_executor(std::shared_ptr<browser::BrowserExecutor> v) { browser_executor_.set(std::move(v)); }

private:
    explicit ToolRegistry(std::shared_ptr<const OriginPolicy> policy);

    std::shared_ptr<Tool> lookup_flat(std::string_view name, std::string* found_as) const;

    core::RwLock<NameMap<std::shared_ptr<Tool>>> tools_;
    core::RwLock<NameMap<ToolDefinition>> definitions_;
    core::RwLock<NameSet> deferred_;
    // Per agent, each name it registered with the tool it put there; a name
    // another registration took over since is no longer the agent's.
    core::RwLock<NameMap<std::map<std::string, std::weak_ptr<Tool>>>> agent_sidecar_tools_;

    Slot<const OriginPolicy> policy_;
    Slot<const ToolSafeguard> safeguard_;
    mutable ResourcePermit screen_permit_;
    mutable ResourcePermit browser_permit_;

    Slot<mcp::McpBridge> mcp_bridge_;
    Slot<db::Store> store_;
    Slot<qapp::PluginStore> plugin_store_;
    Slot<const AgentDirectory> agent_directory_;
    Slot<browser::BrowserExecutor> browser_executor_;
};

// Runs one tool call. Every refusal (unknown name, safeguard, path scope,
// origin, permission category, resource grant) comes back as an error
// result for the model, never as a failure; the content is bounded to
// kMaxToolOutputBytes. With `held`, the screen or browser permit is kept
// there while the tool runs.
ToolResult execute_tool(const ToolRegistry& registry, std::string_view name, nlohmann::json input,
                        const ToolContext& ctx, HeldPermit* held = nullptr);

// The text of a call refused because its category is switched off.
std::string permission_required_text(std::string_view category);

// `content` bounded to kMaxToolOutputBytes with the truncation note.
void bound_tool_output(std::string& content);

}  // namespace orvo::tools
