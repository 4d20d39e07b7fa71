/*
 * Checks the small helpers around the tools: hints that turn a failed path or parameter into
 * advice, the policy for side-effect operations and shell commands, presence texts, tool contexts,
 * the event bus and the input schemas built from domain definitions. Tests compare whole texts or
 * JSON objects in many places, so a changed word or key fails here. Those that need files build
 * them in a temporary folder of their own. The event test also redirects the process-wide logging
 * into such a folder and must set it up again before the folder goes.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/log.h"
#include "support/temp_dir.h"
#include "tools/domain.h"
#include "tools/error_hints.h"
#include "tools/events.h"
#include "tools/operations.h"
#include "tools/presence.h"
#include "tools/tool_context.h"

using namespace orvo::tools;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

TEST(ErrorHints, MissingParam) {
    EXPECT_EQ(missing_param_error("emit", "source", "emit(source: \"my-workflow\", payload: {\"key\": \"value\"})"),
              "Missing required parameter 'source' for emit action.\nExample: emit(source: \"my-workflow\", payload: "
              "{\"key\": \"value\"})");
}

TEST(ErrorHints, FileNotFoundSuggestsSimilarFiles) {
    orvo::test::TempDir dir;
    const std::string d = dir.path().string();
    // Seven of the nine characters in Readme.MD differ from README.md, all by case alone. A
    // case-sensitive comparison would see two distant names, yet the file must still be suggested.
    dir.write("README.md", "");
    EXPECT_EQ(file_not_found_hint(d + "/Readme.MD"), "File not found: " + d + "/Readme.MD\nDid you mean: " + d + "/README.md");

    orvo::test::TempDir two;
    const std::string t = two.path().string();
    two.write("main.rs", "");
    // The folder's name starts with the whole name asked for, but the hint suggests files only.
    // main.rs is the answer, two replaced letters away.
    fs::create_directory(two.path() / "mian.rs.d");
    EXPECT_EQ(file_not_found_hint(t + "/mian.rs"), "File not found: " + t + "/mian.rs\nDid you mean: " + t + "/main.rs");

    orvo::test::TempDir many;
    const std::string m = many.path().string();
    // Six names are one letter away from g.txt and one is far off. The list stops at five, which
    // gives four commas. The commas are counted over whole paths, so the temporary path must hold
    // none.
    for (auto n : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "zzzz-unrelated.bin"}) many.write(n, "");
    const auto text = file_not_found_hint(m + "/g.txt");
    // If the hint offers nothing, find returns npos and substr throws, so the test fails instead
    // of counting commas in some other text.
    const auto listed = text.substr(text.find("Did you mean: "));
    EXPECT_EQ(std::count(listed.begin(), listed.end(), ','), 4);  // five suggestions

    orvo::test::TempDir empty;
    const std::string e = empty.path().string();
    empty.write("zzzzzzzz.bin", "");
    // Neither entry counts as a suggestion: one name is too different, the other belongs to a
    // folder. The hint then falls back to saying that the parent folder exists.
    fs::create_directory(empty.path() / "x.txt.dir");
    EXPECT_EQ(file_not_found_hint(e + "/x.txt"),
              "File not found: " + e + "/x.txt\nThe directory " + e + " exists but does not contain this file.");
    // A name without a slash has no parent to speak of, so only the first line remains.
    EXPECT_EQ(file_not_found_hint("bare-name.txt"), "File not found: bare-name.txt");
}

TEST(ErrorHints, PathNotFoundNamesTheNearestFolder) {
    orvo::test::TempDir dir;
    const std::string d = dir.path().string();
    // None of b, c and d exists, so the search climbs three levels to the temporary folder and
    // names that one.
    EXPECT_EQ(path_not_found_hint(d + "/b/c/d"),
              "Path not found: " + d + "/b/c/d\nThe directory " + d + " exists. Check the path and try again.");
    // No part of this relative path exists, so no folder is named.
    EXPECT_EQ(path_not_found_hint("no-such-dir-x/y"), "Path not found: no-such-dir-x/y");
}

TEST(ErrorHints, PermissionDenied) {
    orvo::test::TempDir dir;
    // The mode is set by chmod because the hint prints it in octal and the umask would otherwise
    // decide it. The owner is this process, which made the file.
    auto p = dir.write("f", "");
    ::chmod(p.c_str(), 0644);
    EXPECT_EQ(permission_denied_hint(p.string(), "edit"),
              "Permission denied: cannot edit " + p.string() + "\nFile permissions: 644, owned by uid " +
                  std::to_string(::getuid()) + ".\nDo NOT use sudo. Explain the permission issue to the user.");
    // A missing path has no mode or owner to print: that line drops out and the advice stays.
    EXPECT_EQ(permission_denied_hint("/no/such", "execute"),
              "Permission denied: cannot execute /no/such\nDo NOT use sudo. Explain the permission issue to the user.");
}

TEST(ErrorHints, EditDistanceCountsCharacters) {
    EXPECT_EQ(edit_distance("", "abc"), 3u);
    // Two steps: drop the f, then append the n.
    EXPECT_EQ(edit_distance("flaw", "lawn"), 2u);
    // The accented letter is two bytes in UTF-8. Counted in bytes the distance to e would be 2, in
    // characters it is one replacement.
    EXPECT_EQ(edit_distance("\xC3\xA9", "e"), 1u);
    EXPECT_EQ(edit_distance("same", "same"), 0u);
}

TEST(Operations, SideEffectPolicy) {
    // A policy holds the levels of named operations first, then a default for the rest. The
    // function answers with a level, not with yes or no.
    OperationPolicy empty;
    EXPECT_EQ(is_side_effect_operation(empty, "weather.lookup"), OperationLevel::always);
    // Policy matters only for operations known to have side effects. A lookup stays at always even
    // when both its own entry and the default say blocked.
    EXPECT_EQ(is_side_effect_operation({{{"weather.lookup", OperationLevel::blocked}}, OperationLevel::blocked},
                                       "weather.lookup"),
              OperationLevel::always);
    EXPECT_EQ(is_side_effect_operation(empty, "ledger.invoice.send"), OperationLevel::approval);
    // An entry that names the operation lifts the approval which the empty policy asks for above.
    EXPECT_EQ(is_side_effect_operation({{{"ledger.invoice.send", OperationLevel::always}}, OperationLevel::always},
                                       "ledger.invoice.send"),
              OperationLevel::always);
    EXPECT_EQ(is_side_effect_operation({{}, OperationLevel::blocked}, "ledger.invoice.send"), OperationLevel::blocked);
    // Longer names are cut to their last three parts before the lookup, so this one becomes
    // ledger.invoice.send. The two-part invoice.send below is not completed and matches nothing.
    EXPECT_EQ(is_side_effect_operation(empty, "acme.billing.ledger.invoice.send"), OperationLevel::approval);
    EXPECT_EQ(is_side_effect_operation(empty, "invoice.send"), OperationLevel::always);
    // This operation is in the side-effect list too, yet the empty policy lets it run, while
    // ledger.invoice.send needs approval.
    EXPECT_EQ(is_side_effect_operation(empty, "crm.contact.upsert"), OperationLevel::always);
    // An entry for another operation has no effect here, so the default decides.
    EXPECT_EQ(is_side_effect_operation({{{"other", OperationLevel::blocked}}, OperationLevel::approval},
                                       "crm.contact.upsert"),
              OperationLevel::approval);
    EXPECT_TRUE(is_critical_operation("x.esign.document.send"));
    EXPECT_FALSE(is_critical_operation("crm.message.send"));
    // The size and both ends are pinned: whoever adds or removes an operation must change the
    // count here as well.
    EXPECT_EQ(side_effect_operations().size(), 38u);
    EXPECT_EQ(side_effect_operations().front(), "crm.contact.upsert");
    EXPECT_EQ(side_effect_operations().back(), "ledger.document.attach");
    EXPECT_EQ(normalize_operation_name("a.b.c.d.e"), "c.d.e");
}

TEST(Operations, CommandApproval) {
    struct Case {
        const char* command;
        std::optional<CommandApproval> expect;
    };
    // With false the text is a prefix that drops the arguments: ls -la /tmp gives ls. With true it
    // is the whole command, with runs of blanks reduced to one. No value means that no prefix is
    // offered, as for pipes, variables, paths, sudo, interpreters, env, a second line or blank
    // input.
    const std::vector<Case> cases = {
        {"  git status  ", CommandApproval{"git status", false}},
        {"ls -la /tmp", CommandApproval{"ls", false}},
        {"rm -rf build", CommandApproval{"rm -rf build", true}},
        {"git   push  origin main", CommandApproval{"git push origin main", true}},
        {"docker", CommandApproval{"docker", true}},
        {"npm install lodash", CommandApproval{"npm install lodash", true}},
        {"git log | head", std::nullopt},
        {"echo $HOME", std::nullopt},
        {"./build.sh", std::nullopt},
        {"/usr/bin/make", std::nullopt},
        {"sudo ls", std::nullopt},
        {"python3 script.py", std::nullopt},
        {"env FOO=1 make", std::nullopt},
        {"ls\nrm -rf /", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(command_approval_prefix(c.command), c.expect) << c.command;
    // An empty command passes as simple, though a blank one gets no approval prefix above: the two
    // functions answer different questions.
    EXPECT_TRUE(is_simple_command(""));
    EXPECT_FALSE(is_simple_command("a`b`"));
}

TEST(Presence, ExactTextsOnly) {
    EXPECT_EQ(parse_presence_status("focused"), PresenceState::focused);
    EXPECT_EQ(parse_presence_status("unfocused"), PresenceState::unfocused);
    EXPECT_EQ(parse_presence_status("away"), PresenceState::away);
    // Neither case nor surrounding blanks are forgiven.
    for (auto bad : {"Focused", " away", ""}) EXPECT_EQ(parse_presence_status(bad), std::nullopt) << bad;
    EXPECT_EQ(presence_text(PresenceState::unfocused), "unfocused");
}

TEST(ToolContext, DefaultsAndOrigins) {
    auto ctx = new_tool_context();
    EXPECT_EQ(ctx.origin, Origin::User);
    EXPECT_TRUE(ctx.session_key.empty());
    EXPECT_FALSE(ctx.permissions);
    EXPECT_FALSE(ctx.event_tx);
    EXPECT_EQ(tool_context_for_origin(Origin::Workflow).origin, Origin::Workflow);
    // The names stand in the order of the enumerators and are reached by casting 0 to 6, so
    // reordering Origin or inserting a value in its middle breaks the loop.
    const char* names[] = {"User", "Comm", "App", "Skill", "System", "Mcp", "Workflow"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(origin_name(static_cast<Origin>(i)), names[i]);
    EXPECT_EQ(workflow_origin_text("a1", "w1"), "agent:a1:workflow:w1");
    // Without an agent the text is empty, not a half-filled agent::workflow:w1.
    EXPECT_EQ(workflow_origin_text("", "w1"), "");
    // Copies share the loaded-skill set and cancel together.
    auto copy = ctx;
    copy.loaded_skills->names.insert("s");
    EXPECT_TRUE(ctx.loaded_skills->names.contains("s"));
    copy.cancel.cancel();
    EXPECT_TRUE(ctx.cancel.is_cancelled());
    // This compares pointers: each call makes a new set, so skills loaded in one context do not
    // appear in an unrelated one.
    EXPECT_NE(new_tool_context().loaded_skills, ctx.loaded_skills);
}

TEST(EventBus, DeliversAndDropsWithAWarningWhenTheReceiverIsGone) {
    orvo::test::TempDir logdir;
    orvo::core::init_logging({.dir = logdir.path(), .filter = "debug", .console = false});
    {
        // try_recv does not wait, so the event has to be in the queue by the time emit_tool_event
        // returns.
        auto [tx, rx] = tool_event_bus();
        emit_tool_event(tx, ToolEvent{"email.urgent", "agent:a1", json::object(), 42});
        auto got = rx.try_recv();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->source, "email.urgent");
        EXPECT_EQ(got->timestamp, 42u);
    }
    // The receiver is moved into a local that dies at the end of the next block, while the sender
    // lives on. The emit that follows has nobody to deliver to and must log the loss.
    auto [tx, rx] = tool_event_bus();
    { auto gone = std::move(rx); }
    emit_tool_event(tx, ToolEvent{"agent.installed", "x", json::object(), tool_event_now()});
    // The line may still be buffered, so the log is flushed before the file is read.
    orvo::core::flush_logs();
    const auto text = orvo::test::read_file(logdir / "orvo.log");
    EXPECT_NE(text.find("orvo_tools::events: event bus: receiver dropped, event lost source=agent.installed"),
              std::string::npos);
    // Logging leaves the temporary folder before logdir is destroyed, so later tests do not log
    // into a deleted place.
    orvo::core::init_logging({.dir = {}, .filter = "info", .console = true});
}

TEST(DomainSchema, TwoResourcesAndSharedActions) {
    DomainDefinition def;
    // Both resources offer list. The actions are merged, sorted and listed once, giving create,
    // get, list, whereas the resources keep their given order, b before a.
    def.resources = {{"b", {"list", "get"}, ""}, {"a", {"list", "create"}, ""}};
    // q is defined twice. The later entry supplies the property, but q stays required because the
    // first entry asked for it.
    def.fields = {{"q", "string", "Query", {}, std::nullopt, true},
                  {"mode", "string", "Mode", {"x", "y"}, json("x"), false},
                  {"q", "integer", "Replaced", {}, std::nullopt, false}};
    auto schema = domain_input_schema(def);
    EXPECT_EQ(schema["required"], json::array({"action", "resource", "q"}));
    EXPECT_EQ(schema["properties"]["action"],
              (json{{"type", "string"}, {"description", "Action to perform: create, get, list"},
                    {"enum", {"create", "get", "list"}}}));
    EXPECT_EQ(schema["properties"]["resource"]["description"], "Resource type: b, a");
    EXPECT_EQ(schema["properties"]["mode"], (json{{"type", "string"}, {"description", "Mode"}, {"enum", {"x", "y"}},
                                                  {"default", "x"}}));
    EXPECT_EQ(schema["properties"]["q"], (json{{"type", "integer"}, {"description", "Replaced"}}));
}

TEST(DomainSchema, A2ui) {
    auto schema = a2ui_input_schema();
    EXPECT_EQ(schema["type"], "object");
    // With no resource to choose, only the action is required and the resource property is absent.
    EXPECT_EQ(schema["required"], json::array({"action"}));
    EXPECT_FALSE(schema["properties"].contains("resource"));
    EXPECT_EQ(schema["properties"]["action"]["description"],
              "Action to perform: create, delete, list, navigate, update_components, update_data");
    EXPECT_EQ(schema["properties"].size(), 13u);
    EXPECT_EQ(schema["properties"]["surface_type"],
              (json{{"type", "string"}, {"description", "Surface display mode"}, {"enum", {"panel", "window", "overlay"}},
                    {"default", "panel"}}));
    EXPECT_EQ(schema["properties"]["theme"], (json{{"type", "object"}, {"description", "Optional theme overrides"}}));
    EXPECT_EQ(schema["properties"]["view_id"]["default"], "default");
}

}  // namespace
