// The a2ui tool's routing, checks, answers and ownership, over a recording
// backend.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/a2ui_tool/a2ui_tool.h"
#include "tools/domain.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// Writes each changing call down as one JSON array headed by the operation's name, so a test
// compares a whole call at once. The entry is made before `fail` is looked at, so a call that is
// made to fail is recorded as well.
class RecordingBackend final : public A2uiSurfaceBackend {
public:
    std::vector<json> calls;
    // When set, create_surface, update_components and update_data return this text as their error;
    // delete_surface and navigate_view don't look at it.
    std::optional<std::string> fail;

    SurfaceResult<std::string> create_surface(const std::string& agent, const std::string& view,
                                              const std::string& type, const std::string& catalog,
                                              const json* theme) override {
        // A null theme is recorded as the text "none", which keeps the array at six entries and
        // shows that no theme was passed.
        calls.push_back({"create", agent, view, type, catalog, theme ? *theme : json("none")});
        if (fail) return std::unexpected(*fail);
        return "agent:" + agent + ":" + view;
    }
    SurfaceResult<void> update_components(const std::string& id, std::vector<json> components) override {
        calls.push_back({"components", id, components});
        if (fail) return std::unexpected(*fail);
        return {};
    }
    SurfaceResult<void> update_data(const std::string& id, std::optional<std::string> path, json value) override {
        // A missing path becomes "none", while a null value stays JSON null in the last place.
        calls.push_back({"data", id, path ? json(*path) : json("none"), value});
        if (fail) return std::unexpected(*fail);
        return {};
    }
    SurfaceResult<void> delete_surface(const std::string& id) override {
        calls.push_back({"delete", id});
        return {};
    }
    // Const, so it records nothing. Only "crm" has surfaces, which gives the table below both a
    // filled and an empty list.
    std::vector<SurfaceSummary> list_surfaces(const std::string& agent) const override {
        if (agent != "crm") return {};
        return {{"agent:crm:a", "a", "panel"}, {"agent:crm:b", "b", "window"}};
    }
    // The new id is built from the agent and the target view: "crm" and "s" give "agent:crm:s". An
    // answer with that id therefore shows which agent the tool passed on.
    SurfaceResult<std::string> navigate_view(const std::string& agent, const std::string& from,
                                             const std::string& to, const json* params, const json& views) override {
        calls.push_back({"navigate", agent, from, to, params ? *params : json("none"), views});
        return "agent:" + agent + ":" + to;
    }
};

// One row of the table: the session key and input of a call, and the text and error flag expected
// back. `name` is more than a label, since "another" in the name of an error row switches on a
// further check in the loop.
struct Call {
    const char* name;
    const char* session;
    json input;
    // Compared character by character, so the order of JSON members counts. The list row has
    // view_id ahead of surface_type, which sorted keys would turn round.
    const char* answer;
    bool error;
};

