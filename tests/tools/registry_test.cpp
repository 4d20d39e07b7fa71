#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "comm/comm_plugin_manager.h"
#include "core/log.h"
#include "db/store.h"
#include "fake_tool.h"
#include "qapp/plugins/plugin_store.h"
#include "support/log_capture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/builtin_tools.h"
#include "tools/registry.h"
#include "tools/tool_context.h"
#include "tools/tool_search.h"

using namespace orvo::tools;
using namespace orvo::tools::test;
using nlohmann::json;
namespace core = orvo::core;

namespace {

using orvo::test::LogCapture;

std::set<std::string> names_of(const std::vector<ToolDefinition>& defs) {
    std::set<std::string> out;
    for (const auto& d : defs) out.insert(d.name);
    return out;
}

TEST(ToolRegistry, SecondRegistrationReplacesToolAndDefinition) {
    LogCapture logs;
    auto registry = ToolRegistry::create();
    auto first = fake("dup", "first description");
    auto second = fake("dup", "second description");
    registry->register_tool(first);
    registry->register_tool(second);
    const auto defs = registry->list_tool_definitions();
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].description, "second description");
    EXPECT_EQ(registry->find_tool("dup"), second);
    EXPECT_EQ(registry->tool_names(), std::vector<std::string>{"dup"});
    const auto text = logs.text();
    EXPECT_EQ(LogCapture::count(text, "orvo_tools::registry: tool already registered, overwriting tool=dup"), 1u);
    EXPECT_EQ(LogCapture::count(text, "registered tool tool=dup"), 2u);
}

TEST(ToolRegistry, DeferredMarkLastsUntilUnregister) {
    LogCapture logs;
    auto registry = ToolRegistry::create();
    registry->register_tool(fake("x"));
    registry->register_deferred(fake("x"));
    registry->register_tool(fake("x"));
    EXPECT_EQ(registry->deferred_names(), std::set<std::string>{"x"});
    registry->unregister("x");
    EXPECT_TRUE(registry->deferred_names().empty());
    EXPECT_FALSE(registry->definition("x"));
    registry->unregister("never-there");
    const auto text = logs.text();
    EXPECT_NE(text.find("registered as deferred tool=x"), std::string::npos);
    EXPECT_NE(text.find("unregistered tool tool=never-there"), std::string::npos);
}

