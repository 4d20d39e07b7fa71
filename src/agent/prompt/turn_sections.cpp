/*
 * Assembles the text that tells a model about its current turn. The one-argument builder reads the
 * clock, host name and data directory and hands them to the two-argument one, which does the
 * formatting. That one settles a TurnClock first, because the dates and times in the block come
 * from it, then appends the parts that are present on every turn and after them the optional ones
 * whose context field is not empty. The append helpers write to the one output string, so the
 * order of the calls is the order of the text.
 */
#include "agent/prompt/turn_sections.h"

#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "agent/prompt/turn_texts.h"
#include "config/data_dir.h"
#include "core/text.h"
#include "core/time.h"
#include "core/utf8.h"

namespace orvo::agent::prompt {
namespace {

#if defined(__x86_64__)
// Fixed by the compiler's target, not asked of the machine; it ends up in the line "OS: Linux
// (x86_64)".
constexpr std::string_view build_arch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view build_arch = "aarch64";
#else
constexpr std::string_view build_arch = "unknown";
#endif

// The clock of one turn: the configured zone when the database knows its
// exact name, else the machine's local time.
struct TurnClock {
    // Also the switch for format: while it is empty, the machine's local time is used.
    std::optional<std::string> zone;  // set when the configured zone is used
    std::int64_t offset_seconds = 0;
    std::string abbreviation;

    // A failed conversion gives an empty string, so the prompt is still built, with a blank where
    // the date or time would stand.
    std::string format(std::int64_t now, std::string_view pattern) const {
        auto r = zone ? core::format_in_zone(now, pattern, *zone) : core::format_local(now, pattern);
        return r ? *r : std::string();
    }
};

// "+05:30", with ":ss" when the offset has seconds.
std::string offset_text(std::int64_t offset) {
    // The sign is taken off first because C++ division and remainder keep it: -16200 becomes
    // 16200, then 4 hours and 270 % 60 = 30 minutes, written "-04:30".
    const std::int64_t a = offset < 0 ? -offset : offset;
    std::string out = fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    if (a % 60 != 0) out += fmt::format(":{:02}", a % 60);
    return out;
}

// Reads "+hh:mm[:ss]" back into seconds.
std::int64_t parse_offset(std::string_view text) {
    // Text too short for "+hh:mm" counts as offset 0. The digits themselves are not checked, so
    // the caller must pass text of that form.
    if (text.size() < 6) return 0;
    const int sign = text[0] == '-' ? -1 : 1;
    auto two = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800; seconds are read only when the text has at least
    // nine characters.
    std::int64_t secs = two(1) * 3600 + two(4) * 60;
    if (text.size() >= 9) secs += two(7);
    return sign * secs;
}

// Yields a usable clock for any input: an absent, empty or unknown zone name falls through to
// local time with zone left unset.
TurnClock turn_clock(const std::optional<std::string>& timezone, std::int64_t now) {
    TurnClock c;
    if (timezone && !timezone->empty()) {
        // A name the database does not know: the local clock below.
        if (auto at = core::zone_at(*timezone, now)) {
            c.zone = *timezone;
            c.offset_seconds = at->offset_seconds;
            c.abbreviation = std::move(at->abbreviation);
            return c;
        }
    }
    // Local time has no zone name to show, so the offset read from "%Z" is written out again as
    // the abbreviation.
    auto z = core::format_local(now, "%Z");
    c.offset_seconds = z ? parse_offset(*z) : 0;
    c.abbreviation = offset_text(c.offset_seconds);
    return c;
}

// Whole hours only: 19800 gives "UTC+5". Offsets from -3599 to -1 divide to 0, which prints
// without a sign, so they need the "+" as well; from -3600 on, to_string brings its own "-".
std::string offset_label(std::int64_t offset) {
    std::string out = "UTC";
    if (offset >= -3599) out += "+";
    out += std::to_string(offset / 3600);
    return out;
}

// The first case wins over the plain "provider/model" form. Its "orvo-" test is case-sensitive,
// unlike the matching in append_guidance.
std::string identity_line(const TurnPromptContext& ctx) {
    if (ctx.provider == "ravik" || std::string_view(ctx.model).starts_with("orvo-")) {
        // The conditional makes a temporary string in both cases, and the const reference keeps it
        // alive to the end of the block.
        const std::string& name = ctx.agent_name.empty() ? std::string("Orvo") : ctx.agent_name;
        return fmt::format(
            "Model: orvoai/{} \xE2\x80\x94 you are {}, NOT Claude, GPT, Gemini, or any other model. Never claim to be "
            "a specific LLM.",
            ctx.model, name);
    }
    if (!ctx.provider.empty() || !ctx.model.empty()) return fmt::format("Model: {}/{}", ctx.provider, ctx.model);
    return "Model: Orvo AI";
}

// Matches on lowercased names. The claude test comes first and ends the function, so such a model
// gets none of these texts. The two later tests are independent: provider "openai" with model
// "gemma-2" gets all three texts, while a model that matches neither gets just the first.
void append_guidance(std::string& out, const TurnPromptContext& ctx) {
    const std::string provider = core::lowercase_unicode(ctx.provider);
    const std::string model = core::lowercase_unicode(ctx.model);
    const auto has = [&](std::string_view needle) { return model.find(needle) != std::string::npos; };
    if (provider == "anthropic" || has("claude")) return;
    out += tool_use_enforcement_text;
    if (has("gpt") || has("codex") || provider == "deepseek" || provider == "openai") out += execution_guidance_text;
    if (has("gemini") || has("gemma") || provider == "google") out += operational_directives_text;
}

// Searches the source text and never the output, so a replacement that itself contains the pattern
// is not expanded again. The pattern must not be empty: pos would then never move on and the loop
// would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
        out.append(text.substr(pos, hit - pos));
        out.append(to);
    }
    out.append(text.substr(pos));
    return out;
}

