/*
 * Turns calendar, contacts and reminders requests into parameters for run_pim_helper and returns
 * what it answers. Contacts and reminders are a plain mapping of fields. The calendar does more:
 * auto_accept and configure change the stored preferences, and the agenda actions read those
 * preferences to choose calendars, a time limit and whether to accept invitations first. configure
 * links the two sides, since the names the user picks there are the ones a later agenda request is
 * limited to.
 */
#include "tools/os/organizer_resources.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "tools/ask_user.h"
#include "tools/os/calendar_prefs.h"
#include "tools/os/invitation_reply.h"
#include "tools/tool_context.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_tools::organizer");
    return l;
}

// Empty fields are left out altogether, so the helper sees only parameters that carry a value.
void add(PimParams& params, std::string_view key, const std::string& value) {
    if (!value.empty()) params.emplace_back(key, value);
}

// Keeps empty pieces: "a, " split at ", " gives "a" and "", and an empty text gives one empty
// piece. The separator must not be empty, or `from` would never advance.
std::vector<std::string> split_at(const std::string& text, std::string_view separator) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= text.size()) {
        const auto at = text.find(separator, from);
        out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + separator.size();
    }
    return out;
}

// The names of an answer, the chosen ones joined with ", ": the longest
// run of pieces that makes an offered name is that name (a calendar may be
// called "Smith, John"); any other piece is a name of its own. Blank
// names are left out.
std::vector<std::string> chosen_names(const std::string& answer, const std::vector<std::string>& offered) {
    // With "Smith, John" and "Work" offered, the answer "Smith, John, Work" splits into three
    // pieces. From the first, "Smith, John" matches and sets end to 2; adding "Work" matches
    // nothing, so that name stands and the next round starts at "Work".
    const auto pieces = split_at(answer, ", ");
    std::vector<std::string> out;
    for (std::size_t i = 0; i < pieces.size();) {
        std::size_t end = i + 1;
        std::string joined = pieces[i];
        std::string name = pieces[i];
        // Goes on after a match, because a longer run may also be an offered name and the last
        // match found is the longest.
        for (std::size_t j = i + 1; j < pieces.size(); ++j) {
            joined += ", " + pieces[j];
            if (std::find(offered.begin(), offered.end(), trim_text(joined)) != offered.end()) {
                end = j + 1;
                name = joined;
            }
        }
        std::string trimmed = trim_text(name);
        if (!trimmed.empty()) out.push_back(std::move(trimmed));
        i = end;
    }
    return out;
}

// How long the user may take over the calendar choice.
constexpr auto kConfigureWait = std::chrono::minutes(10);

ToolResult configure(const PimOpener& pim, const db::Store* store, const ToolContext& ctx) {
    // The helper's answer is read as one calendar name per line; blank lines are dropped below.
    // Its error is passed on before the user is asked anything.
    ToolResult names = run_pim_helper(pim, "calendar", "calendars", {{"lines", "1"}}, ctx.cancel);
    if (names.is_error) return names;
    std::vector<std::string> offered;
    for (auto& line : split_at(names.content, "\n")) {
        std::string name = trim_text(line);
        if (!name.empty()) offered.push_back(std::move(name));
    }
    const std::string prompt = tracked_calendars(store)
                                   ? "Select which calendars Orvo should track (updating your saved preferences):"
                                   : "Select which calendars Orvo should track:";
    json widgets = json::array({{{"type", "checkbox"}, {"label", "Calendars"}, {"options", offered}}});
    const auto answer = ask_user(std::move(widgets), ctx, prompt, kConfigureWait);
    // No answer, a skipped question or no names: nothing changes.
    std::vector<std::string> chosen = answer && *answer != "__skip__" ? chosen_names(*answer, offered) : std::vector<std::string>{};
    // Cancelling is an ordinary result, not an error, and returns before the preferences are
    // touched.
    if (chosen.empty()) return tool_result_ok("Calendar configuration cancelled — no changes made.");
    // Replaces only the list of calendars within the stored preferences, so the auto-accept
    // setting is not altered by this change.
    auto saved = update_calendar_prefs(store, [&](CalendarPrefs& p) { p.calendars = chosen; });
    if (!saved) return tool_result_error("Failed to save preferences: " + saved.error().message());
    return tool_result_ok(fmt::format("Calendar preferences saved. Now tracking {} calendar(s): {}", chosen.size(),
                                      fmt::join(chosen, ", ")));
}

// The flag is flipped inside the update, on the preferences handed to it, and the message is built
// from the value that comes back, not from an earlier reading.
ToolResult toggle_auto_accept(const db::Store* store) {
    auto saved = update_calendar_prefs(store, [](CalendarPrefs& p) { p.auto_accept = !p.auto_accept; });
    if (!saved) return tool_result_error("Failed to save preferences: " + saved.error().message());
    const bool on = saved->auto_accept;
    return tool_result_ok(fmt::format(
        "Calendar auto-accept is now {}. Pending invitations will be {} accepted when you check your calendar.",
        on ? "ON" : "OFF", on ? "automatically" : "not automatically"));
}

