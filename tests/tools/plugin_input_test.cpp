/*
 * Pins down how a plugin call's JSON is read and answered before any process starts. The reader
 * turns an object or a positional array into one input record or an error, and the dispatcher puts
 * that error into its reply or goes on to choose an action. The tool's two yes-or-no answers are
 * separate: they look at the raw JSON and do not validate it. Schema, description and dispatch are
 * tested with no plugins installed, so the expected texts are the fixed ones.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/plugin_tool/plugin_input.h"
#include "tools/plugin_tool/plugin_description.h"
#include "tools/plugin_tool/plugin_tool.h"
#include "plugin_tool_fixture.h"

namespace orvo::tools::plugin {
namespace {

using json = nlohmann::json;

TEST(PluginInputTest, ReadsObjectsAndArraysByTheirRules) {
    struct Case {
        const char* args;
        bool ok;
    };
    // A member that is present must have the right type, so a null action fails while a missing
    // one is fine. The timeout must be an integer that fits a signed type: 18446744073709551615 is
    // the largest unsigned 64-bit value and is refused, but -5 is accepted. Values in args must be
    // strings, input may be any JSON, and unknown members are ignored. An array fills up to nine
    // fields by position, so a tenth entry is an error.
    const Case cases[] = {
        {R"({})", true},
        {R"({"action":null})", false},
        {R"({"timeout":30.5})", false},
        {R"({"timeout":"30"})", false},
        {R"({"timeout":-5})", true},
        {R"({"timeout":18446744073709551615})", false},
        {R"({"args":{"max":5}})", false},
        {R"({"args":{"max":"5"}})", true},
        {R"({"args":[]})", false},
        {R"({"input":[1,2],"unknown":3})", true},
        {R"(["gws","help"])", true},
        {R"(["a","exec","c",{},0,"q","op",null,"d","tenth"])", false},
        {R"("exec")", false},
        {R"(null)", false},
    };
    for (const auto& c : cases) {
        auto r = read_plugin_input(json::parse(c.args));
        EXPECT_EQ(r.has_value(), c.ok) << c.args << (r ? "" : ": " + r.error());
    }
    auto empty = read_plugin_input(json::object());
    // A missing action means exec; an empty one is kept as it is, as the last check shows.
    EXPECT_EQ(empty->action, "exec");
    EXPECT_TRUE(empty->resource.empty());
    auto arr = read_plugin_input(json::parse(R"(["gws","help"])"));
    // In the array form the resource comes first and the action second, and a short array leaves
    // the rest at their defaults.
    EXPECT_EQ(arr->resource, "gws");
    EXPECT_EQ(arr->action, "help");
    // The reader checks the type and not the range, so negative values are passed on unchanged.
    EXPECT_EQ(read_plugin_input(json::parse(R"({"timeout":-5})"))->timeout, -5);
    EXPECT_EQ(read_plugin_input(json::parse(R"({"action":""})"))->action, "");
}

TEST(PluginInputTest, TheTwoAnswersLookOnlyAtTheActionMember) {
    // An empty state is enough, since both answers depend on the arguments alone.
    auto tool = make_plugin_tool({});
    struct Case {
        const char* args;
        bool read_only;
        bool effect;
    };
    // Matching is exact, so "LIST" is not read-only, but being some other string it is no exec
    // either. A missing or null action counts as exec and reports an outside effect, even though
    // the reader rejects null.
    const Case cases[] = {
        {R"({"action":"list"})", true, false},       {R"({"action":"help"})", true, false},
        {R"({"action":"discover"})", true, false},   {R"({"action":"events"})", true, false},
        {R"({"action":"LIST"})", false, false},      {R"({"action":null})", false, true},
        {R"({})", false, true},                      {R"({"operation":"ledger.bill.create"})", false, true},
        {R"([1,2])", false, true},
    };
    for (const auto& c : cases) {
        const auto args = json::parse(c.args);
        EXPECT_EQ(tool->is_read_only(args), c.read_only) << c.args;
        EXPECT_EQ(tool->external_effect_hint(args), c.effect) << c.args;
    }
}

TEST(PluginInputTest, WithNothingInstalledTheSchemaAndDescriptionAreTheEmptyForms) {
    test::PluginFolders f;
    auto tool = make_plugin_tool(f.state());
    const std::string description = tool->description();
    // The exact length guards the fixed text against unnoticed edits; the test of the running
    // program expects the same number.
    EXPECT_EQ(description.size(), 265u);
    EXPECT_TRUE(description.starts_with("Run installed plugin binaries. No plugins are installed yet"));
    const json schema = tool->input_schema();
    EXPECT_EQ(schema["properties"]["resource"]["enum"], json::array());
    // Nothing is required by the schema, so an empty call is possible and the dispatcher must
    // answer it itself.
    EXPECT_EQ(schema["required"], json::array());
    // The nine properties agree with the nine positions the array form accepts.
    EXPECT_EQ(schema["properties"].size(), 9u);
    // Sorted members: properties before required before type.
    EXPECT_TRUE(schema.dump().starts_with(R"({"properties":{"action":)"));
}

TEST(PluginInputTest, DispatchAnswersBadInputAndActionsWithTheirTexts) {
    test::PluginFolders f;
    const auto state = f.state();
    const auto ctx = test::agent_context();
    struct Case {
        const char* args;
        const char* text;
    };
    // The action is judged before the resource: "LIST" has no resource either, yet the reply is
    // about the action. An operation is looked at before the action, so the "list" beside it is
    // ignored and the missing provider is reported.
    const Case cases[] = {
        {R"({"action":"LIST"})", "Unknown action: 'LIST'. Valid actions: list, discover, exec, events."},
        {R"({})", "resource is required — set it to the plugin slug. Example: plugin(resource: \"gws\", action: "
                  "\"exec\", command: \"gmail +triage\")"},
        {R"({"action":"events"})", "resource is required (the plugin slug) for action: \"events\"."},
        {R"({"action":"skills"})", "action 'skills' was removed in v0.10.0. Use action: \"list\" to see installed "
                                   "plugins, \"discover\" to search the marketplace, or call commands directly with "
                                   "action: \"exec\"."},
        {R"({"operation":"ledger.bill.create","action":"list"})",
         "no installed provider implements operation 'ledger.bill.create'."},
    };
    for (const auto& c : cases) {
        auto r = dispatch_plugin_call(json::parse(c.args), state, ctx);
        EXPECT_TRUE(r.is_error) << c.args;
        EXPECT_EQ(r.content, c.text) << c.args;
    }
    // Reader errors come back as an ordinary failed result with a fixed prefix, not as an
    // exception.
    auto bad = dispatch_plugin_call(json::parse(R"({"timeout":"30"})"), state, ctx);
    EXPECT_TRUE(bad.is_error);
    EXPECT_TRUE(bad.content.starts_with("invalid input: ")) << bad.content;
    auto list = dispatch_plugin_call(json::parse(R"({"action":"list"})"), state, ctx);
    // Having nothing installed is a normal answer to list, not a failure.
    EXPECT_FALSE(list.is_error);
    EXPECT_TRUE(list.content.starts_with("No plugins installed.")) << list.content;
}

}  // namespace
}  // namespace orvo::tools::plugin
