#pragma once
// The desktop's personal information: calendars with their events, task
// lists with their tasks, and address books with their contacts, as plain
// records. The organizer resources work on this interface; the desktop's
// store is Evolution Data Server's (eds_store.h), tests use their own.
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvo::platform::pim {

template <class T>
using PimResult = std::expected<T, std::string>;

// A calendar, a task list or an address book.
struct Collection {
    std::string uid;
    std::string name;
    bool is_default = false;  // where new items go when none is named
    // The owner's address in it (a calendar's cal-email-address), "" when unset.
    std::string email;
};

struct Person {
    std::string name;
    std::string email;   // without "mailto:"
    std::string status;  // PARTSTAT lower-cased: "accepted", "needs-action", … ("" when none)
};

struct Recurrence {
    std::string freq = "DAILY";    // DAILY, WEEKLY, MONTHLY, YEARLY (or another RFC 5545 frequency)
    int interval = 1;
    std::vector<int> weekdays;     // 0 = Sunday … 6 = Saturday
    std::vector<int> month_days;
    std::optional<std::time_t> until;
    std::optional<int> count;
};

// One occurrence of an event.
struct Event {
    std::string calendar;  // the calendar's name
    std::string uid;
    std::string title;
    std::optional<std::time_t> start;
    std::optional<std::time_t> end;
    bool all_day = false;
    std::string location;
    std::string url;
    std::string notes;
    std::string status;        // "tentative", "cancelled", "confirmed" or ""
    std::string availability;  // "busy", "free" or ""
    std::optional<Person> organizer;
    std::vector<Person> attendees;
    std::optional<Recurrence> rule;  // the series' first rule
};

struct NewEvent {
    std::string title;
    std::time_t start = 0;
    std::time_t end = 0;
    std::string location;
    std::string notes;
    std::optional<Recurrence> rule;
};

struct Task {
    std::string uid;
    std::string title;
    std::string notes;
    std::optional<std::time_t> due;
    int priority = 0;  // 0 none, 1 high … 9 low
    bool completed = false;
};

struct Contact {
    std::string uid;
    std::string given_name;
    std::string family_name;
    std::string full_name;
    std::string company;
    std::string notes;
    std::vector<std::pair<std::string, std::string>> emails;  // label, address
    std::vector<std::pair<std::string, std::string>> phones;  // label, number
};

class PimStore {
public:
    virtual ~PimStore() = default;

    // Enabled collections, the default one marked.
    virtual PimResult<std::vector<Collection>> calendars() = 0;
    // Occurrences starting in [from, to), recurring series expanded.
    virtual PimResult<std::vector<Event>> events(const Collection& calendar, std::time_t from, std::time_t to) = 0;
    virtual PimResult<void> create_event(const Collection& calendar, const NewEvent& event) = 0;
    // The whole series when `series`, else the event itself.
    virtual PimResult<void> remove_event(const Collection& calendar, const std::string& uid, bool series) = 0;
    // The user's own addresses in the calendar: its owner address and the
    // mail identities' (lower-cased).
    virtual PimResult<std::vector<std::string>> own_addresses(const Collection& calendar) = 0;
    // Sets the participation status ("accepted", "declined") of the attendee
    // `address` on the event (its whole series).
    virtual PimResult<void> set_participation(const Collection& calendar, const std::string& uid,
                                              const std::string& address, const std::string& status) = 0;
    // The iTIP REPLY (iCalendar text) of the attendee `address` on the
    // event as it stands, for the caller to mail to the organizer, when the
    // calendar neither schedules on save nor sends scheduling messages
    // itself (a local calendar); nothing when the calendar tells the
    // organizer itself.
    virtual PimResult<std::optional<std::string>> reply_to_mail(const Collection& calendar, const std::string& uid,
                                                                const std::string& address) = 0;

    virtual PimResult<std::vector<Collection>> task_lists() = 0;
    virtual PimResult<std::vector<Task>> tasks(const Collection& list) = 0;
    virtual PimResult<void> create_task(const Collection& list, const Task& task) = 0;
    virtual PimResult<void> complete_task(const Collection& list, const std::string& uid) = 0;
    virtual PimResult<void> remove_task(const Collection& list, const std::string& uid) = 0;

    // Contacts whose name holds `name` (any case), at most `limit`.
    virtual PimResult<std::vector<Contact>> find_contacts(const std::string& name, std::size_t limit) = 0;
    // Into the default address book.
    virtual PimResult<void> create_contact(const Contact& contact) = 0;
    // The names of the contact lists.
    virtual PimResult<std::vector<std::string>> contact_groups() = 0;
};

}  // namespace orvo::platform::pim
