// The static system prompt: its parts in order around the one cache boundary,
// the voice and pacing choice, the placeholder replacement and the lengths of
// the texts that are written to their description.
#include "agent/prompt/system_prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/prompt/prompt_texts.h"

namespace orvo::agent::prompt {
namespace {

// Checks the builder of the static system prompt by composing prompts from chosen inputs and
// comparing the resulting bytes with literal text. Most tests fill a SystemPromptInputs, call
// build_system_prompt and then search the whole string or split it at the cache marker to look at
// the stable and the per-turn half separately. The marker is spelled out again here instead of
// being taken from the header, so a change to the real constant shows up as a failure. Other tests
// look at the text constants themselves, at the breakpoint offsets and at the channel rule for the
// action-only voice. The tests share no mutable state and can run in any order.
constexpr std::string_view marker =
    "\n<!-- CACHE_BOUNDARY -->\n[--- cache boundary: content below changes per-turn ---]\n";

// Counts matches that don't overlap, because each search resumes after the end of the last hit.
// The needle must not be empty: an empty one matches where the search resumes and the loop would
// not advance.
std::size_t count(std::string_view text, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// Cuts at the first marker. The marker's own leading line feed is left out, so when something
// precedes it the result still ends with the blank-line joint "\n\n".
std::string before_marker(const std::string& p) { return p.substr(0, p.find(marker)); }
// Needs a prompt that contains the marker. Without one, find gives npos, and npos + 82 wraps round
// to 81, so the text from byte 81 on would be returned as if it were the tail.
std::string after_marker(const std::string& p) { return p.substr(p.find(marker) + marker.size()); }

// Gives each part of the prompt a short, distinct text so that its position can be recognised. The
// ordering and lean tests compare against these exact strings, so changing a value here means
// changing their expected literals too. The lean and action-only flags and the help site keep
// their defaults.
SystemPromptInputs full() {
    SystemPromptInputs in;
    in.agent_name = "Ada";
    in.soul = "Calm and precise.";
    in.rules = "Never book flights.";
    in.persona = "A research analyst.";
    in.model_id = "gpt-4o";
    in.memory_context = "# Identity\nAda";
    in.skills_context = "SKILLS";
    in.agent_config = "CONFIG";
    in.workspace_context = "Repo notes";
    in.agent_catalog = "AGENTS";
    in.skills_catalog = "CATALOG";
    in.forced_skill = "FORCED";
    in.available_models = "- a/b";
    in.channel = "web";
    return in;
}

TEST(SystemPrompt, MarkerIsEightyTwoBytes) {
    EXPECT_EQ(cache_boundary_marker, marker);
    // The sum is 1 + 23 + 1 + 56 + 1: three line feeds around the 23-byte comment line and the
    // 56-byte bracketed line.
    EXPECT_EQ(cache_boundary_marker.size(), 82u);
}

TEST(SystemPrompt, EmptyInputsGiveBaseGuidesMediaAndMarker) {
    const std::string p = build_system_prompt(SystemPromptInputs{});
    EXPECT_EQ(count(p, marker), 1u);
    EXPECT_TRUE(p.ends_with(marker));
    // An empty agent name is still substituted, which leaves "You are ," with nothing before the
    // comma.
    EXPECT_TRUE(p.starts_with("You are , an AI employee running locally on the user's computer."));
    // Base text, guides, inline media and marker joined by blank lines.
    const auto guides = p.find("\n\n## Web & Research\n");
    const auto media = p.find("\n\n## Inline Media \xE2\x80\x94 Images & Video Embeds\n");
    ASSERT_NE(guides, std::string::npos);
    ASSERT_NE(media, std::string::npos);
    EXPECT_LT(guides, media);
    // With no per-turn text the marker is the very end of the prompt, so cutting off its length
    // leaves the inline media text plus the blank-line joint that precedes the marker.
    EXPECT_TRUE(p.substr(0, p.size() - marker.size()).ends_with(std::string(inline_media_text) + "\n\n"));
    EXPECT_EQ(p.find("## Soul"), std::string::npos);
    EXPECT_EQ(p.find("You are powered by the model"), std::string::npos);
    EXPECT_EQ(p.find("{agent_name}"), std::string::npos);
    EXPECT_EQ(p.find("{comm_style}"), std::string::npos);
    EXPECT_EQ(p.find("{pacing}"), std::string::npos);
}

TEST(SystemPrompt, PartsInOrderAroundTheMarker) {
    const std::string p = build_system_prompt(full());
    const std::vector<std::string> head = {
        "You are Ada, an AI employee",
        "\n\n## Soul\n\nEmbody this personality and tone. This is who you ARE \xE2\x80\x94 your voice, values, and "
        "boundaries.\n\nCalm and precise.",
        "\n\n## Rules\n\nYou MUST follow these behavior constraints and guardrails.\n\nNever book flights.",
        "\n\n## Your Persona\n\nA research analyst.",
        "\n\nYou are powered by the model `gpt-4o`. Answer model questions from this identifier; upstream model "
        "lineage is not exposed to you \xE2\x80\x94 do not speculate about it.",
        "\n\n## Web & Research",
        "\n\n## Inline Media",
    };
    const std::string b = before_marker(p);
    // Each search starts where the previous piece ended, so the pieces must appear in this order
    // and not merely somewhere in the text.
    std::size_t at = 0;
    for (const auto& piece : head) {
        const auto found = b.find(piece, at);
        // Must be an ASSERT: going on with npos would wrap the next start position to a small
        // number and make later failures misleading.
        ASSERT_NE(found, std::string::npos) << piece;
        at = found + piece.size();
    }
    // Full equality pins the order, the joints and the absence of trailing text. Memory, skills,
    // config, catalogs and the forced skill go in as given, while workspace notes and the model
    // list get a heading from the builder.
    EXPECT_EQ(after_marker(p),
              "\n\n# Identity\nAda\n\nSKILLS\n\nCONFIG\n\n## Workspace Context\n\nRepo notes\n\nAGENTS\n\nCATALOG\n\n"
              "FORCED\n\n## Model Switching\n\nUsers can ask to switch models. Available models:\n- a/b\n\nWhen a user "
              "asks to switch models, acknowledge the request and confirm the switch.");
    // Three line feeds on each side of the marker's text.
    EXPECT_NE(p.find("\n\n\n<!-- CACHE_BOUNDARY -->\n[--- cache boundary: content below changes per-turn ---]\n\n\n"),
              std::string::npos);
}

TEST(SystemPrompt, LeanPromptDropsGuidesMediaCatalogsAndModels) {
    SystemPromptInputs in = full();
    in.lean_prompt = true;
    const std::string p = build_system_prompt(in);
    const std::string b = before_marker(p);
    // The model sentence becomes the last part before the marker once guides and media are gone.
    EXPECT_TRUE(b.ends_with("do not speculate about it.\n\n"));
    EXPECT_EQ(b.find("## Web & Research"), std::string::npos);
    EXPECT_EQ(b.find("## Inline Media"), std::string::npos);
    // The forced skill stays in a lean prompt although both catalogs and the model list are
    // dropped.
    EXPECT_EQ(after_marker(p),
              "\n\n# Identity\nAda\n\nSKILLS\n\nCONFIG\n\n## Workspace Context\n\nRepo notes\n\nFORCED");
}

TEST(SystemPrompt, PresentButEmptyTextsAddNoHeading) {
    SystemPromptInputs in;
    in.soul = "";
    in.rules = "";
    in.persona = "";
    in.workspace_context = "";
    in.memory_context = "";
    in.forced_skill = "";
    const std::string p = build_system_prompt(in);
    for (auto heading : {"## Soul", "## Rules", "## Your Persona", "## Workspace Context"}) {
        EXPECT_EQ(p.find(heading), std::string::npos) << heading;
    }
    // Ending on the marker also shows that the empty memory and forced-skill texts add no stray
    // blank lines after it.
    EXPECT_TRUE(p.ends_with(marker));
}

TEST(SystemPrompt, PacingFollowsTheExactChannelName) {
    const std::string chat_pacing(chat_channel_pacing_text);
    const std::string default_pacing(default_pacing_text);
    struct Case {
        std::string channel;
        bool action_only;
        std::string_view want;  // "chat", "default" or "none"
    };
    // Channel names match byte for byte, so a capital letter or a space on either side falls back
    // to the default pacing. The action-only flag outranks the channel: "slack" gets chat pacing
    // without it and none with it. The builder obeys the flag it is given, as "web" with false
    // still gets the standard voice.
    const std::vector<Case> cases = {
        {"slack", false, "chat"},     {"teams", false, "chat"},      {"discord", false, "chat"},
        {"telegram", false, "chat"},  {"mattermost", false, "chat"}, {"Slack", false, "default"},
        {" slack", false, "default"}, {"slack ", false, "default"},  {"web", false, "default"},
        {"", false, "default"},       {"slack", true, "none"},       {"web", true, "none"},
    };
    for (const auto& c : cases) {
        SystemPromptInputs in;
        in.channel = c.channel;
        in.action_only_voice = c.action_only;
        const std::string p = build_system_prompt(in);
        SCOPED_TRACE("channel '" + c.channel + "'");
        // Counting whole texts works only while neither pacing text contains the other; otherwise
        // one prompt would count for both.
        EXPECT_EQ(count(p, chat_pacing), c.want == "chat" ? 1u : 0u);
        EXPECT_EQ(count(p, default_pacing), c.want == "default" ? 1u : 0u);
        // This phrase stands for the standard voice and the one checked next for the action-only
        // voice, so exactly one of the two voices must be present.
        EXPECT_EQ(count(p, "**acknowledge \xE2\x86\x92 work \xE2\x86\x92 report.**"), c.action_only ? 0u : 1u);
        EXPECT_EQ(count(p, "Skip filler and preamble."), c.action_only ? 1u : 0u);
    }
}

TEST(SystemPrompt, PlaceholdersAreReplacedEverywhereButPacingOnlyInTheVoice) {
    SystemPromptInputs in;
    in.agent_name = "Ada";
    in.rules = "Sign as {agent_name}. Keep {pacing} as written.";
    in.memory_context = "Style: {comm_style}";
    const std::string p = build_system_prompt(in);
    // The pacing slot is filled only inside the voice text, so the same placeholder typed into the
    // rules survives as plain text.
    EXPECT_NE(p.find("Sign as Ada. Keep {pacing} as written."), std::string::npos);
    EXPECT_EQ(count(p, "## How You Work"), 2u);  // the base text's slot and the memory text's
    EXPECT_EQ(p.find("{agent_name}"), std::string::npos);
    EXPECT_EQ(p.find("{comm_style}"), std::string::npos);
    // A name that looks like a placeholder is not replaced again.
    in.agent_name = "{agent_name}";
    // Replacement has to continue after the inserted name. Resuming at its start would find the
    // same placeholder again and never finish.
    EXPECT_EQ(count(build_system_prompt(in), "Sign as {agent_name}."), 1u);
}

TEST(SystemPrompt, BeforeTheMarkerIsTheSameForTheSameAgentModelChannelAndFlags) {
    SystemPromptInputs a = full();
    SystemPromptInputs b = full();
    // Only inputs that land after the marker differ here, so the part before it must stay
    // byte-identical, as a reusable cached prefix requires.
    b.memory_context = "# Identity\nother";
    b.skills_context = "other";
    b.available_models = "- c/d";
    EXPECT_EQ(before_marker(build_system_prompt(a)), before_marker(build_system_prompt(b)));
    // The model sentence sits before the marker, so a new model has to change that half.
    b.model_id = "gpt-5";
    EXPECT_NE(before_marker(build_system_prompt(a)), before_marker(build_system_prompt(b)));
}

TEST(SystemPrompt, HelpSiteClosesTheBaseText) {
    SystemPromptInputs in;
    in.help_site = "https://help.example.invalid";
    const std::string p = build_system_prompt(in);
    // The full stop after the address comes from the base text, and the guides follow directly
    // because no soul, rules, persona or model is set.
    EXPECT_NE(p.find("point the user to https://help.example.invalid.\n\n## Web & Research"), std::string::npos);
    EXPECT_EQ(p.find("{help_site}"), std::string::npos);
}

// The texts written to their description: headings and quoted sentences in
// order, and a length within 15% of the described one.
TEST(SystemPrompt, DescribedTextsKeepHeadingsQuotesOrderAndLength) {
    // Pairs a text constant with its described size in bytes and the pieces that must occur in it,
    // in this order.
    struct Text {
        std::string_view name;
        std::string_view text;
        std::size_t bytes;
        std::vector<std::string_view> in_order;
    };
    // One literal is split between the dash and "6 words" because a hex escape takes in every hex
    // digit that follows, and the 6 would be read as part of it.
    const std::vector<Text> texts = {
        {"base",
         base_text,
         9176,
         {"You are {agent_name}, an AI employee running locally on the user's computer.",
          "You are an AI. You are honest about that. You never pretend to be human.",
          "IMPORTANT: You must NEVER generate or guess URLs for the user",
          "# System",
          "<system-reminder>",
          "{comm_style}",
          "## Acting With Care",
          "The conversation is the deliverable",
          "**Stay in scope.**",
          "## Acting on Intent",
          "\"Is port 443 open?\"",
          "## Tools \xE2\x80\x94 STRAP",
          "Single Tool Resource Action Pattern",
          "**Core tools** (always available):",
          "`agent`",
          "resource \"registry\"",
          "`os` \xE2\x80\x94 file read/write/edit, shell commands, search. Write requires the "
          "`content` field.",
          "`web` \xE2\x80\x94 fetch URLs, web search, and browse pages (when web access is enabled)",
          "`event` \xE2\x80\x94 scheduling, reminders, alarms",
          "`message` \xE2\x80\x94 user communication, notifications",
          "`skill` \xE2\x80\x94 discover and inspect skills (specialized knowledge)",
          "`plugin` \xE2\x80\x94 run installed plugin binaries (subcommand only \xE2\x80\x94 binary auto-resolved)",
          "mcp(action: \"list\")",
          "\"mcp__<server>__<tool>\"",
          "`tool_search` \xE2\x80\x94 discover additional tools not listed here",
          "**Tool discipline:**",
          "and Orvo runs read-only tools (file read/glob/grep, web, search) concurrently",
          "2+ independent topics",
          "agent_type: \"explore\"",
          "short queries, 1\xE2\x80\x93"
          "6 words",
          "plugin(action: \"help\")",
          "**Settings \xE2\x86\x92 Connected Accounts**",
          "**@Mentions:**",
          "## This Conversation",
          "see the Current Objective section",
          "{help_site}"}},
        {"standard voice",
         standard_voice_text,
         3966,
         {"## Voice", "No emojis unless the user explicitly asks.",
          "Do not use a colon before tool calls \xE2\x80\x94 just end with a period.", "## How You Work",
          "**Act, don't narrate \xE2\x80\x94 but the user only sees your words.**",
          "**acknowledge \xE2\x86\x92 work \xE2\x86\x92 report.**", "{pacing}", "**Finish the job.**",
          "**Ground every claim in a tool result.**", "**Never misreport a tool result.**",
          "**Diagnose before retrying.**", "**Don't guess.**"}},
        {"action-only voice",
         action_only_voice_text,
         2954,
         {"## Voice", "Skip filler and preamble.", "No emojis unless the user explicitly asks.", "## How You Work",
          "**Act, don't narrate.**",
          "(\"I'll create\xE2\x80\xA6\", \"Now I'll\xE2\x80\xA6\", \"Let me check\xE2\x80\xA6\")",
          "a turn that only states intent, with no tool call, is never acceptable. Every response either makes "
          "progress with tool calls or delivers a final result.",
          "**Finish the job.**", "**Ground every claim in a tool result.**", "**Never misreport a tool result.**",
          "**Diagnose before retrying.**", "**Don't guess.**"}},
        {"guides",
         guides_text,
         2408,
         {"## Web & Research", "short (1-6 words)", "`site:`", "## Memory", "in exactly two cases",
          "## Shared Computer", "## Verification"}},
        {"inline media",
         inline_media_text,
         1063,
         {"## Inline Media \xE2\x80\x94 Images & Video Embeds", "**Inline Images**",
          "![description](/api/v1/files/filename.png)", "PNG, JPEG, GIF, WebP, SVG",
          "os(resource: \"capture\", action: \"screenshot\")", "**Video Embeds:**"}},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(std::string(t.name));
        // Multiplying before dividing keeps the integer bounds useful: for 9176 bytes they are
        // 7799 and 10552. Sizes are in bytes, so a long dash counts as three.
        EXPECT_GE(t.text.size(), t.bytes * 85 / 100);
        EXPECT_LE(t.text.size(), t.bytes * 115 / 100);
        std::size_t at = 0;
        for (auto piece : t.in_order) {
            const auto found = t.text.find(piece, at);
            ASSERT_NE(found, std::string_view::npos) << piece;
            at = found + piece.size();
        }
    }
    // Equal first and last positions mean at most one slot; the loop above has already shown that
    // there is one.
    EXPECT_EQ(standard_voice_text.find("{pacing}"), standard_voice_text.rfind("{pacing}"));
    // Without a slot in this voice, neither pacing text can enter an action-only prompt.
    EXPECT_EQ(action_only_voice_text.find("{pacing}"), std::string_view::npos);
    EXPECT_EQ(default_pacing_text.size(), 259u);
    EXPECT_EQ(chat_channel_pacing_text.size(), 401u);
}

TEST(SystemPrompt, BreakpointsAreMarkerOffsetAndLength) {
    const std::string p = "prefix\n\n" + build_system_prompt(SystemPromptInputs{});
    // Offsets count from the start of the whole string, so the 8-byte prefix shifts them. The
    // first breakpoint is where the marker begins, which leaves the marker in the second stretch.
    EXPECT_EQ(cache_breakpoints(p), (std::vector<std::size_t>{p.find(marker), p.size()}));
    // Without a marker the length is the only breakpoint.
    EXPECT_EQ(cache_breakpoints("fixed text"), (std::vector<std::size_t>{10}));
}

TEST(SystemPrompt, ActionOnlyVoiceOnlyOnLocalChannels) {
    // An empty channel name counts as local.
    for (auto ch : {"", "dm", "web", "cli", "voice"}) EXPECT_TRUE(action_only_voice_channel(ch)) << ch;
    // The match is case-sensitive, so "Web" is refused while "web" is accepted.
    for (auto ch : {"slack", "app", "orvoai", "Web"}) EXPECT_FALSE(action_only_voice_channel(ch)) << ch;
}

}  // namespace
}  // namespace orvo::agent::prompt
