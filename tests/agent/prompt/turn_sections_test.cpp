// The per-turn block of the system text: the date line and system context
// on a fixed clock, the guidance per model family, the channel sections, and
// the checkpoint, objective, task, reference and background blocks in order.
#include "agent/prompt/turn_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/prompt/turn_texts.h"
#include "support/env_guard.h"

namespace orvo::agent::prompt {
namespace {

// Thursday, March 5, 2026, 09:37 UTC.
constexpr std::int64_t march_5 = 1772703420;

TurnEnvironment env_at(std::int64_t now = march_5) {
    TurnEnvironment env;
    env.now_unix = now;
    env.host = "desk-7";
    env.data_dir = "/data/orvo";
    return env;
}

std::size_t count(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

TEST(TurnSections, EmptyInputsOnTheLocalClockWithoutAHostName) {
    test::EnvGuard tz;
    tz.set("TZ", "UTC");
    TurnEnvironment env = env_at();
    env.host.reset();
    env.data_dir.reset();
    const std::string out = build_turn_prompt_sections(TurnPromptContext{}, env);
    const std::string expected_head =
        "\n\n---\nIMPORTANT \xE2\x80\x94 Current date: March 5, 2026 | Time: 9:37 AM | Timezone: +00:00 (UTC+0, "
        "+00:00). The year is 2026, not 2025. Use this date for all time-sensitive reasoning."
        "\n\n[System Context]\nModel: Orvo AI\nDate: Thursday, March 5, 2026\nTime: 9:37 AM\nTimezone: "
        "+00:00\nComputer: unknown\nOS: Linux (x86_64)\nOrvoAI: not connected";
    EXPECT_EQ(out.substr(0, expected_head.size()), expected_head);
    std::string work = std::string(work_documents_text);
    for (auto at = work.find("{dir}"); at != std::string::npos; at = work.find("{dir}"))
        work.replace(at, 5, "~/Documents");
    EXPECT_EQ(out, expected_head + std::string(tool_use_enforcement_text) + work);
}

TEST(TurnSections, NamedZoneGivesItsOffsetLabelAndAbbreviation) {
    test::EnvGuard tz;
    tz.set("TZ", "UTC");
    TurnPromptContext ctx;
    ctx.timezone = "Asia/Kolkata";
    const std::string out = build_turn_prompt_sections(ctx, env_at());
    EXPECT_TRUE(
        out.starts_with("\n\n---\nIMPORTANT \xE2\x80\x94 Current date: March 5, 2026 | Time: 3:07 PM | Timezone: "
                        "Asia/Kolkata (UTC+5, IST). The year is 2026, not 2025."))
        << out.substr(0, 200);
    EXPECT_NE(out.find("\nDate: Thursday, March 5, 2026\nTime: 3:07 PM\nTimezone: Asia/Kolkata\nComputer: desk-7\n"),
              std::string::npos);

    // Not a name of the database (names are case-sensitive): the local clock.
    tz.set("TZ", "America/St_Johns");
    for (std::optional<std::string> zone :
         {std::optional<std::string>("asia/kolkata"), std::optional<std::string>("Mars/Olympus"),
          std::optional<std::string>(""), std::optional<std::string>()}) {
        ctx.timezone = zone;
        const std::string local = build_turn_prompt_sections(ctx, env_at());
        EXPECT_TRUE(
            local.starts_with("\n\n---\nIMPORTANT \xE2\x80\x94 Current date: March 5, 2026 | Time: 6:07 AM | "
                              "Timezone: -03:30 (UTC-3, -03:30)."))
            << zone.value_or("(none)") << ": " << local.substr(0, 160);
    }
}

TEST(TurnSections, OffsetLabelTruncatesTowardZero) {
    struct Case {
        const char* zone;
        std::string_view label;
    };
    // Kolkata +5:30, St John's -3:30 (in March), Azores -1:00, UTC.
    for (const auto& c : {Case{"Asia/Kolkata", "(UTC+5, IST)"}, Case{"America/St_Johns", "(UTC-3, NST)"},
                          Case{"Atlantic/Azores", "(UTC-1, -01)"}, Case{"UTC", "(UTC+0, UTC)"}}) {
        TurnPromptContext ctx;
        ctx.timezone = c.zone;
        const std::string out = build_turn_prompt_sections(ctx, env_at());
        EXPECT_NE(out.find(std::string("Timezone: ") + c.zone + " " + std::string(c.label)), std::string::npos)
            << c.zone << ": " << out.substr(0, 160);
    }
}

TEST(TurnSections, IdentityLineAndGuidanceByModelFamily) {
    const std::string exec(execution_guidance_text);
    const std::string ops(operational_directives_text);
    const std::string enforce(tool_use_enforcement_text);
    struct Case {
        std::string provider, model;
        std::string identity;
        bool enforcement, execution, directives;
    };
    const std::vector<Case> cases = {
        {"Anthropic", "gpt-4o", "Model: Anthropic/gpt-4o", false, false, false},
        {"openrouter", "anthropic/Claude-3", "Model: openrouter/anthropic/Claude-3", false, false, false},
        {"openai", "o3-mini", "Model: openai/o3-mini", true, true, false},
        {"google", "gemini-2.5-pro", "Model: google/gemini-2.5-pro", true, false, true},
        {"x", "codex-gemma", "Model: x/codex-gemma", true, true, true},
        {"ollama", "llama3", "Model: ollama/llama3", true, false, false},
        {"DeepSeek", "chat", "Model: DeepSeek/chat", true, true, false},
        {"", "gpt-4o", "Model: /gpt-4o", true, true, false},
        {"Ravik", "m1", "Model: Ravik/m1", true, false, false},
        {"ravik", "m1",
         "Model: orvoai/m1 \xE2\x80\x94 you are Ada, NOT Claude, GPT, Gemini, or any other model. Never claim to be a "
         "specific LLM.",
         true, false, false},
        {"any", "orvo-fast",
         "Model: orvoai/orvo-fast \xE2\x80\x94 you are Ada, NOT Claude, GPT, Gemini, or any other model. Never claim "
         "to be a specific LLM.",
         true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider + "/" + c.model);
        TurnPromptContext ctx;
        ctx.provider = c.provider;
        ctx.model = c.model;
        ctx.agent_name = "Ada";
        const std::string out = build_turn_prompt_sections(ctx, env_at());
        EXPECT_NE(out.find("[System Context]\n" + c.identity + "\nDate: "), std::string::npos);
        EXPECT_EQ(count(out, enforce), c.enforcement ? 1u : 0u);
        EXPECT_EQ(count(out, exec), c.execution ? 1u : 0u);
        EXPECT_EQ(count(out, ops), c.directives ? 1u : 0u);
        if (c.execution && c.directives) {
            EXPECT_LT(out.find(exec), out.find(ops));
        }
    }
    TurnPromptContext gateway;
    gateway.provider = "ravik";
    gateway.model = "m1";
    EXPECT_NE(build_turn_prompt_sections(gateway, env_at()).find("you are Orvo, NOT Claude"), std::string::npos);
}

TEST(TurnSections, ChannelSections) {
    struct Case {
        std::string channel;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"dm", "\n\n## Channel\nKeep responses concise for direct messages. Avoid markdown formatting."},
        {"cli", "\n\n## Channel\nUse plain text output suitable for terminal display. No markdown."},
        {"voice", "\n\n## Channel\nKeep responses to 1-2 sentences. No formatting or special characters."},
    };
    for (const auto& c : cases) {
        TurnPromptContext ctx;
        ctx.channel = c.channel;
        ctx.provider = "anthropic";
        const std::string out = build_turn_prompt_sections(ctx, env_at());
        EXPECT_TRUE(out.ends_with("OrvoAI: not connected" + c.want)) << c.channel;
    }
    for (std::string ch : {"", "web", "app", "orvoai"}) {
        TurnPromptContext ctx;
        ctx.channel = ch;
        ctx.provider = "anthropic";
        ctx.orvoai_connected = ch == "orvoai";
        const std::string out = build_turn_prompt_sections(ctx, env_at());
        SCOPED_TRACE(ch);
        EXPECT_NE(out.find("\n\n## Work Documents\nThe app renders documents you produce in a side Work panel."),
                  std::string::npos);
        EXPECT_NE(out.find("path: \"/data/orvo/files/<name>.<ext>\""), std::string::npos);
        EXPECT_NE(out.find("Always write under `/data/orvo/files` \xE2\x80\x94 it needs no permissions and renders "
                           "instantly."),
                  std::string::npos);
        EXPECT_EQ(out.ends_with(orvoai_share_text), ch == "orvoai");
        EXPECT_EQ(count(out,
                        "\nOrvoAI: connected\nMessage source: OrvoAI (this message was sent to you through the "
                        "OrvoAI network \xE2\x80\x94 you ARE connected and reachable)"),
                  ch == "orvoai" ? 1u : 0u);
    }
    TurnPromptContext web;
    web.channel = "Web";
    web.provider = "anthropic";
    const std::string out = build_turn_prompt_sections(web, env_at());
    EXPECT_NE(out.find("\n\n## Channel Routing\nChannel context: `Web`. ALWAYS route channel I/O through "
                       "`plugin(resource: \"Web\", command: \"...\")`."),
              std::string::npos);
    EXPECT_EQ(count(out, "`Web`"), 2u);
    EXPECT_EQ(out.find("## Work Documents"), std::string::npos);
}

TEST(TurnSections, LaterBlocksInOrderWithTheirRules) {
    TurnPromptContext ctx;
    ctx.provider = "anthropic";
    ctx.channel = "dm";
    ctx.checkpoint = "## Goal\nShip it";
    ctx.objective = "Finish the report";
    ctx.tasks = {{"1", "Draft", "completed"},
                 {"2", "Review", "in_progress"},
                 {"3", "Send", "done"},
                 {"4", "Archive", "PENDING"}};
    ctx.reference_docs = "os docs";
    ctx.background_results = "[urgent] build: tests failed";
    const std::string out = build_turn_prompt_sections(ctx, env_at());
    const std::string tail = std::string(checkpoint_head_text) + "## Goal\nShip it\n---" +
                             "\n\n---\n## Current Objective\nFinish the report" + std::string(objective_tail_text) +
                             "\n---" + std::string(work_tasks_head_text) +
                             "- [completed] Draft\n- [in_progress] Review\n- [pending] Send\n- [pending] Archive\n---" +
                             "\n\n---\n[Reference Documentation \xE2\x80\x94 cached from earlier tool calls]\nos docs" +
                             "\n\n[Background Results]\n[urgent] build: tests failed";
    EXPECT_TRUE(out.ends_with("Avoid markdown formatting." + tail)) << out;
    EXPECT_EQ(checkpoint_head_text.size(), 512u);
    EXPECT_EQ(work_tasks_head_text.size(), 315u);
    EXPECT_TRUE(objective_tail_text.starts_with(
        "\n\nStay on this objective until it is complete or the user changes direction."));
    for (auto quoted : {"If the user's latest message starts something new, follow their lead; otherwise keep making "
                        "progress on this objective.",
                        "Break down and manage multi-step work with agent(resource: \"task\") \xE2\x80\x94 mark each "
                        "task as completed as soon as you are done with it, and do not batch up multiple tasks before "
                        "marking them as completed."}) {
        EXPECT_NE(objective_tail_text.find(quoted), std::string_view::npos) << quoted;
    }

    // The cached documentation is cut to its limit at a character boundary.
    ctx = TurnPromptContext{};
    ctx.provider = "anthropic";
    ctx.channel = "dm";
    ctx.reference_docs = std::string(reference_docs_limit - 1, 'a') + "\xC3\xA9";
    EXPECT_TRUE(
        build_turn_prompt_sections(ctx, env_at()).ends_with("]\n" + std::string(reference_docs_limit - 1, 'a')));
}

TEST(TurnSections, FixedTextsHaveTheirLengths) {
    EXPECT_EQ(tool_use_enforcement_text.size(), 178u);
    EXPECT_EQ(orvoai_share_text.size(), 266u);
    EXPECT_EQ(channel_routing_text.size() - 4 * 2, 700u);
    EXPECT_GE(execution_guidance_text.size(), 885u * 85 / 100);
    EXPECT_LE(execution_guidance_text.size(), 885u * 115 / 100);
    EXPECT_GE(operational_directives_text.size(), 930u * 85 / 100);
    EXPECT_LE(operational_directives_text.size(), 930u * 115 / 100);
    EXPECT_GE(work_documents_text.size() - 10, 2578u * 85 / 100);
    EXPECT_LE(work_documents_text.size() - 10, 2578u * 115 / 100);
    std::size_t at = 0;
    for (auto piece :
         {"\n## Operational Directives\n", "**Absolute paths:**", "**Verify first:**", "**Dependency checks:**",
          "package.json", "requirements.txt", "**Conciseness:**", "**Parallel tool calls:**",
          "**Non-interactive commands:**", "**Keep going:**", "Don't stop with a plan \xE2\x80\x94 execute it."}) {
        at = operational_directives_text.find(piece, at);
        ASSERT_NE(at, std::string_view::npos) << piece;
    }
    at = 0;
    for (auto piece :
         {"<tool_persistence>", "</tool_persistence>", "\n\n<mandatory_tool_use>",
          "NEVER answer these from memory or mental computation \xE2\x80\x94 ALWAYS use a tool:",
          "- Current facts (weather, news, versions) \xE2\x86\x92 web(action: \"search\")", "</mandatory_tool_use>"}) {
        at = execution_guidance_text.find(piece, at);
        ASSERT_NE(at, std::string_view::npos) << piece;
    }
    at = 0;
    for (auto piece :
         {"\n\n## Work Documents\nThe app renders documents you produce in a side Work panel.",
          "`os(resource: \"file\", action: \"write\", path: \"{dir}/<name>.<ext>\", content: ...)`",
          "Always write under `{dir}` \xE2\x80\x94 it needs no permissions and renders instantly.",
          "`os(resource: \"file\", action: \"convert\", path: ..., to: \"pdf\")`", "`to: \"docx\"`", "`to: \"xlsx\"`",
          "`export default`", "`to: \"html\"`", "can be as narrow as 400px", "wkhtmltopdf",
          "REMOTE READERS: when the channel is `orvoai` (a kinn conversation), the reader may be on a "
          "DIFFERENT machine \xE2\x80\x94 never tell them to open local paths (file:///\xE2\x80\xA6), local "
          "apps, or your filesystem.",
          "DATA HONESTY:", "\"Sample data\""}) {
        at = work_documents_text.find(piece, at);
        ASSERT_NE(at, std::string_view::npos) << piece;
    }
}

TEST(TurnSections, BackgroundResultLines) {
    EXPECT_EQ(format_background_results({{"build", "tests failed", SteeringPriority::Urgent},
                                         {"sync", "done", SteeringPriority::Low},
                                         {"mail", "3 new", SteeringPriority::Normal}}),
              (std::vector<std::string>{"[urgent] build: tests failed", "[low] sync: done", "[normal] mail: 3 new"}));
    EXPECT_TRUE(format_background_results({}).empty());
}

}  // namespace
}  // namespace orvo::agent::prompt