// "today" ignores a given number of days. Otherwise a missing number means 30 for "list" and 7 for
// "upcoming", and a given one is held to 1 to 365: 0 becomes 1, and 400 becomes 365.
long long agenda_days(std::string_view action, const std::optional<std::int64_t>& days) {
    if (action == "today") return 1;
    if (!days) return action == "list" ? 30 : 7;
    return std::clamp<std::int64_t>(*days, 1, 365);
}

}  // namespace

ToolResult handle_contacts(std::string_view action, const OrganizerInput& in, const PimOpener& pim,
                           const core::CancellationToken& cancel) {
    PimParams params;
    add(params, "query", in.query);
    add(params, "name", in.name);
    add(params, "email", in.email);
    add(params, "phone", in.phone);
    add(params, "company", in.company);
    add(params, "notes", in.notes);
    // Tests whether a limit was given, not its value, so an explicit 0 is passed on too.
    if (in.limit) params.emplace_back("limit", std::to_string(*in.limit));
    return run_pim_helper(pim, "contacts", action, std::move(params), cancel);
}

ToolResult handle_reminders(std::string_view action, const OrganizerInput& in, const PimOpener& pim,
                            const core::CancellationToken& cancel) {
    PimParams params;
    // The title is preferred and the name is the fallback; either one reaches the helper as
    // "name".
    add(params, "name", in.title.empty() ? in.name : in.title);
    add(params, "list", in.list);
    add(params, "notes", in.notes);
    add(params, "due_date", in.due_date);
    if (in.priority) params.emplace_back("priority", std::to_string(*in.priority));
    return run_pim_helper(pim, "reminders", action, std::move(params), cancel);
}

ToolResult calendar_resource(std::string_view action, const OrganizerInput& in, const PimOpener& pim,
                             const db::Store* store, const ToolContext& ctx, const MailAccounts& mail) {
    // These two work on the preferences and return before any event parameters are gathered.
    if (action == "auto_accept") return toggle_auto_accept(store);
    if (action == "configure") return configure(pim, store, ctx);
    PimParams params;
    add(params, "calendar", in.calendar);
    add(params, "date", in.date);
    add(params, "end_date", in.end_date);
    add(params, "location", in.location);
    add(params, "notes", in.notes);
    add(params, "title", in.title.empty() ? in.name : in.title);
    add(params, "repeat", in.repeat);
    add(params, "days", in.repeat_days);
    add(params, "end_repeat", in.end_repeat);
    if (in.interval) params.emplace_back("interval", std::to_string(*in.interval));
    PimRun answering;
    // The callback captures its own copy of `mail`, so it does not depend on the caller's
    // reference. It goes along with the other calendar actions and with the automatic accept
    // below, but not with the agenda query itself.
    answering.mail_reply = [mail](const InvitationReply& reply) { return mail_invitation_reply(mail, reply); };
    const bool agenda = action == "list" || action == "today" || action == "upcoming";
    if (!agenda) return run_pim_helper(pim, "calendar", action, std::move(params), ctx.cancel, answering);
    params.emplace_back("days", std::to_string(agenda_days(action, in.days)));
    // A named calendar is read alone; else the tracked ones, else all, each
    // with more time.
    PimRun run;
    PimLimits limits;
    limits.timed_out =
        "Calendar query timed out. Try configuring which calendars to track: os(resource: \"calendar\", action: "
        "\"configure\")";
    // When a calendar is named, `run` and the time limit keep their defaults; only the timeout
    // message is set.
    if (in.calendar.empty()) {
        if (auto tracked = tracked_calendars(store)) {
            run.tracked = std::move(*tracked);
            limits.limit = std::chrono::seconds(60);
        } else {
            limits.limit = std::chrono::seconds(180);
        }
    }
    // Reading the agenda accepts pending invitations when the user turned
    // that on; the answer then names them.
    std::string accepted;
    // Preferences that cannot be loaded count as auto-accept being off. A failed accept is not
    // reported either: the agenda is still read and answered.
    if (auto prefs = load_calendar_prefs(store); prefs && prefs->auto_accept) {
        ToolResult r = run_pim_helper(pim, "calendar", "accept", {}, ctx.cancel, answering);
        const std::string text = trim_text(r.content);
        // The helper's wording decides here: a text containing "No pending" means there was
        // nothing to accept, so it is neither logged nor shown.
        if (!r.is_error && !text.empty() && text.find("No pending") == std::string::npos) {
            log().info("auto-accepted calendar invites", {{"accepted", text}});
            accepted = text;
        }
    }
    ToolResult agenda_result =
        run_pim_helper(pim, "calendar", action, std::move(params), ctx.cancel, std::move(run), std::move(limits));
    // Added even when the agenda query failed, because the invitations have been accepted by then
    // and the user should learn of it.
    if (!accepted.empty()) agenda_result.content += "\n\nAccepted automatically (auto_accept is on):\n" + accepted;
    return agenda_result;
}

}  // namespace orvo::tools::os