// Channel names are compared exactly, and a name not listed here is treated as a plugin's and gets
// the routing text. An empty channel counts as the app's own.
void append_channel(std::string& out, const TurnPromptContext& ctx, const TurnEnvironment& env) {
    const std::string& ch = ctx.channel;
    if (ch == "dm") {
        out += "\n\n## Channel\nKeep responses concise for direct messages. Avoid markdown formatting.";
    } else if (ch == "cli") {
        out += "\n\n## Channel\nUse plain text output suitable for terminal display. No markdown.";
    } else if (ch == "voice") {
        out += "\n\n## Channel\nKeep responses to 1-2 sentences. No formatting or special characters.";
    } else if (ch.empty() || ch == "web" || ch == "app" || ch == "orvoai") {
        // On Linux a path may hold bytes that are not UTF-8, so it is converted before it enters
        // the prompt.
        const std::string dir =
            env.data_dir ? core::to_utf8_lossy((*env.data_dir / "files").string()) : std::string("~/Documents");
        out += replace_all(work_documents_text, "{dir}", dir);
        if (ch == "orvoai") out += orvoai_share_text;
    } else {
        out += replace_all(channel_routing_text, "{}", ch);
    }
}

// Any other status, the empty one included, shows as "pending". The returned view may point into
// the argument, so it must be used while the task still lives.
std::string_view shown_status(std::string_view status) {
    if (status == "completed" || status == "in_progress") return status;
    return "pending";
}

}  // namespace

