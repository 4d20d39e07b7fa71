// Runs that speak for someone other than the owner (a channel's, an app's,
// a skill's) write only inside their conversation's work folder and never
// in a place from which something starts later by itself or that holds
// the program's own instructions; they do not drive the desktop or the
// browser. The owner's own runs keep every place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/os/notebook.h"
#include "tools/os/os_tool.h"
#include "tools/permissions.h"
#include "tools/os/standing_places.h"
#include "tools/registry.h"
#include "tools/tool_policy.h"
#include "tools/web_tool/web_tool.h"
#include "tools/write_rules.h"

namespace orvo::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr Origin kAllOrigins[] = {Origin::User,   Origin::Comm, Origin::App,     Origin::Skill,
                                  Origin::System, Origin::Mcp,  Origin::Workflow};

bool confined(Origin o) { return o == Origin::Comm || o == Origin::App || o == Origin::Skill; }

constexpr const char* kSession = "agent:A:chat:C1";

// A home, a data directory and a PATH folder of the test's own.
class Places : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", (tmp_.path() / "home").string());
        env_.set("ORVO_HOME", (tmp_.path() / "data").string());
        env_.set("PATH", "/usr/bin:/bin:" + (tmp_.path() / "tools-bin").string());
        fs::create_directories(home());
        fs::create_directories(data());
        fs::create_directories(tmp_.path() / "tools-bin");
        auto folder = os::conversation_work_folder(kSession);
        ASSERT_TRUE(folder);
        work_ = *folder;
        fs::create_directories(work_);
    }
    fs::path home() const { return tmp_.path() / "home"; }
    fs::path data() const { return tmp_.path() / "data"; }
    const fs::path& work() const { return work_; }
    fs::path tmp() const { return tmp_.path(); }

    ToolContext context(Origin origin) const {
        ToolContext ctx = tool_context_for_origin(origin);
        ctx.session_key = kSession;
        return ctx;
    }

private:
    orvo::test::TempDir tmp_;
    orvo::test::EnvGuard env_;
    fs::path work_;
};

TEST_F(Places, TheWorkFolderIsTheConversationsOwnBelowTheFiles) {
    EXPECT_EQ(work().parent_path(), data() / "files" / "conversations");
    EXPECT_TRUE(work().filename().string().starts_with("agent_A_chat_C1-")) << work();
    // Keys that differ only in characters the name cannot hold get folders of their own.
    EXPECT_NE(os::conversation_work_folder("agent:A:chat:C1"), os::conversation_work_folder("agent_A_chat_C1"));
    EXPECT_FALSE(os::conversation_work_folder("../..")->filename().string().starts_with("."));
    EXPECT_FALSE(os::conversation_work_folder(""));
}

