/*
 * Answers calendar, task and contact calls out of public containers that a test fills beforehand
 * and inspects afterwards. A collection's data is found by its uid, while the sets that make calls
 * fail or hand replies to the caller hold collection names. Stored events keep only their first
 * occurrence; repeats are computed anew for the window each query asks for. Changes are applied to
 * the same containers, so a later query sees them, and a reply text carries the status that was
 * last written for the attendee.
 */
#pragma once
// An in-memory PIM store: calendars with events (a weekly or daily rule is
// expanded), task lists and one address book; a collection named in
// `failing` fails every call on it.
#include <algorithm>
#include <map>
#include <set>

#include "platform/pim/pim_store.h"

namespace orvo::tools::os::test {

namespace pim = platform::pim;

// Ties an event to its calendar by uid; the calendar name inside the event itself is filled in
// only on the copies that events() returns.
struct StoredEvent {
    std::string calendar_uid;
    pim::Event event;  // start and end of the first occurrence
};

class FakePimStore final : public pim::PimStore {
public:
    std::vector<pim::Collection> calendar_list;
    std::vector<StoredEvent> stored;
    std::vector<pim::Collection> lists;
    std::map<std::string, std::vector<pim::Task>> tasks_by_list;  // by list uid
    std::vector<pim::Contact> contacts;
    std::vector<std::string> groups;
    std::set<std::string> failing;  // collection names
    std::vector<std::string> removed;
    // One counter serves both events and tasks, so an event created first gets "e1" and a task
    // created next gets "t2".
    int next_uid = 1;

    pim::PimResult<std::vector<pim::Collection>> calendars() override { return calendar_list; }

    pim::PimResult<std::vector<pim::Event>> events(const pim::Collection& c, std::time_t from, std::time_t to) override {
        if (failing.contains(c.name)) return std::unexpected("slow");
        std::vector<pim::Event> out;
        for (const auto& s : stored) {
            if (s.calendar_uid != c.uid) continue;
            const auto& e = s.event;
            const std::time_t length = e.end && e.start ? *e.end - *e.start : 0;
            std::time_t step = 0;
            // A WEEKLY rule steps by 604800 seconds and a rule with another frequency by 86400; no
            // other part of the rule is looked at, so a repeating event runs on until the window
            // ends.
            if (e.rule) step = e.rule->freq == "WEEKLY" ? 7 * 86400 : 86400;
            // The walk starts at the first occurrence, not at the window, so repeats keep their
            // phase. An occurrence counts if its start lies in [from, to). With start 0, a daily
            // rule, from 100000 and to 200000, the starts 0 and 86400 are passed over, 172800 is
            // returned and 259200 ends the loop.
            for (std::time_t t = e.start.value_or(from); t < to; t += step) {
                if (t >= from || (!e.start)) {
                    pim::Event copy = e;
                    copy.calendar = c.name;
                    if (e.start) copy.start = t;
                    if (e.end) copy.end = t + length;
                    out.push_back(copy);
                }
                // A step of 0 would never move t forward, so a single event leaves after one
                // round. An event without a start also gets one round, entered with t equal to
                // from.
                if (step == 0 || !e.start) break;
            }
        }
        return out;
    }

    pim::PimResult<void> create_event(const pim::Collection& c, const pim::NewEvent& n) override {
        if (failing.contains(c.name)) return std::unexpected("read-only calendar");
        pim::Event e;
        e.uid = "e" + std::to_string(next_uid++);
        e.title = n.title;
        e.start = n.start;
        e.end = n.end;
        e.location = n.location;
        e.notes = n.notes;
        e.rule = n.rule;
        stored.push_back({c.uid, e});
        return {};
    }

    pim::PimResult<void> remove_event(const pim::Collection& c, const std::string& uid, bool) override {
        // Both uids must match, so an event is not removed through a calendar that does not hold
        // it.
        auto it = std::find_if(stored.begin(), stored.end(),
                               [&](const StoredEvent& s) { return s.calendar_uid == c.uid && s.event.uid == uid; });
        if (it == stored.end()) return std::unexpected("no such event");
        stored.erase(it);
        removed.push_back(uid);
        return {};
    }