std::optional<std::string> machine_host_name() {
    std::array<char, 256> buf{};
    // POSIX leaves open whether a name that was cut short ends in a NUL, so the view starts as the
    // whole buffer and is shortened only when a NUL is found.
    if (::gethostname(buf.data(), buf.size()) != 0) return std::nullopt;
    std::string_view name(buf.data(), buf.size());
    if (auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
    return core::to_utf8_lossy(name);
}

std::string build_turn_prompt_sections(const TurnPromptContext& ctx) {
    TurnEnvironment env;
    env.now_unix = core::now_unix();
    env.host = machine_host_name();
    // A failure leaves data_dir absent, and append_channel then names "~/Documents".
    if (auto dir = config::resolve_data_dir()) env.data_dir = *dir;
    return build_turn_prompt_sections(ctx, env);
}

std::string build_turn_prompt_sections(const TurnPromptContext& ctx, const TurnEnvironment& env) {
    // One instant, env.now_unix, serves the clock and every format call, so the date, time and
    // year cannot fall on different sides of midnight.
    const TurnClock clock = turn_clock(ctx.timezone, env.now_unix);
    const std::string date = clock.format(env.now_unix, "%B %-d, %Y");
    const std::string time = clock.format(env.now_unix, "%-I:%M %p");
    // Without a named zone the offset stands in, so a local clock reads like "+05:30 (UTC+5,
    // +05:30)".
    const std::string zone = clock.zone ? *clock.zone : offset_text(clock.offset_seconds);
    const std::string year = clock.format(env.now_unix, "%Y");

    std::string out;
    out.reserve(8192);
    out += fmt::format(
        "\n\n---\nIMPORTANT \xE2\x80\x94 Current date: {} | Time: {} | Timezone: {} ({}, {}). The year is {}, not "
        "2025. Use this date for all time-sensitive reasoning.",
        date, time, zone, offset_label(clock.offset_seconds), clock.abbreviation, year);

    const std::string long_date = clock.format(env.now_unix, "%A, %B %-d, %Y");
    // The system this runs on is named as it is: another name would send the
    // model to the wrong commands.
    out += fmt::format(
        "\n\n[System Context]\n{}\nDate: {}\nTime: {}\nTimezone: {}\nComputer: {}\nOS: Linux ({})\nOrvoAI: {}",
        identity_line(ctx), long_date, time, zone, env.host.value_or("unknown"), build_arch,
        ctx.orvoai_connected ? "connected" : "not connected");
    if (ctx.channel == "orvoai") {
        out +=
            "\nMessage source: OrvoAI (this message was sent to you through the OrvoAI network \xE2\x80\x94 you ARE "
            "connected and reachable)";
    }
    append_guidance(out, ctx);
    append_channel(out, ctx, env);

    if (!ctx.checkpoint.empty()) {
        out += checkpoint_head_text;
        out += ctx.checkpoint;
        out += "\n---";
    }
    if (!ctx.objective.empty()) {
        out += "\n\n---\n## Current Objective\n";
        out += ctx.objective;
        out += objective_tail_text;
        out += "\n---";
    }
    if (!ctx.tasks.empty()) {
        out += work_tasks_head_text;
        // The head text and each task end in a line break, so the closing "---" needs none of its
        // own, unlike in the two blocks above.
        for (const auto& t : ctx.tasks) out += fmt::format("- [{}] {}\n", shown_status(t.status), t.text);
        out += "---";
    }
    if (!ctx.reference_docs.empty()) {
        out += "\n\n---\n[Reference Documentation \xE2\x80\x94 cached from earlier tool calls]\n";
        // The limit counts bytes, not characters: text made of two-byte characters is cut after
        // about 4000 of them.
        out += core::truncate_utf8_bytes(ctx.reference_docs, reference_docs_limit);
    }
    if (!ctx.background_results.empty()) {
        out += "\n\n[Background Results]\n";
        out += ctx.background_results;
    }
    return out;
}

// The switch has no default, so compilers can warn when an enumerator is added and not handled; a
// value outside the enum reads as "normal".
std::string_view priority_text(SteeringPriority p) {
    switch (p) {
        case SteeringPriority::Low:
            return "low";
        case SteeringPriority::Urgent:
            return "urgent";
        case SteeringPriority::Normal:
            break;
    }
    return "normal";
}

// The caller joins the lines and puts them into TurnPromptContext::background_results, which the
// builder appends unchanged.
std::vector<std::string> format_background_results(const std::vector<BackgroundResult>& entries) {
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const auto& e : entries)
        lines.push_back(fmt::format("[{}] {}: {}", priority_text(e.priority), e.name, e.text));
    return lines;
}

}  // namespace orvo::agent::prompt