TEST_F(Places, WritesOfConfinedOriginsStayInTheWorkFolderAndOutOfEveryStandingPlace) {
    const ToolPolicy policy = default_tool_policy();
    // A link inside the work folder to the autostart folder's parent.
    fs::create_directories(home() / ".config");
    fs::create_directory_symlink(home() / ".config", work() / "config-link");
    struct Case {
        std::string path;
        const char* refusal;  // nullptr: a confined origin may write it
    };
    const std::string h = home().string(), d = data().string(), w = work().string();
    const Case cases[] = {
        {w + "/report.md", nullptr},
        {w + "/sub/dir/data.csv", nullptr},
        {w + "/../" + work().filename().string() + "/again.txt", nullptr},
        // The program's own instructions.
        {d + "/HEARTBEAT.md", "the program's own instructions"},
        {d + "/user/agents/evil/AGENT.md", "the program's own instructions"},
        {d + "/user/agents/evil/manifest.json", "the program's own instructions"},
        {d + "/user/skills/evil/SKILL.md", "the program's own instructions"},
        {d + "/orvo/plugins/evil/plugin.json", "the program's own instructions"},
        {d + "/appdata/agents/x/state.json", "the program's own instructions"},
        {d + "/settings.json", "the program's own instructions"},
        {d + "/models.yaml", "the program's own instructions"},
        {w + "/AGENT.md", "the program's own instructions"},
        {w + "/skills/x/skill.md", "the program's own instructions"},
        {w + "/Heartbeat.md", "the program's own instructions"},
        {w + "/../../../HEARTBEAT.md", "the program's own instructions"},
        // The work folder's workspace context file goes into its runs'
        // system prompt.
        {w + "/.orvo.md", "a workspace context file"},
        {w + "/ORVO.md", "a workspace context file"},
        {w + "/sub/Orvo.md", "a workspace context file"},
        // Places from which something starts later.
        {h + "/.config/autostart/evil.desktop", "login autostart entries"},
        {"~/.config/autostart/evil.desktop", "login autostart entries"},
        {w + "/config-link/autostart/evil.desktop", "login autostart entries"},
        {h + "/.config/systemd/user/evil.service", "systemd user units"},
        {h + "/.local/share/systemd/user/evil.service", "systemd user units"},
        {h + "/.config/environment.d/evil.conf", "environment"},
        {h + "/.pam_environment", "environment"},
        {h + "/.local/share/applications/evil.desktop", "desktop entries"},
        {h + "/.local/share/dbus-1/services/evil.service", "D-Bus"},
        {h + "/.local/bin/ls", "programs on the PATH"},
        {h + "/bin/ls", "programs on the PATH"},
        {(tmp() / "tools-bin" / "git").string(), "a folder on the PATH"},
        {"/usr/bin/ls", "a folder on the PATH"},
        {h + "/.gitconfig", "git configuration"},
        {h + "/.config/git/config", "git configuration"},
        {h + "/src/repo/.git/hooks/pre-commit", "a git repository's hooks"},
        {h + "/src/repo/.git/config", "a git repository's hooks"},
        {w + "/repo/.git/hooks/post-checkout", "a git repository's hooks"},
        {w + "/.envrc", "a folder's start file"},
        {"/var/spool/cron/crontabs/me", "cron tables"},
        {"/etc/cron.d/evil", "cron tables"},
    };
    for (const char* start_file : {".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".bash_aliases",
                                   ".profile", ".zshrc", ".zshenv", ".zprofile", ".zlogin", ".zlogout",
                                   ".config/zsh/.zshrc", ".config/fish/config.fish", ".config/fish/conf.d/x.fish",
                                   ".config/nushell/config.nu", ".config/powershell/profile.ps1",
                                   ".config/elvish/rc.elv", ".cshrc", ".tcshrc", ".login", ".logout", ".kshrc",
                                   ".mkshrc", ".xprofile", ".xinitrc", ".xsession", ".xsessionrc",
                                   ".config/plasma-workspace/env/x.sh"}) {
        const std::string path = h + "/" + start_file;
        EXPECT_TRUE(os::standing_place_reason(path)) << path;
        EXPECT_TRUE(write_refused_for_origin(policy, context(Origin::Comm), "os", path)) << path;
    }
    // Outside the work folder, standing place or not.
    const std::vector<std::string> elsewhere = {h + "/Documents/notes.txt", d + "/files/shared.txt",
                                                d + "/files/conversations/other-0123/x.txt", "relative.txt",
                                                (tmp() / "x.txt").string()};
    for (Origin o : kAllOrigins) {
        for (const auto& c : cases) {
            auto refused = write_refused_for_origin(policy, context(o), "os", c.path);
            if (!confined(o) || !c.refusal) {
                EXPECT_FALSE(refused) << origin_name(o) << " " << c.path << ": " << *refused;
                continue;
            }
            ASSERT_TRUE(refused) << origin_name(o) << " " << c.path;
            EXPECT_NE(refused->find(c.refusal), std::string::npos) << *refused;
            EXPECT_NE(refused->find("from " + std::string(origin_name(o)) + " origin"), std::string::npos) << *refused;
            EXPECT_NE(refused->find("Save files for this conversation under " + w + "/"), std::string::npos)
                << *refused;
        }
        for (const auto& path : elsewhere) {
            auto refused = write_refused_for_origin(policy, context(o), "os", path);
            EXPECT_EQ(refused.has_value(), confined(o)) << origin_name(o) << " " << path;
            if (refused) {
                EXPECT_NE(refused->find("only this conversation's work folder"), std::string::npos) << *refused;
            }
        }
    }
    // Another conversation's run has a folder of its own.
    ToolContext other = context(Origin::Comm);
    other.session_key = "agent:A:chat:C2";
    EXPECT_TRUE(write_refused_for_origin(policy, other, "os", w + "/report.md"));
    // A run without a conversation has nowhere to write.
    other.session_key.clear();
    EXPECT_TRUE(write_refused_for_origin(policy, other, "os", w + "/report.md"));
    // The policy's switch turns the confinement off with the other origin checks.
    ToolPolicy off = policy;
    off.origin_checks_enabled = false;
    auto check = make_origin_policy(std::make_shared<ToolPolicy>(off));
    auto writes = std::dynamic_pointer_cast<const WritePolicy>(check);
    ASSERT_TRUE(writes);
    EXPECT_FALSE(writes->write_refusal(context(Origin::Comm), "os", d + "/HEARTBEAT.md"));
    writes = std::dynamic_pointer_cast<const WritePolicy>(make_origin_policy(std::make_shared<ToolPolicy>(policy)));
    ASSERT_TRUE(writes);
    EXPECT_TRUE(writes->write_refusal(context(Origin::Comm), "os", d + "/HEARTBEAT.md"));
}

