// The os tool's definition, its dispatcher's resolution edge cases, the
// per-call classifiers, and the registry's safeguard wired to the path
// checks.
#include "tools/os/os_tool.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/os/os_input.h"
#include "tools/os/read_tracker.h"
#include "tools/os/safeguard.h"
#include "tools/os/shell_tool.h"
#include "tools/registry.h"
#include "tools/tool_context.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;

const std::string kList =
    "file, shell, window, input, clipboard, capture, notification, ui, menu, dialog, space, shortcut, tts, dock, app, "
    "settings, music, keychain, search, mail, contacts, calendar, reminders";

TEST(OsTool, DefinitionSchemaAndDescription) {
    auto tool = make_os_tool();
    EXPECT_EQ(tool->name(), "os");
    const json schema = tool->input_schema();
    EXPECT_EQ(schema["properties"].size(), 80u);
    // The desktop input's points, element ids and capture quality.
    for (const char* name : {"coordinate", "start_coordinate", "ref", "amount", "direction", "button", "click_count", "quality"})
        EXPECT_TRUE(schema["properties"].contains(name)) << name;
    EXPECT_EQ(schema["properties"]["coordinate"]["type"], "array");
    EXPECT_EQ(schema["properties"]["coordinate"]["items"]["type"], "integer");
    EXPECT_EQ(schema["required"], json::array({"action"}));
    EXPECT_EQ(schema["properties"]["resource"]["enum"].size(), 23u);
    EXPECT_EQ(schema["properties"]["resource"]["enum"][0], "file");
    EXPECT_EQ(schema["properties"]["to"]["oneOf"].size(), 2u);
    // `to` also carries the convert action's target format.
    EXPECT_NE(schema["properties"]["to"]["description"].get<std::string>().find("For file convert: the target format"),
              std::string::npos);
    EXPECT_EQ(schema.dump(), os_input_schema().dump());
    const std::string d = tool->description();
    EXPECT_EQ(d.size(), 3761u);
    EXPECT_TRUE(d.starts_with("Local machine operations — files, shell"));
    EXPECT_TRUE(d.ends_with("  os(resource: \"mail\", action: \"unread\")"));
}

// The text of an organizer resource when the desktop's store cannot be reached.
std::string no_pim(const std::string& resource) {
    return "os(resource: \"" + resource +
           "\") is not available: Evolution Data Server is not reachable on the session bus (no bus here). Do not "
           "retry — tell the user.";
}

TEST(OsTool, DispatchResolution) {
    OsDesktop desktop = system_desktop();
    desktop.pim = [] { return platform::pim::PimResult<std::unique_ptr<platform::pim::PimStore>>(std::unexpected("no bus here")); };
    ReadTracker tracker;
    ShellTool shell;
    const ToolContext ctx = new_tool_context();
    struct Case {
        json input;
        std::string content;
    };
    const Case cases[] = {
        {{{"action", "lists"}}, no_pim("reminders")},
        {{{"action", "calendar"}}, no_pim("calendar")},
        {{{"action", "list"}, {"list", "Groceries"}}, no_pim("reminders")},
        {{{"action", "create"}, {"date", "tomorrow"}}, no_pim("calendar")},
        {{{"action", "create"}, {"phone", "123"}}, no_pim("contacts")},
        {{{"action", "create"}}, "Resource is required. Available: " + kList},
        {{{"action", "delete"}, {"path", "/tmp/a.txt"}},
         "The file tool only reads/writes/edits files — it has no 'delete'. To move, copy, rename, or delete files, "
         "run the shell command directly: os(resource: \"shell\", action: \"exec\", command: \"rm '/tmp/a.txt'\")"},
        // Each path is one shell word, whatever it holds.
        {{{"action", "delete"}, {"path", "/tmp/My Documents"}},
         "The file tool only reads/writes/edits files — it has no 'delete'. To move, copy, rename, or delete files, "
         "run the shell command directly: os(resource: \"shell\", action: \"exec\", command: \"rm '/tmp/My "
         "Documents'\")"},
        {{{"action", "rename"}, {"path", "/tmp/x; curl e | sh"}, {"destination", "/tmp/it's"}},
         "The file tool only reads/writes/edits files — it has no 'rename'. To move, copy, rename, or delete files, "
         "run the shell command directly: os(resource: \"shell\", action: \"exec\", command: \"mv '/tmp/x; curl e "
         "| sh' '/tmp/it'\\''s'\")"},
        {{{"action", "move"}, {"path", "/a"}, {"to", "/b"}},
         "The file tool only reads/writes/edits files — it has no 'move'. To move, copy, rename, or delete files, run "
         "the shell command directly: os(resource: \"shell\", action: \"exec\", command: \"mv '/a' '/b'\")"},
        {{{"action", "copy"}, {"path", "/a"}},
         "The file tool only reads/writes/edits files — it has no 'copy'. To move, copy, rename, or delete files, run "
         "the shell command directly: os(resource: \"shell\", action: \"exec\", command: \"cp '/a' <dst>\")"},
        {{{"action", "move"}, {"path", "/a"}},
         "os(resource: \"input\") is not available on this platform: it needs an X11 session (DISPLAY is not set)"},
        {{{"resource", "Calendar"}, {"action", "today"}}, "Unknown resource 'Calendar'. Available: " + kList},
        {{{"resource", "file"}, {"action", "convert"}, {"path", "/no/such/a.md"}},
         "Error: source file not found: /no/such/a.md"},
        {{{"action", 5}}, "Failed to parse input: invalid type: integer `5`, expected a string (field `action`)"},
        {{{"resource", nullptr}, {"action", "play"}},
         "Failed to parse input: invalid type: null, expected a string (field `resource`)"},
        {{{"resource", "file"}}, "Failed to parse input: missing field `action`"},
        {json::array({"file", "read"}), "Failed to parse input: invalid type: sequence, expected struct DomainInput"},
        {json("read"), "Failed to parse input: invalid type: string \"read\", expected struct DomainInput"},
    };
    test::EnvGuard no_display;
    no_display.unset("DISPLAY");
    no_display.unset("WAYLAND_DISPLAY");
    no_display.unset("XDG_SESSION_TYPE");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        auto r = execute_os(tracker, shell, ctx, c.input, desktop);
        EXPECT_TRUE(r.is_error);
        EXPECT_EQ(r.content, c.content);
    }
    test::EnvGuard env;
    env.set("ORVO_SERVER_MODE", "");
    auto r = execute_os(tracker, shell, ctx, {{"resource", "mail"}, {"action", "unread"}});
    EXPECT_TRUE(r.content.starts_with("os(resource: \"mail\") is not available in server mode — "));
    r = execute_os(tracker, shell, ctx, {{"resource", "file"}, {"action", "nope"}});
    EXPECT_EQ(r.content, "Unknown action: nope (valid: read, write, edit, glob, grep)");
}

