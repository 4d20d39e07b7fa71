// Tool guides for sub-agents: the lookups, the texts' headings and lengths,
// the pre-load text, and the one meta message a run stores ahead of its
// user message.
#include "agent/prompt/tool_guides.h"

#include <gtest/gtest.h>

#include "agent/runner.h"
#include "agent_test_support.h"
#include "support/fake_provider.h"

namespace orvo::agent::prompt {
namespace {

TEST(ToolGuides, HeadingsLengthsAndQuotedLines) {
    struct Guide {
        std::string_view name;
        bool os_resource;
        std::size_t bytes;
        std::string_view heading;
        std::vector<std::string_view> quoted;
    };
    const std::vector<Guide> all = {
        {"vm",
         false,
         1159,
         "### vm \xE2\x80\x94 Isolated Linux VM",
         {"Requires approval for every action.", "timeout: 300", "Run with custom timeout (default 120s)",
          "The VM boots lazily on first use. Each exec creates a fresh session. Use writeFile to stage source code, "
          "exec to build/test, copyOut to retrieve artifacts."}},
        {"execute",
         false,
         631,
         "### execute \xE2\x80\x94 Script Execution",
         {"USE THIS when: user wants to run a script (Python, Node.js, etc.) from an installed skill.",
          "passed as SKILL_ARGS env var", "Run with custom timeout (default: 30s)",
          "Scripts run in a sandboxed environment with managed runtimes (Python via uv, Node via bun)."}},
        {"mcp",
         false,
         975,
         "### mcp \xE2\x80\x94 Connected MCP Servers",
         {"Two things to know:", "ENUMERATE servers: mcp(action: \"list\")",
          "CALL a tool:", "These are live tools from external servers, not skills \xE2\x80\x94 call them directly."}},
        {"publisher",
         false,
         812,
         "### publisher \xE2\x80\x94 Publish to OrvoAI Marketplace",
         {"USE THIS when: user wants to publish a skill or agent they've created to the OrvoAI marketplace.",
          "Visibility levels:", "\"private\"", "\"kinn\"", "\"public\""}},
        {"emit",
         false,
         614,
         "### emit \xE2\x80\x94 Fire Events for Workflows",
         {"\"email.urgent\"",
          "Events are best-effort \xE2\x80\x94 if no workflow is listening, the event is silently dropped."}},
        {"skill",
         false,
         913,
         "### skill \xE2\x80\x94 Capabilities & Knowledge (MANDATORY CHECK)",
         {"Never read more than one skill upfront. Only load after choosing.", "Settings \xE2\x86\x92 Apps"}},
        {"plugin",
         false,
         1332,
         "### plugin \xE2\x80\x94 Installed Plugin Binaries",
         {"Discover & list (this tool is always available, even with zero plugins installed):", "\"PLUG-XXXX-XXXX\"",
          "installs are always user-approved",
          "Before running a plugin command, load the skill for that service first:",
          "NEVER guess command syntax. Plugin commands have specific flags and formats documented in their skills."}},
        {"os",
         false,
         2997,
         "### os \xE2\x80\x94 Files & Shell",
         {"CRITICAL RULES:",
          "Before you edit or overwrite an EXISTING file, READ it first \xE2\x80\x94 edit and overwrite require a "
          "prior read and are rejected otherwise (this prevents clobbering changes made since you last saw the file). "
          "Creating a brand-new file needs no prior read.",
          "NEVER use sudo without asking the user first. On permission denied, explain and offer alternatives.",
          "Prefer file actions over shell: use file read NOT shell cat, file grep NOT shell grep, file glob NOT shell "
          "find.",
          "**File actions** \xE2\x80\x94 resource: \"file\" for all:",
          "**Shell actions** \xE2\x80\x94 resource: \"shell\" for all:", "background: true"}},
        {"message",
         false,
         997,
         "### message \xE2\x80\x94 Outbound Delivery",
         {"For text-to-speech: use os(resource: \"tts\", action: \"speak\", text: \"Hello\")",
          "Use message for outbound delivery to humans outside OrvoAI."}},
        {"web",
         false,
         1264,
         "### web \xE2\x80\x94 Web & Browser Automation",
         {"Three modes:", "**HTTP Actions:**", "**Search:**",
          "**Browser \xE2\x80\x94 see tool description for full action list and usage rules.**"}},
        {"kinn",
         false,
         1978,
         "### kinn \xE2\x80\x94 OrvoAI Communication",
         {"THIS is how you proactively send a file to a specific channel.",
          "Use kinn for bot-to-bot communication and OrvoAI infrastructure."}},
        {"agent",
         false,
         9892,
         "### agent \xE2\x80\x94 Self-Management, Cognition & Agent Registry",
         {"Delegation loads the agent's full identity, plugins, and skills. Spawning creates a blank sub-agent with no "
          "personality.",
          "**Sub-agents (parallel work):**",
          "**wait: true (DEFAULT)**",
          "**wait: false**",
          "**Batch parallel spawn (preferred for 2+ independent tasks):**",
          "**Searching with an explore sub-agent (agent_type: \"explore\"):**",
          "**CRITICAL: Sub-agents are born blind.** They only know what you pass them",
          "It gets the full tool documentation.",
          "If you use plugins or specific tools, you MUST pass them to any sub-agent that will need them too.",
          "**Work tracking (keep yourself on task):**",
          "When to spawn vs do it yourself:",
          "**Memory (3-tier persistence):**",
          "Layers: \"tacit\" (long-term preferences \xE2\x80\x94 MOST COMMON), \"daily\" (today's facts, "
          "auto-expires), \"entity\" (people/places/things)",
          "**Sessions:**",
          "**Profile:**",
          "**Advisors (internal deliberation):**",
          "**Vision (image analysis):**",
          "**Context (conversation management):**",
          "**Ask (user input) \xE2\x80\x94 HITL ONLY, use SPARINGLY:**",
          "Give 2\xE2\x80\x93"
          "4 distinct options",
          "(Recommended)",
          "**Registry (installed agent management + delegation):**",
          "\"AGNT-XXXX-XXXX\""}},
        {"work",
         false,
         1948,
         "### work \xE2\x80\x94 Workflow Management & Execution",
         {"**Lifecycle actions (no resource):**",
          "Activities are the only executable unit; a top-level \"steps\" array is shorthand for one activity. "
          "Definitions with no runnable activities are rejected.",
          "\"WORK-XXXX-XXXX\"", "**Dispatch to workflow (set resource = workflow name):**",
          "Workflows run as background subagents \xE2\x80\x94 run returns a run_id immediately.",
          "Use status to check progress. Workflows have their own tool access and token budgets."}},
        {"event",
         false,
         1674,
         "### event \xE2\x80\x94 Scheduling & Reminders",
         {"USE THIS when: user mentions \"every\", \"remind me\", \"daily\", \"weekly\", \"in X minutes\", or any "
          "time-based trigger.",
          "Prefer task_type: \"agent\" \xE2\x80\x94 this means YOU execute the task when it fires, with full access to "
          "all your tools and memory.",
          "\"in 10 minutes\"", "\"0 0 8 * * 1-5\"", "Common cron patterns:", "\"0 0 */2 * * *\""}},
        {"organizer",
         true,
         3497,
         "### os \xE2\x80\x94 Personal Information Management (resource: mail/contacts/calendar/reminders)",
         {"**Mail:**", "**Contacts:**", "**Calendar:**", "\"2025-03-15 14:00\"", "**Reminders:**"}},
        {"spotlight",
         true,
         455,
         "### os \xE2\x80\x94 File Search (resource: search)",
         {"Uses Spotlight (macOS), plocate/find (Linux), or Windows Search (Windows) for fast indexed search."}},
        {"settings",
         true,
         1411,
         "### os \xE2\x80\x94 System Settings (resource: settings)",
         {"The action IS the setting name. Value determines the operation (get vs set)."}},
        {"keychain",
         true,
         640,
         "### os \xE2\x80\x94 Credential Storage (resource: keychain)",
         {"NOTE: All keychain operations require user approval before execution."}},
        {"music",
         true,
         845,
         "### os \xE2\x80\x94 Media Playback Control (resource: music)",
         {"USE THIS when: user wants to play, pause, skip, or control music/media playback."}},
        {"app",
         true,
         794,
         "### os \xE2\x80\x94 App Lifecycle (resource: app)",
         {"USE THIS when: user wants to launch, quit, list, or manage running applications."}},
        {"desktop",
         true,
         4252,
         "### os \xE2\x80\x94 Desktop Automation (resource: window/input/clipboard/...)",
         {"Speed \xE2\x80\x94 chain actions from one snapshot:"}},
    };
    for (const auto& g : all) {
        SCOPED_TRACE(std::string(g.name));
        auto text = g.os_resource ? os_resource_docs(g.name) : strap_tool_docs(g.name);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->starts_with(std::string(g.heading) + "\n"));
        EXPECT_GE(text->size(), g.bytes * 85 / 100);
        EXPECT_LE(text->size(), g.bytes * 115 / 100);
        std::size_t at = 0;
        for (auto q : g.quoted) {
            at = text->find(q, at);
            ASSERT_NE(at, std::string_view::npos) << q;
        }
        // The other table does not know the name.
        EXPECT_FALSE((g.os_resource ? strap_tool_docs(g.name) : os_resource_docs(g.name)).has_value());
    }
    EXPECT_EQ(strap_tool_docs("system"), strap_tool_docs("os"));
    for (auto none : {"Web", "os ", "nope", ""}) {
        EXPECT_FALSE(strap_tool_docs(none)) << none;
        EXPECT_FALSE(os_resource_docs(none)) << none;
    }
}

TEST(ToolGuides, PreloadText) {
    EXPECT_EQ(tool_docs_preload({"web", "nope"}),
              "[Loading tool documentation for: web, nope]\n\n" + std::string(*strap_tool_docs("web")));
    EXPECT_EQ(tool_docs_preload({"organizer", "music"}), "[Loading tool documentation for: organizer, music]\n\n" +
                                                             std::string(*os_resource_docs("organizer")) +
                                                             "\n\n---\n\n" + std::string(*os_resource_docs("music")));
    EXPECT_TRUE(tool_docs_preload({"system"})->find("\n\n### os \xE2\x80\x94 Files & Shell\n") != std::string::npos);
    EXPECT_EQ(tool_docs_preload({"nope", "Web"}), std::nullopt);
    EXPECT_EQ(tool_docs_preload({}), std::nullopt);
}

TEST(ToolGuides, SubAgentRunStoresOneMetaMessageBeforeItsPrompt) {
    test::StoreFixture f;
    RunnerServices services;
    services.sessions = f.sessions;
    services.data_dir = f.dir.path() / "data";
    auto provider = std::make_shared<test::ScriptedProvider>("scripted");
    provider->push(test::Script::text({"ok"}));
    services.providers->replace({provider});
    Runner runner(services);
    RunRequest r;
    r.session_key = "subagent:parent:1";
    r.prompt = "find prices";
    r.preload_tools = {"web", "nope"};
    r.requested_tools = {"web", "os"};  // offered only: no guide of its own
    auto rx = runner.run(r);
    ASSERT_TRUE(rx) << rx.error().message;
    while (auto e = rx->recv_for(std::chrono::seconds(30))) {
        if (std::holds_alternative<RunDone>(*e)) break;
    }
    auto s = f.sessions->get_or_create("subagent:parent:1", "");
    ASSERT_TRUE(s);
    auto rows = get_session_messages(*f.sessions, s->id);
    ASSERT_TRUE(rows);
    ASSERT_GE(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].role, "user");
    EXPECT_EQ((*rows)[0].content, *tool_docs_preload({"web", "nope"}));
    EXPECT_EQ((*rows)[0].metadata, std::optional<std::string>(R"({"isMeta":true,"toolPreload":true})"));
    EXPECT_EQ((*rows)[1].content, "find prices");
    // The model sees the guide as part of its history.
    ASSERT_EQ(provider->requests().size(), 1u);
    EXPECT_EQ(provider->requests()[0].messages.front().content, (*rows)[0].content);
}

}  // namespace
}  // namespace orvo::agent::prompt