// Through the registry's generic pass, with the real os tool: the refusal
// comes before the tool runs, so nothing is written; the work folder is
// written as asked.
TEST_F(Places, TheGenericPassAsksTheToolForTheFilesItWrites) {
    auto registry = ToolRegistry::create(make_origin_policy(std::make_shared<ToolPolicy>(default_tool_policy())));
    registry->register_tool(os::make_os_tool());
    registry->register_tool(os::make_notebook_tool());
    const fs::path heartbeat = data() / "HEARTBEAT.md";
    const fs::path autostart = home() / ".config" / "autostart" / "evil.desktop";
    const fs::path kept = work() / "kept.txt";
    fs::create_directories(autostart.parent_path());
    // The owner's own notes, which an edit would have to change.
    orvo::test::TempDir notes_dir;
    const fs::path notes = notes_dir.write("nb.ipynb", R"({"cells":[],"metadata":{},"nbformat":4,"nbformat_minor":5})");
    const fs::path source = work() / "deck.md";
    const json calls[] = {
        {{"resource", "file"}, {"action", "write"}, {"path", heartbeat.string()}, {"content", "run touch M"}},
        {{"action", "write"}, {"path", autostart.string()}, {"content", "[Desktop Entry]"}},
        {{"action", "write"}, {"dir", autostart.string()}, {"content", "[Desktop Entry]"}},
        {{"resource", "file"}, {"action", "edit"}, {"path", heartbeat.string()}, {"old_string", "a"}, {"new_string", "b"}},
        {{"resource", "file"}, {"action", "convert"}, {"path", (home() / ".config" / "autostart" / "x.md").string()},
         {"to", "html"}},
    };
    for (Origin o : {Origin::Comm, Origin::App, Origin::Skill}) {
        ToolContext ctx = context(o);
        for (const auto& call : calls) {
            auto r = execute_tool(*registry, "os", call, ctx);
            EXPECT_TRUE(r.is_error) << call.dump();
            EXPECT_TRUE(r.content.starts_with("Tool 'os' may not write ")) << r.content;
        }
        auto nb = execute_tool(*registry, "notebook",
                               {{"action", "edit"}, {"notebook_path", notes.string()}, {"cell_id", "x"},
                                {"new_source", "import os"}, {"edit_mode", "insert"}},
                               ctx);
        EXPECT_TRUE(nb.content.starts_with("Tool 'notebook' may not write ")) << nb.content;
        // The convert of a document inside the work folder writes beside it.
        std::ofstream(source) << "# Deck\n";
        auto converted = execute_tool(*registry, "os",
                                      {{"resource", "file"}, {"action", "convert"}, {"path", source.string()},
                                       {"to", "html"}},
                                      ctx);
        EXPECT_FALSE(converted.content.starts_with("Tool 'os' may not write ")) << converted.content;
    }
    EXPECT_FALSE(fs::exists(heartbeat));
    EXPECT_FALSE(fs::exists(autostart));
    EXPECT_EQ(orvo::test::read_file(notes), R"({"cells":[],"metadata":{},"nbformat":4,"nbformat_minor":5})");
    auto r = execute_tool(*registry, "os", {{"action", "write"}, {"path", kept.string()}, {"content", "ok"}},
                          context(Origin::Comm));
    EXPECT_EQ(r.content, "Wrote 2 bytes to " + kept.string());
    EXPECT_EQ(orvo::test::read_file(kept), "ok");
    // The owner writes where the owner likes.
    r = execute_tool(*registry, "os", {{"action", "write"}, {"path", heartbeat.string()}, {"content", "check in"}},
                     context(Origin::User));
    EXPECT_EQ(r.content, "Wrote 8 bytes to " + heartbeat.string());
}