    std::vector<std::string> addresses;  // the user's own
    std::set<std::string> refusing;      // event uids whose status cannot be written
    pim::PimResult<std::vector<std::string>> own_addresses(const pim::Collection&) override { return addresses; }
    // The refusal goes by event uid and is tested before the lookup. An unknown event or address
    // changes nothing and still reports success.
    pim::PimResult<void> set_participation(const pim::Collection& c, const std::string& uid, const std::string& address,
                                           const std::string& status) override {
        if (refusing.contains(uid)) return std::unexpected("the server refused");
        for (auto& s : stored) {
            if (s.calendar_uid != c.uid || s.event.uid != uid) continue;
            for (auto& a : s.event.attendees) {
                if (a.email == address) a.status = status;
            }
        }
        return {};
    }

    // Calendars (by name) that leave telling the organizer to the caller.
    std::set<std::string> local;
    // There are three outcomes: no value when the calendar is not in local, a reply text when the
    // attendee is found, and an error when the event or the address is missing. PARTSTAT is the
    // attendee's stored status, so set_participation has to run first for the reply to show the
    // new answer.
    pim::PimResult<std::optional<std::string>> reply_to_mail(const pim::Collection& c, const std::string& uid,
                                                             const std::string& address) override {
        if (!local.contains(c.name)) return std::nullopt;
        for (const auto& s : stored) {
            if (s.calendar_uid != c.uid || s.event.uid != uid) continue;
            for (const auto& a : s.event.attendees)
                if (a.email == address)
                    return std::optional<std::string>("BEGIN:VCALENDAR\r\nMETHOD:REPLY\r\nUID:" + uid +
                                                      "\r\nATTENDEE;PARTSTAT=" + a.status + ":mailto:" + address +
                                                      "\r\nEND:VCALENDAR\r\n");
        }
        return std::unexpected("no such event");
    }

    pim::PimResult<std::vector<pim::Collection>> task_lists() override { return lists; }
    pim::PimResult<std::vector<pim::Task>> tasks(const pim::Collection& l) override {
        if (failing.contains(l.name)) return std::unexpected("list offline");
        // Indexing the map creates an empty entry for a list that has none yet, so such a list
        // reads as empty and not as an error.
        return tasks_by_list[l.uid];
    }
    pim::PimResult<void> create_task(const pim::Collection& l, const pim::Task& t) override {
        auto copy = t;
        // A uid supplied by the caller is overwritten, so a test must read the stored task to
        // learn its uid.
        copy.uid = "t" + std::to_string(next_uid++);
        tasks_by_list[l.uid].push_back(copy);
        return {};
    }
    pim::PimResult<void> complete_task(const pim::Collection& l, const std::string& uid) override {
        for (auto& t : tasks_by_list[l.uid]) {
            if (t.uid == uid) t.completed = true;
        }
        return {};
    }
    pim::PimResult<void> remove_task(const pim::Collection& l, const std::string& uid) override {
        auto& v = tasks_by_list[l.uid];
        // remove_if moves the kept tasks to the front and erase cuts off the rest; an unknown uid
        // leaves the list as it was and still succeeds.
        v.erase(std::remove_if(v.begin(), v.end(), [&](const pim::Task& t) { return t.uid == uid; }), v.end());
        return {};
    }

    pim::PimResult<std::vector<pim::Contact>> find_contacts(const std::string& name, std::size_t limit) override {
        std::vector<pim::Contact> out;
        auto lower = [](std::string s) {
            // tolower is undefined for negative values other than EOF, hence the step through
            // unsigned char for bytes above 127.
            for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return s;
        };
        for (const auto& c : contacts) {
            // Matches a part of the full name without regard to ASCII case, in stored order. An
            // empty name is found in every contact, and a limit of 0 returns none.
            if (out.size() < limit && lower(c.full_name).find(lower(name)) != std::string::npos) out.push_back(c);
        }
        return out;
    }
    pim::PimResult<void> create_contact(const pim::Contact& c) override {
        contacts.push_back(c);
        return {};
    }
    pim::PimResult<std::vector<std::string>> contact_groups() override { return groups; }
};

}  // namespace orvo::tools::os::test
