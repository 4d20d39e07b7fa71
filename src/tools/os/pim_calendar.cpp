// The PIM helper's calendar domain: calendar names, the agenda, creating
// events (with a repeat rule) and deleting events by title.
#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tools/os/date_phrase.h"
#include "core/text.h"
#include "tools/os/invitation_reply.h"
#include "tools/os/pim_operations.h"

namespace orvo::tools::os {
namespace {

namespace pim = platform::pim;

// Index 0 is Sunday. The weekday numbers of a Recurrence and the kFull table in repeat_rule use
// the same numbering, so the three must change together.
constexpr std::array<const char*, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    return fmt::format("{}", fmt::join(parts, sep));
}

bool same_day(std::time_t a, std::time_t b) { return start_of_day(a) == start_of_day(b); }

std::string lower_ascii(std::string s) {
    s = core::ascii_lowercase(s);
    return s;
}

// Gives "name <email>", or just one of the two when the other is empty or both are the same text
// apart from case. With neither present the result is empty, which event_block drops and pending
// turns into "unknown".
std::string person_label(const pim::Person& p) {
    const std::string name = trim_text(p.name);
    if (name.empty()) return p.email;
    if (p.email.empty() || lower_ascii(name) == lower_ascii(p.email)) return name;
    return fmt::format("{} <{}>", name, p.email);
}

std::string when_text(const pim::Event& e) {
    if (!e.start) return "(no date)";
    if (e.all_day) {
        // The end of an all-day event is exclusive, so one second is taken off to land in its last
        // day. Monday 00:00 to Wednesday 00:00 shows Monday – Tuesday, while Monday to Tuesday
        // 00:00 falls on one day and shows a single date. An end at or before the start also shows
        // the start alone.
        if (e.end && *e.end - 1 > *e.start && !same_day(*e.end - 1, *e.start)) {
            return fmt::format("{} – {} (all day)", medium_date(*e.start), medium_date(*e.end - 1));
        }
        return medium_date(*e.start) + " (all day)";
    }
    if (!e.end) return medium_date_time(*e.start);
    // An event that ends on its starting day repeats only the time; one that runs past midnight
    // needs the second date as well.
    if (same_day(*e.start, *e.end)) return fmt::format("{} – {}", medium_date_time(*e.start), short_time(*e.end));
    return fmt::format("{} – {}", medium_date_time(*e.start), medium_date_time(*e.end));
}

// Builds the phrase from parts joined by spaces: WEEKLY with interval 2 and weekdays 1 and 3 gives
// "every 2 weeks on Mon, Wed". An interval below 1 reads as 1, and an end date takes precedence
// over a count.
std::string repeat_text(const pim::Recurrence& r) {
    std::string unit = r.freq == "DAILY"     ? "day"
                       : r.freq == "WEEKLY"  ? "week"
                       : r.freq == "MONTHLY" ? "month"
                       : r.freq == "YEARLY"  ? "year"
                                             : "period";
    const int n = std::max(1, r.interval);
    std::vector<std::string> parts;
    parts.push_back(n == 1 ? "every " + unit : fmt::format("every {} {}s", n, unit));
    if (!r.weekdays.empty()) {
        std::vector<std::string> days;
        // The modulo keeps the index inside the table; a 7 reads as Sunday.
        for (int d : r.weekdays) days.emplace_back(kDayNames[static_cast<std::size_t>(d) % 7]);
        parts.push_back("on " + join(days, ", "));
    }
    if (!r.month_days.empty()) {
        std::vector<std::string> days;
        for (int d : r.month_days) days.push_back(std::to_string(d));
        parts.push_back("on day " + join(days, ", "));
    }
    if (r.until) parts.push_back("until " + medium_date(*r.until));
    else if (r.count) parts.push_back(fmt::format("for {} occurrences", *r.count));
    return join(parts, " ");
}

// The addresses in `own` must already be lowercase, because each attendee's address is lowercased
// before the lookup that adds "(you)".
std::string event_block(const pim::Event& e, const std::set<std::string>& own) {
    const std::string title = single_line(e.title);
    std::string out = fmt::format("- [{}] {} — {}\n", e.calendar, title.empty() ? "Untitled" : title, when_text(e));
    // Writes nothing for an empty value, so callers pass fields on without testing them and no
    // bare label appears.
    auto line = [&out](std::string_view label, const std::string& value) {
        if (!value.empty()) out += fmt::format("    {}{}\n", label, value);
    };
    line("Location: ", single_line(e.location));
    line("URL: ", e.url);
    if (e.organizer) line("Organizer: ", person_label(*e.organizer));
    std::vector<std::string> attendees;
    // A status outside this set adds no mark to the attendee, rather than showing a raw value.
    static const std::set<std::string> kShown = {"accepted", "declined", "tentative", "pending",
                                                 "delegated", "completed", "in process"};
    for (const auto& a : e.attendees) {
        std::string label = person_label(a);
        if (!a.email.empty() && own.contains(lower_ascii(a.email))) label += " (you)";
        if (kShown.contains(a.status)) label += " [" + a.status + "]";
        attendees.push_back(std::move(label));
    }
    line("Attendees: ", join(attendees, "; "));
    line("Availability: ", e.availability);
    if (e.status == "tentative") line("Status: ", "tentative");
    if (e.status == "cancelled") line("Status: ", "canceled");
    if (e.rule) line("Repeats: ", repeat_text(*e.rule));
    line("ID: ", e.uid);
    if (!trim_text(e.notes).empty()) {
        out += "    Notes:\n";
        // Notes are free text, so they follow the kUntrustedLine notice and each of their lines is
        // quoted with "> ". Without the prefix, a note line that starts with "Location: " could
        // pass for a field of the event.
        out += fmt::format("      {}\n", kUntrustedLine);
        std::string notes;
        // Turns "\r\n" and a lone "\r" into "\n", so "a\r\nb\rc" becomes three lines. A carriage
        // return left in place would start a visual line that carries no quote mark.
        for (std::size_t i = 0; i < e.notes.size(); ++i) {
            if (e.notes[i] == '\r') {
                notes += '\n';
                if (i + 1 < e.notes.size() && e.notes[i + 1] == '\n') ++i;
            } else {
                notes += e.notes[i];
            }
        }
        std::size_t from = 0;
        // The comparison includes the end position so that text after the last newline is written
        // even when it is empty: "a\n" gives one quoted line with "a" and one empty quoted line.
        while (from <= notes.size()) {
            const auto nl = notes.find('\n', from);
            const std::string part = notes.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
            out += "      > " + part + "\n";
            if (nl == std::string::npos) break;
            from = nl + 1;
        }
    }
    return out;
}

std::string no_events(long long days) {
    return days <= 1 ? "No events today" : fmt::format("No upcoming events in the next {} days", days);
}

// Calendars whose name matches `name`; all when `name` is empty.
std::vector<pim::Collection> matching(const std::vector<pim::Collection>& all, const std::string& name) {
    std::vector<pim::Collection> out;
    for (const auto& c : all) {
        if (name.empty() || same_name(c.name, name)) out.push_back(c);
    }
    return out;
}

// Picks calendars in order of precedence: the one named in the call, else the tracked ones, else
// all. An unknown name in the call is an error, whereas a tracked name without a match is passed
// over.
PimOutput agenda(pim::PimStore& store, const PimParams& params, const PimRun& run) {
    long long days = pim_number(params, "days").value_or(1);
    if (days < 1) days = 1;
    // The upper limit also keeps the value in range for the cast to int below.
    if (days > 36600) return pim_error("Invalid date range");
    // The window opens at the start of today rather than at the present moment, so an afternoon
    // call still covers the morning.
    const std::time_t from = start_of_day(run.now);
    const std::time_t to = start_of_day(run.now, static_cast<int>(days));
    auto all = store.calendars();
    if (!all) return pim_error(all.error());
    const std::string name = pim_text(params, {"calendar"});
    std::vector<pim::Collection> chosen;
    if (!name.empty()) {
        chosen = matching(*all, name);
        if (chosen.empty()) return pim_error(fmt::format("Calendar '{}' not found", name));
    } else if (!run.tracked.empty()) {
        for (const auto& c : *all) {
            if (std::any_of(run.tracked.begin(), run.tracked.end(), [&](const std::string& t) { return same_name(c.name, t); }))
                chosen.push_back(c);
        }
    } else {
        chosen = *all;
    }
    std::vector<pim::Event> events;
    std::vector<std::string> skipped;
    std::set<std::string> own;  // the user's addresses, to mark their attendee entries
    for (const auto& c : chosen) {
        // One unreadable calendar does not fail the agenda; its name is reported under the events
        // that could be read. remove is stricter and stops on the same failure.
        auto found = store.events(c, from, to);
        if (!found) {
            skipped.push_back(c.name);
            continue;
        }
        // Addresses serve only to mark attendees, so they are asked for only when some event has
        // any. If the lookup fails, the agenda merely lacks the "(you)" marks from this calendar.
        if (std::any_of(found->begin(), found->end(), [](const pim::Event& e) { return !e.attendees.empty(); })) {
            if (auto addresses = store.own_addresses(c))
                for (const auto& a : *addresses) own.insert(lower_ascii(a));
        }
        for (auto& e : *found) events.push_back(std::move(e));
    }
    std::string out = render_agenda(std::move(events), days, own);
    if (!skipped.empty()) out += "\n(Skipped slow calendars: " + join(skipped, ", ") + ")";
    return {out};
}

// No rule results from an empty "repeat". Weekly, monthly and yearly are matched without regard to
// case, and any other word counts as daily.
std::optional<pim::Recurrence> repeat_rule(const PimParams& params, std::time_t now) {
    const std::string repeat = lower_ascii(trim_text(pim_text(params, {"repeat"})));
    if (repeat.empty()) return std::nullopt;
    pim::Recurrence r;
    r.freq = repeat == "weekly" ? "WEEKLY" : repeat == "monthly" ? "MONTHLY" : repeat == "yearly" ? "YEARLY" : "DAILY";
    // Clamped while still a long long, so a huge number becomes 1000 instead of being cut by the
    // cast to int.
    r.interval = static_cast<int>(std::clamp<long long>(pim_number(params, "interval").value_or(1), 1, 1000));
    static constexpr std::array<const char*, 7> kFull = {"sunday", "monday", "tuesday", "wednesday",
                                                         "thursday", "friday", "saturday"};
    // Here "days" is a comma-separated list of weekday names, unlike in agenda, where the same key
    // is a number. "Mon, wednesday, mon" gives 1 and 3: short and full names both match, repeats
    // are dropped and unknown words are ignored.
    const std::string days = pim_text(params, {"days"});
    std::size_t from = 0;
    while (!days.empty() && from <= days.size()) {
        const auto comma = days.find(',', from);
        const std::string word = lower_ascii(trim_text(days.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
        for (int d = 0; d < 7; ++d) {
            if (word == lower_ascii(kDayNames[d]) || word == kFull[d]) {
                if (std::find(r.weekdays.begin(), r.weekdays.end(), d) == r.weekdays.end()) r.weekdays.push_back(d);
            }
        }
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (auto end = parse_date_phrase(pim_text(params, {"end_repeat"}), now)) r.until = *end;
    return r;
}

// The title and both dates are checked before the store is asked for anything, and the event is
// written in the last step, so a rejected call leaves the calendar unchanged.
PimOutput create(pim::PimStore& store, const PimParams& params, const PimRun& run) {
    const std::string title = pim_text(params, {"title", "name"});
    if (title.empty()) return pim_error("'title' or 'name' required");
    const std::string date = pim_text(params, {"date", "start"});
    if (date.empty()) return pim_error("'date' required (e.g. '2025-06-15 14:00')");
    auto start = parse_date_phrase(date, run.now);
    if (!start) return pim_error(fmt::format("Invalid date '{}'", date));
    // Without an end the event lasts one hour: a start at 14:00 ends at 15:00.
    std::time_t end = *start + 3600;
    if (const std::string e = pim_text(params, {"end_date", "end"}); !e.empty()) {
        auto parsed = parse_date_phrase(e, run.now);
        if (!parsed) return pim_error("Invalid end_date");
        end = *parsed;
    }
    auto all = store.calendars();
    if (!all) return pim_error(all.error());
    std::optional<pim::Collection> target;
    if (const std::string name = pim_text(params, {"calendar"}); !name.empty()) {
        auto found = matching(*all, name);
        if (found.empty()) return pim_error(fmt::format("Calendar '{}' not found", name));
        target = found.front();
    } else {
        // The loop runs on after a hit, so the last calendar flagged as default is taken; with
        // none flagged, the first in the list serves.
        for (const auto& c : *all) {
            if (c.is_default) target = c;
        }
        if (!target && !all->empty()) target = all->front();
        if (!target) return pim_error("No calendar to add the event to");
    }
    pim::NewEvent event{title, *start, end, pim_text(params, {"location"}), pim_text(params, {"notes"}),
                        repeat_rule(params, run.now)};
    if (auto r = store.create_event(*target, event); !r) return pim_error(r.error());
    return {"Event created: " + title + (event.rule ? " (recurring)" : "")};
}

// Works in two passes: matching events are gathered from all calendars first and deleted
// afterwards. A calendar that cannot be read therefore ends the call before anything is removed.
// Every event with the title inside the window goes, not just the first.
PimOutput remove(pim::PimStore& store, const PimParams& params, const PimRun& run) {
    const std::string title = pim_text(params, {"title", "name"});
    if (title.empty()) return pim_error("'title' or 'name' required for delete");
    const std::string calendar = pim_text(params, {"calendar"});
    auto all = store.calendars();
    if (!all) return pim_error(all.error());
    constexpr std::time_t kYear = 365 * 86400;
    std::vector<std::pair<pim::Collection, pim::Event>> found;
    std::set<std::pair<std::string, std::string>> seen;  // calendar uid, event uid
    for (const auto& c : *all) {
        // A calendar name that matches nothing is not reported as such; it leaves the list empty
        // and ends in the "No events found" answer.
        if (!calendar.empty() && !same_name_case(c.name, calendar)) continue;
        auto events = store.events(c, run.now - kYear, run.now + kYear);
        if (!events) return pim_error(events.error());
        for (auto& e : *events) {
            // Occurrences of a series share a uid, so only the first is kept and the series is not
            // deleted twice. The calendar uid is part of the key because the same event uid may
            // appear in two calendars. The title is tested first, so other events never enter the
            // set.
            if (!same_name(e.title, title) || !seen.emplace(c.uid, e.uid).second) continue;
            found.emplace_back(c, std::move(e));
        }
    }
    if (found.empty()) return {fmt::format("No events found matching '{}'", title)};
    std::string out;
    int deleted = 0;
    for (const auto& [c, e] : found) {
        // The last argument tells the store whether the event repeats. A failure adds a line to
        // the answer and the loop goes on to the remaining events.
        if (auto r = store.remove_event(c, e.uid, e.rule.has_value()); !r) {
            out += fmt::format("ERROR: Failed to delete '{}': {}\n", e.title, r.error());
        } else {
            ++deleted;
        }
    }
    out += fmt::format("Deleted {} event(s) matching '{}'", deleted, title);
    return {out};
}

// An event that asks the user to answer: the calendar, the occurrence and
// the user's address among its attendees.
struct Invitation {
    pim::Collection calendar;
    pim::Event event;
    // Spelled as in the attendee entry, not lowercased, and passed back to the store in that form.
    std::string address;
};

constexpr std::time_t kInvitationWindow = 183 * 86400;  // six months

// Invitations from now on whose user's status is one of `statuses`, one per
// event (a series counts once), in start order.
pim::PimResult<std::vector<Invitation>> invitations(pim::PimStore& store, std::time_t now,
                                                    std::initializer_list<std::string_view> statuses) {
    // Failing to list the calendars ends the call, but a calendar that cannot give its addresses
    // or events is skipped. Without an address of the user there, no attendee entry could be
    // recognised as theirs.
    auto all = store.calendars();
    if (!all) return std::unexpected(all.error());
    std::vector<Invitation> out;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& c : *all) {
        auto own = store.own_addresses(c);
        if (!own || own->empty()) continue;
        auto events = store.events(c, now, now + kInvitationWindow);
        if (!events) continue;
        for (auto& e : *events) {
            for (const auto& a : e.attendees) {
                const bool mine = std::find(own->begin(), own->end(), lower_ascii(a.email)) != own->end();
                // Moves on to the next attendee instead of leaving the event, since the user may
                // be listed under more than one address with different statuses.
                if (!mine || std::find(statuses.begin(), statuses.end(), a.status) == statuses.end()) continue;
                // The event is copied, not moved, because `a` refers into its attendee list and is
                // read in the same expression. For a series, the first occurrence the store
                // returned stands for all of them.
                if (seen.emplace(c.uid, e.uid).second) out.push_back({c, e, a.email});
                break;
            }
        }
    }
    // An empty optional compares less than any value, so invitations without a start come first
    // here, whereas render_agenda puts such events last.
    std::stable_sort(out.begin(), out.end(),
                     [](const Invitation& a, const Invitation& b) { return a.event.start < b.event.start; });
    return out;
}

std::string title_of(const pim::Event& e) { return e.title.empty() ? "(no title)" : single_line(e.title); }

// Tells the organizer the user's answer where the calendar leaves that to
// us: the line the answer shows under the invitation's, "" where the
// calendar told the organizer itself.
std::string reply_line(pim::PimStore& store, const Invitation& i, const std::string& status, const PimRun& run) {
    // The result has three outcomes: an error, success without a value when there is nothing for
    // us to send, and success with the content to mail. Callers use this only after
    // set_participation has succeeded, so no reply announces an answer the calendar did not take.
    auto itip = store.reply_to_mail(i.calendar, i.event.uid, i.address);
    const std::string organizer = i.event.organizer ? i.event.organizer->email : std::string();
    if (itip && !*itip) return "";
    // Tested before the lookup error, because the messages after it name the organizer as the
    // recipient.
    if (organizer.empty()) return "    No reply was sent: the invitation names no organizer\n";
    if (!itip) return fmt::format("    No reply was sent to {}: {}\n", organizer, itip.error());
    if (!run.mail_reply) return fmt::format("    No reply was sent to {}: mail is not available in this build\n", organizer);
    return "    " + run.mail_reply({i.address, organizer, title_of(i.event), status, **itip}) + "\n";
}

PimOutput pending(pim::PimStore& store, const PimRun& run) {
    auto found = invitations(store, run.now, {"pending"});
    if (!found) return pim_error(found.error());
    if (found->empty()) return {"No pending calendar invitations"};
    std::string out;
    for (const auto& i : *found) {
        std::string from = "unknown";
        if (i.event.organizer) from = person_label(*i.event.organizer);
        out += fmt::format("{} | {} | from: {} | calendar: {}\n", title_of(i.event),
                           i.event.start ? medium_date_time(*i.event.start) : "(no date)", from.empty() ? "unknown" : from,
                           i.calendar.name);
    }
    return {fmt::format("{}\n{} pending invitation(s)", out, found->size())};
}

// Without a title every pending invitation is accepted; with one, all that match it. Each is
// handled on its own, so one failure does not hold back the others.
PimOutput accept(pim::PimStore& store, const PimParams& params, const PimRun& run) {
    const std::string title = pim_text(params, {"title", "name"});
    auto found = invitations(store, run.now, {"pending"});
    if (!found) return pim_error(found.error());
    std::erase_if(*found, [&](const Invitation& i) { return !title.empty() && !same_name(i.event.title, title); });
    if (found->empty()) {
        return {title.empty() ? "No pending invitations to accept" : fmt::format("No pending invitation matching '{}'", title)};
    }
    std::string out;
    std::size_t accepted = 0;
    for (const auto& i : *found) {
        if (auto r = store.set_participation(i.calendar, i.event.uid, i.address, "accepted"); r) {
            out += "Accepted: " + title_of(i.event) + "\n" + reply_line(store, i, "accepted", run);
            ++accepted;
        } else {
            out += fmt::format("Could not accept '{}': {}\n", title_of(i.event), r.error());
        }
    }
    // With no success at all, the collected error lines are kept and followed by advice to use the
    // calendar application. A partial success gives the count instead, such as "Accepted 2 of 3".
    if (accepted == 0) {
        return {out + "\nCould not accept invitations programmatically. Open your calendar application to accept them "
                      "manually."};
    }
    return {fmt::format("{}\nAccepted {} of {} invitation(s)", out, accepted, found->size())};
}

// Unlike accept, this demands a title, so one call cannot turn down everything at once. Events
// already accepted are included, which lets the user withdraw an earlier yes.
PimOutput decline(pim::PimStore& store, const PimParams& params, const PimRun& run) {
    const std::string title = pim_text(params, {"title", "name"});
    if (title.empty()) return pim_error("'title' or 'name' required to decline a specific invite");
    auto found = invitations(store, run.now, {"pending", "accepted"});
    if (!found) return pim_error(found.error());
    std::erase_if(*found, [&](const Invitation& i) { return !same_name(i.event.title, title); });
    if (found->empty()) return {fmt::format("No invitation matching '{}'", title)};
    std::string out;
    std::size_t declined = 0;
    for (const auto& i : *found) {
        if (auto r = store.set_participation(i.calendar, i.event.uid, i.address, "declined"); r) {
            out += "Declined: " + title_of(i.event) + "\n" + reply_line(store, i, "declined", run);
            ++declined;
        } else {
            out += fmt::format("Failed to decline '{}': {}\n", title_of(i.event), r.error());
        }
    }
    return {fmt::format("{}\nDeclined {} invitation(s)", out, declined)};
}

}  // namespace

// Sorts by start with undated events last. Comparing presence before value keeps the order
// consistent and means a start is read only when both exist; the stable sort leaves events with
// equal starts in the order they were gathered.
std::string render_agenda(std::vector<pim::Event> events, long long days, const std::set<std::string>& own) {
    std::stable_sort(events.begin(), events.end(), [](const pim::Event& a, const pim::Event& b) {
        if (a.start.has_value() != b.start.has_value()) return a.start.has_value();
        return a.start && *a.start < *b.start;
    });
    if (events.empty()) return no_events(days);
    std::string out;
    for (const auto& e : events) out += event_block(e, own);
    // Drops the final newline so that agenda can add its own before the list of skipped calendars.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

PimOutput calendar_operation(pim::PimStore& store, std::string_view action, const PimParams& params, const PimRun& run) {
    // "lines" puts each name on its own line, for callers that need the
    // names whole (a name may hold ", ").
    if (action == "calendars")
        return collection_names(store.calendars(), pim_text(params, {"lines"}).empty() ? ", " : "\n");
    // The four names share one path: the range comes from the "days" parameter, not from the
    // action, and is one day when it is absent.
    if (action == "events" || action == "today" || action == "upcoming" || action == "list") return agenda(store, params, run);
    if (action == "create") return create(store, params, run);
    if (action == "delete") return remove(store, params, run);
    if (action == "pending") return pending(store, run);
    if (action == "accept") return accept(store, params, run);
    if (action == "decline") return decline(store, params, run);
    return pim_error(fmt::format("Unknown calendar action '{}'", action));
}

}  // namespace orvo::tools::os