// Covers how the calling agent is found and what it may touch. The session "agent:crm:main" makes
// the caller "crm", so a surface "agent:other:a" is refused; the session "web" names no agent, so
// agent_id has to. An agent_id that differs from the session's agent is an error and does not
// override it.
TEST(A2uiTool, AnswersEachCallAsTheModelSeesIt) {
    // Some rows differ by one detail. A null `value` is a value and is stored, while an absent one
    // is a missing parameter. Components given as an object count as missing, because an array is
    // wanted. In the last row the surface "agent::main" has an empty agent piece, and the call
    // fails for want of an agent even though agent_id says "crm": the piece from the surface id
    // goes first.
    const Call calls[] = {
        {"no action", "agent:crm:main", json::object(),
         "Missing required parameter 'action' for a2ui action.\nExample: a2ui(resource: \"surface\", action: "
         "\"create\", components: [...])\nAvailable actions: create, update_components, update_data, navigate, "
         "delete, list",
         true},
        {"plural resource", "agent:crm:main", {{"resource", "surfaces"}, {"action", "create"}},
         "Unknown resource: surfaces. Use: surface", true},
        {"unknown action", "agent:crm:main", {{"action", "destroy"}},
         "Unknown action: destroy. Use: create, update_components, update_data, navigate, delete, list", true},
        {"create from the session", "agent:crm:main", {{"action", "create"}, {"view_id", "dashboard"}},
         R"({"status":"created","surface_id":"agent:crm:dashboard"})", false},
        {"create without an agent", "web", {{"action", "create"}, {"agent_id", ""}},
         "agent_id is required (pass it explicitly or ensure session is agent-scoped)", true},
        {"create for another agent", "agent:crm:main", {{"action", "create"}, {"agent_id", "other"}},
         "Failed to create surface: agent_id names another agent than the caller", true},
        {"create without agent scope names the agent", "web", {{"action", "create"}, {"agent_id", "crm"}},
         R"({"status":"created","surface_id":"agent:crm:default"})", false},
        {"components as an object", "agent:crm:main",
         {{"action", "update_components"}, {"surface_id", "agent:crm:a"}, {"components", json::object()}},
         "Missing required parameter 'components' for update_components action.\nExample: a2ui(resource: "
         "\"surface\", action: \"update_components\", surface_id: \"surf:abc:main\", components: [...])",
         true},
        {"components of another agent's surface", "agent:crm:main",
         {{"action", "update_components"}, {"surface_id", "agent:other:a"}, {"components", json::array()}},
         "Failed to update components: surface 'agent:other:a' belongs to another agent", true},
        {"data of another agent's surface", "agent:crm:main",
         {{"action", "update_data"}, {"surface_id", "agent:other:a"}, {"value", 1}},
         "Failed to update data: surface 'agent:other:a' belongs to another agent", true},
        {"data null", "agent:crm:main", {{"action", "update_data"}, {"surface_id", "agent:crm:a"}, {"value", nullptr}},
         R"({"status":"data_updated","surface_id":"agent:crm:a"})", false},
        {"data without value", "agent:crm:main", {{"action", "update_data"}, {"surface_id", "agent:crm:a"}},
         "Missing required parameter 'value' for update_data action.\nExample: a2ui(resource: \"surface\", action: "
         "\"update_data\", surface_id: \"surf:abc:main\", value: {\"count\": 42})",
         true},
        {"delete", "agent:crm:main", {{"action", "delete"}, {"surface_id", "agent:crm:a"}},
         R"({"status":"deleted","surface_id":"agent:crm:a"})", false},
        {"list in declared order", "agent:crm:main", {{"action", "list"}},
         R"([{"surface_id":"agent:crm:a","view_id":"a","surface_type":"panel"},{"surface_id":"agent:crm:b","view_id":"b","surface_type":"window"}])",
         false},
        {"list empty", "agent:nobody", {{"action", "list"}}, "[]", false},
        {"navigate without views", "agent:crm:main", {{"action", "navigate"}, {"target_view", "s"}},
         "views_json is required (agent views definition)", true},
        {"navigate from the surface's view", "agent:crm:main",
         {{"action", "navigate"}, {"surface_id", "agent:crm:main"}, {"target_view", "s"}, {"views_json", json::object()}},
         R"({"status":"navigated","surface_id":"agent:crm:s","view":"s"})", false},
        {"navigate another agent's surface", "agent:crm:main",
         {{"action", "navigate"}, {"surface_id", "agent:other:main"}, {"target_view", "s"}, {"views_json", json::object()}},
         "Failed to navigate: surface 'agent:other:main' belongs to another agent", true},
        {"navigate with an empty agent piece", "web",
         {{"action", "navigate"}, {"surface_id", "agent::main"}, {"agent_id", "crm"}, {"target_view", "s"},
          {"views_json", json::object()}},
         "Missing required parameter 'agent_id' for navigate action.\nExample: a2ui(resource: \"surface\", action: "
         "\"navigate\", agent_id: \"abc\", target_view: \"settings\", views_json: {...})",
         true},
    };
    for (const auto& c : calls) {
        // A new backend for each row, or calls recorded by an earlier row would break the
        // emptiness check below.
        auto backend = std::make_shared<RecordingBackend>();
        auto tool = make_a2ui_tool(backend);
        ToolContext ctx;
        ctx.session_key = c.session;
        auto r = tool->execute(ctx, c.input);
        // EXPECT rather than ASSERT, so one wrong row doesn't hide the rest; the row's name tells
        // which one failed.
        EXPECT_EQ(r.content, c.answer) << c.name;
        EXPECT_EQ(r.is_error, c.error) << c.name;
        // The backend itself would accept these calls, as it knows nothing of ownership. An empty
        // record shows that the tool refused before it called on, which the error text alone would
        // not prove.
        if (c.error && std::string(c.name).find("another") != std::string::npos) {
            EXPECT_TRUE(backend->calls.empty()) << c.name << ": nothing reaches the surfaces";
        }
    }
}