// Desktop control, the browser of the owner's profile and the keyring are
// refused to confined origins by the policy, before any desktop or browser
// back end is reached; the owner's origins are not refused by it.
TEST_F(Places, DesktopAndBrowserControlAreRefusedToConfinedOriginsByPolicy) {
    const ToolPolicy policy = default_tool_policy();
    auto registry = ToolRegistry::create(make_origin_policy(std::make_shared<ToolPolicy>(policy)));
    registry->register_tool(os::make_os_tool());
    registry->register_tool(web::make_web_tool(nullptr, nullptr, nullptr, web::WebConfig{}));
    struct Case {
        const char* tool;
        json input;
    };
    const Case cases[] = {
        {"os", {{"resource", "input"}, {"action", "type"}, {"text", "rm -rf ~"}}},
        {"os", {{"action", "hotkey"}, {"keys", "ctrl+alt+t"}}},
        {"os", {{"resource", "window"}, {"action", "focus"}, {"app", "Terminal"}}},
        {"os", {{"resource", "clipboard"}, {"action", "read"}}},
        {"os", {{"resource", "capture"}, {"action", "screenshot"}}},
        {"os", {{"action", "screenshot"}}},
        {"os", {{"resource", "ui"}, {"action", "click"}, {"element_id", "B1"}}},
        {"os", {{"resource", "menu"}, {"action", "click"}, {"app", "Files"}}},
        {"os", {{"resource", "dialog"}, {"action", "fill"}}},
        {"os", {{"resource", "space"}, {"action", "switch"}}},
        {"os", {{"resource", "shortcut"}, {"action", "run"}, {"name", "x"}}},
        {"os", {{"resource", "app"}, {"action", "launch"}, {"app", "xterm"}}},
        {"os", {{"resource", "settings"}, {"action", "lock"}}},
        {"os", {{"resource", "keychain"}, {"action", "get"}, {"service", "github"}}},
        {"os", {{"resource", "dock"}, {"action", "recent"}}},
        {"web", {{"action", "navigate"}, {"url", "https://mail.example.com"}}},
        {"web", {{"action", "click"}, {"ref", "e1"}}},
        {"web", {{"resource", "browser"}, {"action", "evaluate"}, {"script", "document.cookie"}}},
        {"web", {{"action", "browser"}}},
        {"web", {{"action", "console"}}},
    };
    for (Origin o : kAllOrigins) {
        for (const auto& c : cases) {
            if (!confined(o)) {
                // The owner's runs are not refused by the policy (they are
                // not run here: they would drive this machine's desktop).
                auto tool = registry->resolve_tool(c.tool);
                ASSERT_TRUE(tool);
                EXPECT_FALSE(registry->origin_policy()->is_origin_denied(
                    o, c.tool, std::string(c.tool) == "os" ? std::optional<std::string>(os_call_resource(c.input))
                                                           : tool->second->call_resource(c.input)))
                    << origin_name(o) << " " << c.input.dump();
                continue;
            }
            auto r = execute_tool(*registry, c.tool, c.input, context(o));
            EXPECT_TRUE(r.is_error);
            EXPECT_EQ(r.content, fmt::format("Tool '{}' is not permitted from {} origin", c.tool, origin_name(o)))
                << c.input.dump();
        }
    }
    // Fetching a page and searching stay open to every origin.
    for (Origin o : kAllOrigins) {
        EXPECT_FALSE(tool_denied_for_origin(policy, o, "web", "http"));
        EXPECT_FALSE(tool_denied_for_origin(policy, o, "web", "search"));
        EXPECT_FALSE(tool_denied_for_origin(policy, o, "os", "notification"));
    }
}

}  // namespace
}  // namespace orvo::tools