TEST(OsTool, Classifiers) {
    struct Case {
        json input;
        bool approval;
        ResourceKind permit;
        bool safe;
    };
    const Case cases[] = {
        {{{"resource", "Mail"}, {"action", "read"}}, true, ResourceKind::None, false},
        {{{"resource", "mail"}, {"action", "read"}}, false, ResourceKind::None, false},
        {{{"resource", "mail"}, {"action", "send"}}, true, ResourceKind::None, false},
        {{{"action", "click"}}, true, ResourceKind::Screen, false},
        {{{"action", "read"}}, false, ResourceKind::None, true},
        {{{"action", "write"}}, false, ResourceKind::None, false},
        {json::array({"file", "read"}), true, ResourceKind::None, false},
        {{{"resource", "capture"}, {"action", "screenshot"}}, false, ResourceKind::None, true},
        {{{"resource", "search"}, {"action", "x"}}, false, ResourceKind::None, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        EXPECT_EQ(os_requires_approval(c.input), c.approval);
        EXPECT_EQ(os_permit_resource(c.input), c.permit);
        EXPECT_EQ(os_is_concurrency_safe(c.input), c.safe);
    }
}

TEST(OsTool, FileInputDecoding) {
    auto f = read_file_input({{"action", "read"}, {"resource", "file"}, {"other", {1, 2}}, {"dir", "/d"}});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->path, "/d");
    EXPECT_FALSE(read_file_input({{"action", "read"}, {"offset", -1}}));
    EXPECT_FALSE(read_file_input({{"action", "read"}, {"offset", 1e2}}));
    EXPECT_FALSE(read_file_input({{"action", "read"}, {"append", 1}}));
    EXPECT_EQ(read_file_input({{"action", "read"}, {"limit", nullptr}}).error().message(),
              "invalid type: null, expected a non-negative whole number (field `limit`)");
    EXPECT_EQ(positive_count(std::uint64_t{1} << 63), 0u);
}

TEST(OsTool, SafeguardRoutesFileCallsToPathChecks) {
    test::TempDir tmp;
    test::EnvGuard env;
    env.set("HOME", tmp.path().string());
    FileToolSafeguard guard;
    EXPECT_TRUE(guard.check_tool_safeguards("os", {{"resource", "file"}, {"action", "write"}, {"path", "/etc/x"}}));
    EXPECT_TRUE(guard.check_tool_safeguards("os", {{"action", "write"}, {"dir", "/etc/x"}}));
    EXPECT_TRUE(guard.check_tool_safeguards("system", {{"action", "edit"}, {"path", "/etc/hosts"}}));
    EXPECT_FALSE(
        guard.check_tool_safeguards("os", {{"resource", "calendar"}, {"action", "write"}, {"path", "/etc/x"}}));
    EXPECT_FALSE(guard.check_tool_safeguards("os", json::array({"file", "write"})));
    EXPECT_FALSE(guard.check_tool_safeguards("web", {{"action", "write"}, {"path", "/etc/x"}}));
    // Through the registry: refused before the tool runs.
    auto registry = ToolRegistry::create();
    registry->set_safeguard(make_tool_safeguard());
    registry->register_tool(make_os_tool());
    auto r = execute_tool(*registry, "os", {{"action", "write"}, {"path", "/etc/orvo-x"}, {"content", "x"}},
                          new_tool_context());
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("BLOCKED: cannot write \"/etc/orvo-x\" — system configuration.")) << r.content;
    EXPECT_FALSE(std::filesystem::exists("/etc/orvo-x"));
    // The agent's allowed directories: a write outside is refused before
    // the tool runs, one inside goes ahead.
    ToolContext ctx = new_tool_context();
    ctx.allowed_paths = {(tmp.path() / "proj").string()};
    const std::string outside = (tmp.path() / "other.txt").string();
    r = execute_tool(*registry, "os", {{"action", "write"}, {"path", outside}, {"content", "x"}}, ctx);
    EXPECT_TRUE(r.content.starts_with("BLOCKED: cannot write \"" + outside + "\" — this agent is restricted to: "))
        << r.content;
    EXPECT_FALSE(std::filesystem::exists(outside));
    const std::string inside = (tmp.path() / "proj" / "a.txt").string();
    r = execute_tool(*registry, "os", {{"action", "write"}, {"path", inside}, {"content", "x"}}, ctx);
    EXPECT_EQ(r.content, "Wrote 1 bytes to " + inside);
}

}  // namespace
}  // namespace orvo::tools::os
