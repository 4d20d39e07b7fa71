/*
 * Implements the a2ui tool: it checks the parameters and the caller of a JSON call, passes one
 * operation to an A2uiSurfaceBackend and answers with JSON or an error text. execute works out the
 * action and the Owner, then branches to one method per action. A session key such as
 * agent:crm:main ties the call to crm, and the agent or surface id in the input is held against
 * that; a session without an agent names the agent itself. The tool keeps no state but the backend
 * pointer.
 */
#include "tools/a2ui_tool/a2ui_tool.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "tools/domain.h"
#include "tools/error_hints.h"
#include "tools/tool_context.h"

namespace orvo::tools {

namespace {

using nlohmann::json;

// A function-local static is built on first use, which avoids depending on initialization order
// across source files, and its construction is thread-safe.
const core::Logger& log() {
    static const core::Logger l("orvo_tools::a2ui_tool");
    return l;
}

constexpr std::string_view kDescription =
    "Manage A2UI interactive surfaces for rich agent UIs. Surfaces render interactive components (text, buttons, "
    "inputs, etc.) in the Orvo frontend.\n"
    "\n"
    "Resources and Actions:\n"
    "- surface: create, update_components, update_data, navigate, delete, list (A2UI rendering surface (panel, "
    "window, overlay))\n"
    "\n"
    "Examples:\n"
    "  a2ui(resource: \"surface\", action: \"create\", agent_id: \"crm\", view_id: \"dashboard\")\n"
    "  a2ui(action: \"update_components\", surface_id: \"agent:crm:dashboard\", components: [...])\n"
    "  a2ui(action: \"update_data\", surface_id: \"agent:crm:dashboard\", path: \"/title\", value: \"My CRM\")\n"
    "  a2ui(action: \"delete\", surface_id: \"agent:crm:dashboard\")\n"
    "  a2ui(action: \"navigate\", surface_id: \"agent:crm:dashboard\", target_view: \"settings\", params: {\"tab\": "
    "\"general\"})\n"
    "  a2ui(action: \"list\", agent_id: \"crm\")\n";

// The action list also stands in kDescription, in the unknown-action error and in the branches of
// execute, so a new action has to be added in each place.
constexpr std::string_view kActionExample =
    "a2ui(resource: \"surface\", action: \"create\", components: [...])\n"
    "Available actions: create, update_components, update_data, navigate, delete, list";
constexpr std::string_view kAgentRequired =
    "agent_id is required (pass it explicitly or ensure session is agent-scoped)";

// Indent -1 gives compact output. The replace handler puts U+FFFD in place of invalid UTF-8, where
// the default handler would throw out of the tool.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Null means that the key is absent; a key holding JSON null gives a pointer to that null. The
// pointer refers into input and is good only while input stays unchanged.
const json* member(const json& input, const char* key) {
    auto it = input.find(key);
    return it == input.end() ? nullptr : &*it;
}

// A value of another type counts as missing, so surface_type: 5 ends up as the default. An empty
// string is returned as it is.
std::optional<std::string> text(const json& input, const char* key) {
    const json* v = member(input, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// The ':'-separated pieces of a surface id.
std::vector<std::string> pieces(std::string_view id) {
    // "agent:crm:dashboard" gives three pieces, "agent:" gives "agent" and "", and an empty id
    // gives one empty piece, so the result always has an element.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto c = id.find(':', start);
        out.emplace_back(id.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
        if (c == std::string_view::npos) return out;
        // After a trailing colon, start equals the length of id. find and substr both accept that
        // position, and the last piece comes out empty.
        start = c + 1;
    }
}

// Who a call acts for: the session's agent; an explicit agent_id only when
// it is that agent or the call has no agent scope.
struct Owner {
    std::optional<std::string> agent;  // the agent surfaces are made for
    std::optional<std::string> scope;  // the calling session's agent
    bool refused = false;              // agent_id names another agent
};

// With the session agent:crm:main, no agent_id or "crm" gives agent crm, while "sales" sets
// refused. Without an agent session, "sales" becomes the agent and scope stays empty. The flag is
// only recorded here: create, list and navigate act on it, whereas the updates and delete compare
// the surface id with scope.
Owner owner_of(const json& input, const ToolContext& ctx) {
    Owner o;
    o.scope = a2ui_session_agent(ctx.session_key);
    auto given = text(input, "agent_id");
    // An empty agent_id counts as not given, so it neither clashes with the session's agent nor
    // becomes an owner.
    if (given && given->empty()) given.reset();
    if (o.scope) {
        if (given && *given != *o.scope) o.refused = true;
        o.agent = o.scope;
    } else {
        o.agent = given;
    }
    return o;
}

ToolResult success(json answer) { return tool_result_ok(dump(answer)); }

class A2uiTool final : public Tool {
public:
    explicit A2uiTool(std::shared_ptr<A2uiSurfaceBackend> backend) : backend_(std::move(backend)) {}

    std::string_view name() const override { return "a2ui"; }
    std::string description() const override { return std::string(kDescription); }
    json input_schema() const override {
        json schema = a2ui_input_schema();
        // The base schema must already hold both properties as objects: operator[] would create a
        // missing value as null, and erasing a key from null throws.
        auto& props = schema["properties"];
        props["components"]["items"] = {{"type", "object"}};
        props["value"].erase("type");  // any JSON value
        return schema;
    }

    // Input that is not an object is answered like a missing action, so the methods below can rely
    // on an object. The resource is optional, but a string other than "surface" is refused before
    // the action is looked at.
    ToolResult execute(const ToolContext& ctx, json input) const override {
        auto action = input.is_object() ? text(input, "action") : std::nullopt;
        if (!action) return tool_result_error(missing_param_error("a2ui", "action", kActionExample));
        if (auto resource = text(input, "resource"); resource && *resource != "surface")
            return tool_result_error("Unknown resource: " + *resource + ". Use: surface");
        Owner owner = owner_of(input, ctx);
        if (*action == "create") return create(input, owner);
        if (*action == "update_components") return update_components(input, owner);
        if (*action == "update_data") return update_data(input, owner);
        if (*action == "delete") return remove(input, owner);
        if (*action == "list") return list(owner);
        if (*action == "navigate") return navigate(input, owner);
        return tool_result_error("Unknown action: " + *action +
                                 ". Use: create, update_components, update_data, navigate, delete, list");
    }

private:
    // Fails when the surface belongs to an agent other than the caller's.
    static std::optional<ToolResult> foreign(const Owner& owner, const std::string& surface_id,
                                             std::string_view failure) {
        // Without a scope there is nothing to compare, and the id passes. For scope crm,
        // "agent:crm:dashboard" passes, while "agent:sales:dashboard" and a bare "dashboard" fail:
        // an id that does not follow the scheme is refused too.
        if (!owner.scope) return std::nullopt;
        auto p = pieces(surface_id);
        if (p.size() >= 2 && p[0] == "agent" && p[1] == *owner.scope) return std::nullopt;
        return tool_result_error(std::string(failure) + "surface '" + surface_id + "' belongs to another agent");
    }

    // One call on the caller's own surface, answered with `status`.
    template <class Call>
    static ToolResult on_surface(const Owner& owner, const std::string& id, std::string_view failure,
                                 const char* status, Call&& call) {
        // The backend work comes in as a callable so that it runs only after the ownership test.
        // It also runs before this method returns, which is why the callers' lambdas may capture
        // their locals by reference.
        if (auto f = foreign(owner, id, failure)) return *f;
        auto r = call();
        if (!r) return tool_result_error(std::string(failure) + r.error());
        return success({{"status", status}, {"surface_id", id}});
    }

    static ToolResult another_agent(std::string_view failure) {
        return tool_result_error(std::string(failure) + "agent_id names another agent than the caller");
    }

    ToolResult create(const json& input, const Owner& owner) const {
        constexpr std::string_view kFail = "Failed to create surface: ";
        if (owner.refused) return another_agent(kFail);
        if (!owner.agent) return tool_result_error(std::string(kAgentRequired));
        // The defaults stand in for missing or non-string values only; an empty view_id goes to
        // the backend as an empty string.
        auto view = text(input, "view_id").value_or("default");
        auto type = text(input, "surface_type").value_or("panel");
        auto catalog = text(input, "catalog_id").value_or(std::string(kA2uiBasicCatalogUrl));
        // The backend gets nullptr when no theme was given, but a pointer to a JSON null for
        // theme: null. The pointer leads to this local copy, so it is valid only during the call.
        json theme;
        const json* given = member(input, "theme");
        if (given) theme = *given;
        auto id = backend_->create_surface(*owner.agent, view, type, catalog, given ? &theme : nullptr);
        if (!id) return tool_result_error(std::string(kFail) + id.error());
        log().debug("a2ui: created surface " + *id);
        return success({{"status", "created"}, {"surface_id", *id}});
    }

    ToolResult update_components(const json& input, const Owner& owner) const {
        constexpr std::string_view kFail = "Failed to update components: ";
        constexpr std::string_view kExample =
            "a2ui(resource: \"surface\", action: \"update_components\", surface_id: \"surf:abc:main\", components: "
            "[...])";
        auto id = text(input, "surface_id");
        if (!id) return tool_result_error(missing_param_error("update_components", "surface_id", kExample));
        const json* components = member(input, "components");
        // Only the array itself is checked; its entries are copied into the vector whatever their
        // type, although the schema announces objects.
        if (!components || !components->is_array())
            return tool_result_error(missing_param_error("update_components", "components", kExample));
        return on_surface(owner, *id, kFail, "components_updated",
                          [&] { return backend_->update_components(*id, components->get<std::vector<json>>()); });
    }

    ToolResult update_data(const json& input, const Owner& owner) const {
        constexpr std::string_view kFail = "Failed to update data: ";
        auto id = text(input, "surface_id");
        if (!id)
            return tool_result_error(missing_param_error(
                "update_data", "surface_id",
                "a2ui(resource: \"surface\", action: \"update_data\", surface_id: \"surf:abc:main\", value: {...})"));
        const json* value = member(input, "value");
        // Only a missing key is an error: value: null is passed on as JSON null.
        if (!value)
            return tool_result_error(missing_param_error("update_data", "value",
                                                         "a2ui(resource: \"surface\", action: \"update_data\", "
                                                         "surface_id: \"surf:abc:main\", value: {\"count\": 42})"));
        // A missing or non-string path reaches the backend as nullopt.
        return on_surface(owner, *id, kFail, "data_updated",
                          [&] { return backend_->update_data(*id, text(input, "path"), *value); });
    }

    // Serves the action "delete", which as a C++ keyword cannot name a method.
    ToolResult remove(const json& input, const Owner& owner) const {
        constexpr std::string_view kFail = "Failed to delete surface: ";
        auto id = text(input, "surface_id");
        if (!id)
            return tool_result_error(missing_param_error(
                "delete", "surface_id", "a2ui(resource: \"surface\", action: \"delete\", surface_id: \"surf:abc:main\")"));
        return on_surface(owner, *id, kFail, "deleted", [&] { return backend_->delete_surface(*id); });
    }

    ToolResult list(const Owner& owner) const {
        if (owner.refused) return another_agent("Failed to list surfaces: ");
        if (!owner.agent) return tool_result_error(std::string(kAgentRequired));
        // Declared member order: surface_id, view_id, surface_type.
        std::string out = "[";
        for (const auto& s : backend_->list_surfaces(*owner.agent)) {
            // A size above 1 means that an entry already follows the opening bracket, so the first
            // entry gets no comma and an empty list gives "[]".
            if (out.size() > 1) out += ",";
            // Written by hand because nlohmann::json sorts its keys and would put surface_type
            // before view_id. Each value still goes through dump for its quotes and escapes.
            out += "{\"surface_id\":" + dump(s.id) + ",\"view_id\":" + dump(s.view_id) +
                   ",\"surface_type\":" + dump(s.surface_type) + "}";
        }
        return tool_result_ok(out + "]");
    }

    // The starting view and the agent can both come from surface_id: without an agent session,
    // "agent:crm:dashboard" gives agent crm and view dashboard, even over an explicit agent_id. An
    // id with no colon is ignored, which leaves the owner's agent and the view "default".
    ToolResult navigate(const json& input, const Owner& owner) const {
        constexpr std::string_view kFail = "Failed to navigate: ";
        auto target = text(input, "target_view");
        if (!target)
            return tool_result_error(missing_param_error(
                "navigate", "target_view",
                "a2ui(resource: \"surface\", action: \"navigate\", target_view: \"settings\", views_json: {...})"));
        const json* views = member(input, "views_json");
        if (!views) return tool_result_error("views_json is required (agent views definition)");
        if (owner.refused) return another_agent(kFail);
        std::optional<std::string> agent = owner.agent;
        std::string from = "default";
        auto id = text(input, "surface_id");
        if (id && !id->empty()) {
            auto p = pieces(*id);
            if (p.size() >= 2) {
                agent = p[1];
                if (p.size() >= 3) from = p[2];
                // A session tied to an agent may only start from an id whose second piece is that
                // agent. An empty piece is let through here and caught by the next check.
                if (owner.scope && !p[1].empty() && p[1] != *owner.scope)
                    return tool_result_error(std::string(kFail) + "surface '" + *id + "' belongs to another agent");
            }
        }
        // Covers a call with no agent at all as well as an id such as "agent::main", whose empty
        // second piece has replaced the agent.
        if (!agent || agent->empty())
            return tool_result_error(missing_param_error("navigate", "agent_id",
                                                         "a2ui(resource: \"surface\", action: \"navigate\", agent_id: "
                                                         "\"abc\", target_view: \"settings\", views_json: {...})"));
        // As with the theme in create, nullptr stands for params not given, which differs from a
        // given null.
        json params;
        const json* given = member(input, "params");
        if (given) params = *given;
        auto r = backend_->navigate_view(*agent, from, *target, given ? &params : nullptr, *views);
        if (!r) return tool_result_error(std::string(kFail) + r.error());
        // Answers the id that the backend returned, which need not be the surface_id of the input.
        return success({{"status", "navigated"}, {"surface_id", *r}, {"view", *target}});
    }

    std::shared_ptr<A2uiSurfaceBackend> backend_;
};

}  // namespace

// "agent:crm:main" and "agent:crm" both give crm, as a missing second colon makes substr take the
// rest. "agent:" and "agent::main" give nullopt, so an empty name never becomes a scope. The 6 is
// the length of "agent:".
std::optional<std::string> a2ui_session_agent(std::string_view session_key) {
    if (!session_key.starts_with("agent:")) return std::nullopt;
    auto rest = session_key.substr(6);
    auto agent = rest.substr(0, rest.find(':'));
    if (agent.empty()) return std::nullopt;
    return std::string(agent);
}

// No backend means no tool, so the methods can use backend_ unchecked; callers have to expect a
// null pointer.
std::shared_ptr<Tool> make_a2ui_tool(std::shared_ptr<A2uiSurfaceBackend> backend) {
    if (!backend) return nullptr;
    return std::make_shared<A2uiTool>(std::move(backend));
}

}  // namespace orvo::tools