// Looks at what reaches the backend, where the table above looks at what comes back to the model.
TEST(A2uiTool, PassesDefaultsAndValuesOnUnchanged) {
    // None of the calls names a catalog, so this is the default that both creates must carry.
    const std::string catalog(kA2uiBasicCatalogUrl);
    auto backend = std::make_shared<RecordingBackend>();
    auto tool = make_a2ui_tool(backend);
    ToolContext ctx;
    ctx.session_key = "agent:crm:main";
    // With nothing but an action, the agent comes from the session and the rest from defaults:
    // view "default", type "panel", no theme.
    tool->execute(ctx, {{"action", "create"}});
    // An empty view_id is passed on as it is; the default only stands in for an absent one.
    tool->execute(ctx, {{"action", "create"}, {"view_id", ""}, {"surface_type", "fullscreen"}, {"theme", {{"a", 1}}}});
    tool->execute(ctx, {{"action", "update_data"}, {"surface_id", "agent:crm:a"}, {"path", "/t"}, {"value", "x"}});
    // ASSERT, because the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(backend->calls.size(), 3u);
    EXPECT_EQ(backend->calls[0], json({"create", "crm", "default", "panel", catalog, "none"}));
    EXPECT_EQ(backend->calls[1], json({"create", "crm", "", "fullscreen", catalog, {{"a", 1}}}));
    EXPECT_EQ(backend->calls[2], json({"data", "agent:crm:a", "/t", "x"}));

    // Set only now, so the three calls above succeed. The tool has to put its own "Failed to
    // update data: " before the backend's text and flag the result as an error.
    backend->fail = "surface 'agent:crm:a' not found";
    auto r = tool->execute(ctx, {{"action", "update_data"}, {"surface_id", "agent:crm:a"}, {"value", 1}});
    EXPECT_EQ(r.content, "Failed to update data: surface 'agent:crm:a' not found");
    EXPECT_TRUE(r.is_error);
}

// Checks what the model is told about the tool, apart from how calls run.
TEST(A2uiTool, SchemaOffersAnyValueAndObjectComponents) {
    auto tool = make_a2ui_tool(std::make_shared<RecordingBackend>());
    json schema = tool->input_schema();
    EXPECT_EQ(schema["required"], json({"action"}));
    // Without a "type" the schema admits any JSON value, which fits update_data taking numbers,
    // strings and null in the tests above.
    EXPECT_FALSE(schema["properties"]["value"].contains("type"));
    EXPECT_EQ(schema["properties"]["components"]["items"], json({{"type", "object"}}));
    // The enum is in alphabetical order, while the description checked below keeps the order
    // create, update_components, update_data and so on.
    EXPECT_EQ(schema["properties"]["action"]["enum"],
              json({"create", "delete", "list", "navigate", "update_components", "update_data"}));
    // The schema leaves `resource` out although execute still reads it: the table's "surfaces" row
    // is refused, and rows without it work.
    EXPECT_FALSE(schema["properties"].contains("resource"));
    EXPECT_NE(tool->description().find("- surface: create, update_components, update_data, navigate, delete, list "
                                       "(A2UI rendering surface (panel, window, overlay))\n"),
              std::string::npos);
}

}  // namespace
}  // namespace orvo::tools