TEST(ToolRegistry, TurnDefinitionsOfferDeferredToolsOnlyWhenActive) {
    auto registry = ToolRegistry::create();
    registry->register_tool(fake("a"));
    registry->register_tool(fake("b"));
    EXPECT_EQ(names_of(registry->turn_definitions({})), (std::set<std::string>{"a", "b"}));
    registry->register_deferred(fake("d1"));
    registry->register_deferred(fake("d2"));
    EXPECT_EQ(names_of(registry->turn_definitions({})), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(names_of(registry->turn_definitions({"d2", "unknown"})), (std::set<std::string>{"a", "b", "d2"}));
    EXPECT_EQ(names_of(registry->list_tool_definitions()), (std::set<std::string>{"a", "b", "d1", "d2"}));
}

TEST(ToolRegistry, DeferredSummariesTakeTheFirstLineAndSkipLoadedAndUndefined) {
    auto registry = ToolRegistry::create();
    registry->register_deferred(fake("crlf", "First line\r\nsecond line"));
    registry->register_deferred(fake("empty", ""));
    registry->register_deferred(fake("plain", "only line"));
    registry->register_deferred(fake("loaded", "x\ny"));
    registry->register_tool(fake("normal", "not deferred"));
    // A deferred name whose tool went away (sidecar removal keeps the mark).
    registry->register_deferred(fake("sidecar"));
    registry->register_agent_tool("app-1", fake("sidecar"));
    registry->unregister_agent_tools("app-1");

    auto summaries = registry->deferred_summaries({"loaded"});
    std::sort(summaries.begin(), summaries.end());
    EXPECT_EQ(summaries, (std::vector<std::pair<std::string, std::string>>{
                             {"crlf", "First line"}, {"empty", ""}, {"plain", "only line"}}));
    EXPECT_TRUE(registry->deferred_names().contains("sidecar"));
    EXPECT_FALSE(names_of(registry->turn_definitions({})).contains("sidecar"));
}

TEST(ToolRegistry, AgentSidecarTools) {
    LogCapture logs;
    auto registry = ToolRegistry::create();
    registry->register_agent_tool("app-1", fake("s1"));
    registry->register_agent_tool("app-1", fake("s2"));
    registry->register_agent_tool("app-2", fake("s3"));
    EXPECT_EQ(registry->agent_tool_names("app-1"), (std::set<std::string>{"s1", "s2"}));
    EXPECT_TRUE(registry->agent_tool_names("nobody").empty());
    registry->unregister_agent_tools("app-1");
    registry->unregister_agent_tools("nobody");
    EXPECT_FALSE(registry->find_tool("s1"));
    EXPECT_FALSE(registry->definition("s2"));
    EXPECT_TRUE(registry->find_tool("s3"));
    const auto text = logs.text();
    EXPECT_EQ(LogCapture::count(text, "unregistered agent sidecar tools"), 1u);
    EXPECT_NE(text.find("agent=app-1"), std::string::npos);
}

TEST(ToolRegistry, AgentToolRemovalLeavesNamesTakenOverLater) {
    auto registry = ToolRegistry::create();
    registry->register_agent_tool("app-1", fake("kept-by-plain"));
    registry->register_agent_tool("app-1", fake("kept-by-app"));
    registry->register_agent_tool("app-1", fake("own"));
    auto plain = fake("kept-by-plain", "plain registration");
    registry->register_tool(plain);
    registry->register_agent_tool("app-2", fake("kept-by-app", "app-2's"));

    registry->unregister_agent_tools("app-1");
    EXPECT_FALSE(registry->find_tool("own"));
    EXPECT_EQ(registry->find_tool("kept-by-plain"), plain);
    EXPECT_EQ(registry->definition_description("kept-by-plain"), "plain registration");
    EXPECT_EQ(registry->definition_description("kept-by-app"), "app-2's");
    registry->unregister_agent_tools("app-2");
    EXPECT_FALSE(registry->find_tool("kept-by-app"));
    EXPECT_EQ(registry->find_tool("kept-by-plain"), plain);
}

class ChangingTool : public FakeTool {
public:
    using FakeTool::FakeTool;
    std::string description() const override { return text; }
    std::string text = "v1";
};

TEST(ToolRegistry, DefinitionIsReadAtRegistrationUntilRefreshed) {
    auto registry = ToolRegistry::create();
    auto tool = std::make_shared<ChangingTool>("plugin");
    registry->register_tool(tool);
    tool->text = "v2";
    EXPECT_EQ(registry->definition_description("plugin"), "v1");
    registry->refresh_definition("plugin");
    EXPECT_EQ(registry->definition_description("plugin"), "v2");
    registry->refresh_definition("absent");
    EXPECT_FALSE(registry->definition("absent"));
}

TEST(ToolRegistry, PerCallQuestions) {
    auto registry = ToolRegistry::create();
    auto ro = fake("reader");
    ro->read_only = true;
    auto proxy = fake("mcp__gh__list");
    proxy->origin = McpOrigin{"int-7", "list"};
    registry->register_tool(ro);
    registry->register_tool(proxy);
    EXPECT_TRUE(registry->call_is_read_only("reader", json::object()));
    EXPECT_FALSE(registry->call_is_read_only("unknown", json::object()));
    EXPECT_EQ(registry->call_mcp_origin("mcp__gh__list"), (McpOrigin{"int-7", "list"}));
    EXPECT_FALSE(registry->call_mcp_origin("reader"));
    EXPECT_FALSE(registry->call_timeout("reader", json::object()));
    EXPECT_FALSE(registry->call_timeout("unknown", json::object()));
}

TEST(BuiltinTools, RegisteredInOrderWithTheirDeferral) {
    auto registry = ToolRegistry::create();
    std::vector<std::string> built;
    BuiltinToolFactories factories;
    for (const auto& e : builtin_tool_set()) {
        factories.emplace(std::string(e.name), [&built, name = std::string(e.name)](const BuiltinToolInputs&) {
            built.push_back(name);
            return fake(name);
        });
    }
    factories["kinn"] = [](const BuiltinToolInputs&) { return std::shared_ptr<Tool>(); };  // no cloud transport
    register_builtin_tools({.registry = registry}, factories);
    EXPECT_EQ(built, (std::vector<std::string>{"os", "web", "agent", "event", "skill", "execute", "message", "work",
                                               "publisher", "notebook", "plugin", "vm"}));
    EXPECT_EQ(registry->deferred_names(), (std::set<std::string>{"execute", "work", "publisher", "notebook", "vm"}));
    EXPECT_FALSE(registry->find_tool("kinn"));
    EXPECT_FALSE(registry->find_tool("emit"));

    // The server completes the set; the second work stays deferred and exit is absent.
    std::vector<std::string> completion;
    for (const auto& e : startup_completion_tools()) {
        completion.emplace_back(e.name);
        EXPECT_FALSE(e.deferred);
    }
    EXPECT_EQ(completion, (std::vector<std::string>{"tool_search", "mcp", "emit", "work", "a2ui"}));
    registry->register_tool(fake("work"));
    EXPECT_TRUE(registry->deferred_names().contains("work"));
}

TEST(BuiltinTools, MissingFactoriesAreSkipped) {
    auto registry = ToolRegistry::create();
    register_builtin_tools({.registry = registry}, BuiltinToolFactories{});
    EXPECT_TRUE(registry->tool_names().empty());
}

TEST(BuiltinTools, DefaultFactoriesRegisterTheOsTool) {
    auto registry = ToolRegistry::create();
    register_builtin_tools({.registry = registry});
    ASSERT_TRUE(registry->find_tool("os"));
    EXPECT_FALSE(registry->deferred_names().contains("os"));
}

}  // namespace

namespace orvo::tools {
namespace {

TEST(BuiltinTools, ThePluginToolIsOfferedWithThePluginStore) {
    orvo::test::TempDir tmp;
    auto registry = ToolRegistry::create();
    auto plugins = std::make_shared<qapp::PluginStore>(tmp / "user", tmp / "installed", tmp / "data");
    const auto factories = default_builtin_tool_factories();
    ASSERT_TRUE(factories.contains("plugin"));
    // Without a plugin store there is nothing to run plugins from.
    EXPECT_FALSE(factories.at("plugin")({.registry = registry}));
    registry->set_plugin_store(plugins);
    auto tool = factories.at("plugin")({.registry = registry});
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->name(), "plugin");
    EXPECT_EQ(tool->description().size(), 265u);
    registry->register_tool(tool);
    EXPECT_TRUE(registry->find_tool("plugin"));
    EXPECT_FALSE(registry->deferred_names().contains("plugin"));
}

TEST(BuiltinTools, DefaultFactoriesRegisterMessageEventAndKinnWithTheirServices) {
    orvo::test::TempDir tmp;
    orvo::test::copy_migrated_db(tmp.path() / "orvo.db");
    auto store = db::open_store((tmp.path() / "orvo.db").string());
    ASSERT_TRUE(store);
    auto bare = ToolRegistry::create();
    register_builtin_tools({.registry = bare});
    EXPECT_FALSE(bare->find_tool("message"));
    EXPECT_FALSE(bare->find_tool("kinn"));
    EXPECT_FALSE(bare->find_tool("event"));

    auto registry = ToolRegistry::create();
    register_builtin_tools({.registry = registry,
                            .store = *store,
                            .comm_plugins = std::make_shared<comm::CommPluginManager>()});
    EXPECT_TRUE(registry->find_tool("message"));
    EXPECT_TRUE(registry->find_tool("event"));
    EXPECT_TRUE(registry->deferred_names().contains("publisher"));
    auto kinn = registry->find_tool("kinn");
    ASSERT_TRUE(kinn);
    // No transport is active yet: refused, not crashed.
    auto r = kinn->execute(ToolContext{}, {{"resource", "kinn"}, {"action", "list"}});
    EXPECT_EQ(r.content, "Not connected to OrvoAI. The comm plugin is not active.");
    EXPECT_FALSE(registry->deferred_names().contains("message"));
}

}  // namespace
}  // namespace orvo::tools
