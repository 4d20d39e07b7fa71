// The calendar resource over an in-memory store and a real database: the
// agenda's day counts, the stored preferences (their reader, the toggle,
// concurrent changes), and choosing the tracked calendars by asking the user.
#include "tools/os/organizer_resources.h"

#include <time.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/plugin_queries.h"
#include "db/store.h"
#include "fake_pim_store.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_mail_servers.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/ask_user.h"
#include "tools/os/calendar_prefs.h"
#include "tools/tool_context.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;
namespace pim = platform::pim;

struct CalendarResource : ::testing::Test {
    CalendarResource() {
        store->calendar_list = {{"c1", "Personal", true}, {"c2", "Work", false}};
        orvo::test::copy_migrated_db(tmp / "orvo.db");
        auto opened = db::open_store((tmp / "orvo.db").string());
        // ASSERT cannot be used in a constructor, because it expands to a return with an
        // expression. When opening fails, db stays null and the failure is recorded.
        EXPECT_TRUE(opened);
        if (opened) db = *opened;
        // Records the question and reports it as delivered, so the resource goes on to wait for an
        // answer. That answer comes through the table, from the thread made by answer_with().
        ctx.ask_announcer = [this](const std::string& id, const std::string& prompt, json widgets) {
            std::lock_guard lk(mu);
            asked.emplace_back(id, prompt, std::move(widgets));
            return true;
        };
        ctx.pending_asks = table;
    }
    // Each opening makes a new wrapper around the same fake, so what one call changes, such as an
    // accepted invitation, is seen by the next call and by the test.
    PimOpener opener() {
        return [s = store] { return pim::PimResult<std::unique_ptr<pim::PimStore>>(std::make_unique<Borrowed>(s)); };
    }
    // A null `with` selects the fixture's database, so this helper cannot express a missing one.
    // The test that needs that calls calendar_resource directly.
    ToolResult call(json input, const db::Store* with = nullptr) {
        auto record = read_organizer_input(input);
        EXPECT_TRUE(record) << record.error().message();
        return calendar_resource(record->action, *record, opener(), with ? with : db.get(), ctx, mail);
    }
    // Answers the next question with `text` once it was asked.
    std::thread answer_with(std::string text) {
        // A configure call blocks its thread until it is answered, so this thread has to be
        // started before the call and joined after it. Each one answers a single question.
        return std::thread([this, text] {
            const std::size_t before = [&] {
                std::lock_guard lk(mu);
                return asked.size();
            }();
            (void)before;
            // Waits for the table entry and not for the announcement, since the entry is what the
            // answer is sent through. A failed ASSERT ends only this thread's function.
            ASSERT_TRUE(orvo::test::eventually([&] {
                std::lock_guard lk(table->mu);
                return !table->value.empty();
            }));
            std::lock_guard lk(table->mu);
            // Takes whichever entry comes first, which is the right one only because these tests
            // have one question open at a time.
            auto node = table->value.extract(table->value.begin());
            node.mapped().send(text);
        });
    }

    // Hands the shared fake to each call as a store of its own.
    struct Borrowed final : pim::PimStore {
        // The caller receives a unique_ptr and destroys the wrapper when it is done. The fake
        // itself lives on through the shared pointer held here.
        explicit Borrowed(std::shared_ptr<test::FakePimStore> s) : s(std::move(s)) {}
        std::shared_ptr<test::FakePimStore> s;
        pim::PimResult<std::vector<pim::Collection>> calendars() override { return s->calendars(); }
        pim::PimResult<std::vector<pim::Event>> events(const pim::Collection& c, std::time_t f, std::time_t t) override {
            return s->events(c, f, t);
        }
        pim::PimResult<void> create_event(const pim::Collection& c, const pim::NewEvent& e) override { return s->create_event(c, e); }
        pim::PimResult<void> remove_event(const pim::Collection& c, const std::string& u, bool r) override {
            return s->remove_event(c, u, r);
        }
        pim::PimResult<std::vector<std::string>> own_addresses(const pim::Collection& c) override { return s->own_addresses(c); }
        pim::PimResult<void> set_participation(const pim::Collection& c, const std::string& u, const std::string& a,
                                               const std::string& st) override {
            return s->set_participation(c, u, a, st);
        }
        pim::PimResult<std::optional<std::string>> reply_to_mail(const pim::Collection& c, const std::string& u,
                                                                 const std::string& a) override {
            return s->reply_to_mail(c, u, a);
        }
        pim::PimResult<std::vector<pim::Collection>> task_lists() override { return s->task_lists(); }
        pim::PimResult<std::vector<pim::Task>> tasks(const pim::Collection& l) override { return s->tasks(l); }
        pim::PimResult<void> create_task(const pim::Collection& l, const pim::Task& t) override { return s->create_task(l, t); }
        pim::PimResult<void> complete_task(const pim::Collection& l, const std::string& u) override { return s->complete_task(l, u); }
        pim::PimResult<void> remove_task(const pim::Collection& l, const std::string& u) override { return s->remove_task(l, u); }
        pim::PimResult<std::vector<pim::Contact>> find_contacts(const std::string& n, std::size_t l) override {
            return s->find_contacts(n, l);
        }
        pim::PimResult<void> create_contact(const pim::Contact& c) override { return s->create_contact(c); }
        pim::PimResult<std::vector<std::string>> contact_groups() override { return s->contact_groups(); }
    };

    orvo::test::TempDir tmp;
    std::shared_ptr<test::FakePimStore> store = std::make_shared<test::FakePimStore>();
    std::shared_ptr<db::Store> db;
    std::shared_ptr<PendingAsks> table = std::make_shared<PendingAsks>();
    std::mutex mu;
    std::vector<std::tuple<std::string, std::string, json>> asked;
    ToolContext ctx;
    MailAccounts mail;  // none: answers to invitations cannot be mailed
};

TEST_F(CalendarResource, AgendaDayCounts) {
    // A count of 500 is cut to 365, while 0 and -3 both mean today. Without a count, "upcoming"
    // covers 7 days and "list" 30, and "today" ignores the 9 it is given. The store is empty, so
    // the text of each reply shows which range was used.
    const std::pair<json, std::string> cases[] = {
        {{{"action", "upcoming"}, {"days", 500}}, "No upcoming events in the next 365 days"},
        {{{"action", "upcoming"}, {"days", 0}}, "No events today"},
        {{{"action", "upcoming"}, {"days", -3}}, "No events today"},
        {{{"action", "upcoming"}}, "No upcoming events in the next 7 days"},
        {{{"action", "list"}}, "No upcoming events in the next 30 days"},
        {{{"action", "list"}, {"days", 14}}, "No upcoming events in the next 14 days"},
        {{{"action", "today"}, {"days", 9}}, "No events today"},
        // The weekday list of a repeat does not change the day count.
        {{{"action", "upcoming"}, {"repeat_days", "mon"}}, "No upcoming events in the next 7 days"},
    };
    for (const auto& [input, text] : cases) {
        auto r = call(input);
        EXPECT_EQ(r.content, text) << input.dump();
        EXPECT_FALSE(r.is_error);
    }
}

TEST_F(CalendarResource, TrackedCalendarsNarrowTheAgenda) {
    pim::Event e;
    e.uid = "w";
    e.title = "Sync";
    // One hour ahead, well inside the 7 days that "upcoming" reads by default.
    e.start = std::time(nullptr) + 3600;
    e.end = *e.start + 600;
    // Events are stored under the calendar's id, c2, while the agenda and the preferences use its
    // name, Work.
    store->stored.push_back({"c2", e});
    EXPECT_TRUE(call({{"action", "upcoming"}}).content.starts_with("- [Work] Sync"));
    // Tracks Personal alone, with auto accept off. Before this save nothing was tracked, and then
    // every calendar was read.
    ASSERT_TRUE(save_calendar_prefs(db.get(), {{"Personal"}, false}));
    EXPECT_EQ(call({{"action", "upcoming"}}).content, "No upcoming events in the next 7 days");
    // A named calendar is read whatever is tracked.
    EXPECT_TRUE(call({{"action", "upcoming"}, {"calendar", "Work"}}).content.starts_with("- [Work] Sync"));
}

TEST_F(CalendarResource, ConfigureAsksAndSaves) {
    auto helper = answer_with("Personal, Work");
    auto r = call({{"action", "configure"}});
    helper.join();
    EXPECT_EQ(r.content, "Calendar preferences saved. Now tracking 2 calendar(s): Personal, Work");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(std::get<1>(asked[0]), "Select which calendars Orvo should track:");
    // The options are the calendars' names in the order the store lists them, offered as one
    // checkbox group.
    EXPECT_EQ(std::get<2>(asked[0]),
              json::parse(R"([{"label":"Calendars","options":["Personal","Work"],"type":"checkbox"}])"));
    auto stored = db::get_plugin_setting(*db, "organizer", "calendar_prefs");
    ASSERT_TRUE(stored && *stored);
    // The stored text is compared as a whole, so the order of its keys and its spacing count too.
    EXPECT_EQ(**stored, R"({"calendars":["Personal","Work"],"auto_accept":false})");

    // Asked again: the prompt says so; a skipped question, an empty answer
    // or one of blank names changes nothing.
    for (const char* answer : {"__skip__", "", " ,  , "}) {
        // The last answer holds nothing but separators and blanks. Once it is split and trimmed no
        // name is left, and it counts as no choice.
        helper = answer_with(answer);
        r = call({{"action", "configure"}});
        helper.join();
        EXPECT_EQ(r.content, "Calendar configuration cancelled — no changes made.") << answer;
        EXPECT_EQ(std::get<1>(asked.back()),
                  "Select which calendars Orvo should track (updating your saved preferences):");
    }
    helper = answer_with("Personal");
    EXPECT_EQ(call({{"action", "configure"}}).content, "Calendar preferences saved. Now tracking 1 calendar(s): Personal");
    helper.join();
    // The new choice replaces the saved list and is not added to it: Work is gone.
    EXPECT_EQ(**db::get_plugin_setting(*db, "organizer", "calendar_prefs"), R"({"calendars":["Personal"],"auto_accept":false})");

    // Nobody to ask.
    ctx.pending_asks = nullptr;
    // Without the table ask_user gives no answer, so the user sees the same text as after a
    // skipped question.
    EXPECT_EQ(call({{"action", "configure"}}).content, "Calendar configuration cancelled — no changes made.");
}

// A calendar whose name holds ", " is offered and saved whole; the answer
// (the chosen names joined with ", ") is read back against the offer.
TEST_F(CalendarResource, ConfigureKeepsNamesHoldingACommaWhole) {
    // The first name begins with the whole of the third, so the reader must prefer the longer
    // match. "Smith, John, Work, Smith" then gives three names, where a plain split at the commas
    // would give four.
    store->calendar_list = {{"c1", "Smith, John", true}, {"c2", "Work", true}, {"c3", "Smith", true}};
    auto helper = answer_with("Smith, John, Work, Smith");
    auto r = call({{"action", "configure"}});
    helper.join();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(std::get<2>(asked[0])[0]["options"], json({"Smith, John", "Work", "Smith"}));
    EXPECT_EQ(r.content, "Calendar preferences saved. Now tracking 3 calendar(s): Smith, John, Work, Smith");
    EXPECT_EQ(**db::get_plugin_setting(*db, "organizer", "calendar_prefs"),
              R"({"calendars":["Smith, John","Work","Smith"],"auto_accept":false})");
    // A name the offer does not hold is still split as before.
    helper = answer_with("Smith, Other");
    // "Smith" is on offer and "Other" is not, yet both are saved, so an unknown name is kept and
    // not dropped.
    EXPECT_EQ(call({{"action", "configure"}}).content, "Calendar preferences saved. Now tracking 2 calendar(s): Smith, Other");
    helper.join();
}

TEST_F(CalendarResource, AutoAcceptToggles) {
    // Nothing is stored yet, which counts as off, so the first toggle turns it on. The second call
    // can only turn it off if the first one was saved.
    auto r = call({{"action", "auto_accept"}});
    EXPECT_EQ(r.content,
              "Calendar auto-accept is now ON. Pending invitations will be automatically accepted when you check your "
              "calendar.");
    r = call({{"action", "auto_accept"}});
    EXPECT_EQ(r.content,
              "Calendar auto-accept is now OFF. Pending invitations will be not automatically accepted when you check "
              "your calendar.");
    // No database: nothing is kept.
    auto record = read_organizer_input(json{{"action", "auto_accept"}});
    r = calendar_resource("auto_accept", *record, opener(), nullptr, ctx, mail);
    EXPECT_EQ(r.content, "Failed to save preferences: DB store not available");
    EXPECT_TRUE(r.is_error);
}

TEST_F(CalendarResource, AnAgendaReadWithAutoAcceptOnNamesWhatItAccepted) {
    // The user's own address. An invitation counts as theirs when an attendee has it.
    store->addresses = {"me@example.com"};
    pim::Event e;
    e.uid = "inv";
    e.title = "Kickoff";
    e.start = std::time(nullptr) + 86400;
    e.end = *e.start + 3600;
    e.attendees = {{"Me", "me@example.com", "pending"}};
    store->stored.push_back({"c1", e});
    // Off: the agenda reads only.
    auto r = call({{"action", "upcoming"}});
    EXPECT_EQ(r.content.find("Accepted"), std::string::npos) << r.content;
    EXPECT_EQ(store->stored[0].event.attendees[0].status, "pending");
    // Auto accept is on and the list of calendars is empty. An empty list does not hide anything,
    // so Personal still appears in the agenda.
    ASSERT_TRUE(save_calendar_prefs(db.get(), {{}, true}));
    r = call({{"action", "upcoming"}});
    EXPECT_TRUE(r.content.starts_with("- [Personal] Kickoff")) << r.content;
    // The report follows the agenda, after a blank line, so the agenda's own text stays as it was.
    EXPECT_TRUE(r.content.ends_with("\n\nAccepted automatically (auto_accept is on):\nAccepted: Kickoff\n\nAccepted 1 of 1 "
                                    "invitation(s)"))
        << r.content;
    // The status is read from the store, which shows that the invitation was really answered and
    // not just reported as accepted. It is also why the next read finds nothing pending.
    EXPECT_EQ(store->stored[0].event.attendees[0].status, "accepted");
    // Nothing pending: nothing is added.
    r = call({{"action", "upcoming"}});
    EXPECT_EQ(r.content.find("Accepted automatically"), std::string::npos) << r.content;
}

// A calendar that leaves telling the organizer to us (a local one): the
// answer goes out as an iTIP REPLY from the mail account of the attendee's
// address. Where it cannot, the answer says so and the accept or decline
// itself still stands.
TEST_F(CalendarResource, AnswersToInvitationsOfALocalCalendarAreMailedToTheOrganizer) {
    orvo::test::FakeSmtpServer smtp{"me", "smtp-pass"};
    MailAccount me;
    me.name = "Me";
    // Spelled with capitals on purpose: the attendee's address is all lower case, so the account
    // is found only if case is ignored. The envelope keeps this spelling, while the ATTENDEE line
    // has the attendee's.
    me.address = "Me@Example.com";
    me.smtp = {"127.0.0.1", smtp.port(), false};
    me.smtp_user = "me";
    std::string password = "smtp-pass";
    // Captures the password by reference, so a later change to the variable takes effect at the
    // next login.
    me.smtp_password = [&password] { return std::expected<std::string, OsError>(password); };
    // The account is also captured by reference and copied into a new list on each call, so the
    // changes made to its address below reach the following calls.
    mail = [&me] { return std::expected<std::vector<MailAccount>, OsError>(std::vector<MailAccount>{me}); };
    store->local = {"Personal"};
    store->addresses = {"me@example.com"};
    const auto invite = [&](const std::string& uid, const std::string& title) {
        pim::Event e;
        e.uid = uid;
        e.title = title;
        e.start = std::time(nullptr) + 86400;
        e.end = *e.start + 3600;
        e.organizer = pim::Person{"Ann", "ann@example.com", ""};
        // The second attendee is there to show that the reply speaks only for the user. The user
        // comes first, which is why the checks below read attendees[0].
        e.attendees = {{"Me", "me@example.com", "pending"}, {"Bob", "bob@example.com", "pending"}};
        store->stored.push_back({"c1", e});
    };
    invite("inv-1", "Kickoff");
    auto r = call({{"action", "accept"}, {"title", "Kickoff"}});
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, "Accepted: Kickoff\n    Reply sent to ann@example.com\n\nAccepted 1 of 1 invitation(s)");
    ASSERT_EQ(smtp.sent().size(), 1u);
    const auto sent = smtp.sent()[0];
    EXPECT_EQ(sent.mail_from, "Me@Example.com");
    EXPECT_EQ(sent.rcpt_to, (std::vector<std::string>{"ann@example.com"}));
    EXPECT_NE(sent.data.find("Subject: Accepted: Kickoff\r\n"), std::string::npos) << sent.data;
    EXPECT_NE(sent.data.find("Content-Type: text/calendar; charset=UTF-8; method=REPLY\r\n"), std::string::npos);
    // The UID ties the reply to the organizer's event. The one ATTENDEE line follows it directly,
    // carrying the new status.
    EXPECT_NE(sent.data.find("METHOD:REPLY\r\nUID:inv-1\r\nATTENDEE;PARTSTAT=accepted:mailto:me@example.com\r\n"),
              std::string::npos)
        << sent.data;

    // The server refuses the login: the acceptance stands, the answer says
    // the organizer was not told.
    invite("inv-2", "Review");
    // The server still expects the first password, so this login is refused.
    password = "wrong";
    r = call({{"action", "accept"}, {"title", "Review"}});
    EXPECT_FALSE(r.is_error);
    EXPECT_TRUE(r.content.starts_with("Accepted: Review\n    No reply was sent to ann@example.com: Failed to send the "
                                      "message: "))
        << r.content;
    EXPECT_TRUE(r.content.ends_with("\n\nAccepted 1 of 1 invitation(s)")) << r.content;
    // Index 1 is this second invitation, as they are stored in the order they were added.
    EXPECT_EQ(store->stored[1].event.attendees[0].status, "accepted");

    // No mail account has the attendee's address.
    me.address = "someone@example.com";
    // Kickoff was accepted above, so this also shows that an earlier answer can be changed to a
    // decline.
    r = call({{"action", "decline"}, {"title", "Kickoff"}});
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content,
              "Declined: Kickoff\n    No reply was sent to ann@example.com: no mail account has the address "
              "me@example.com\n\nDeclined 1 invitation(s)");
    EXPECT_EQ(store->stored[0].event.attendees[0].status, "declined");
    // Still the one message from the first acceptance: neither the refused login nor the missing
    // account let anything through.
    EXPECT_EQ(smtp.sent().size(), 1u);

    // A calendar that tells the organizer itself: nothing is mailed.
    store->local.clear();
    // The matching address is put back, so a missing account cannot be the reason that no mail is
    // sent.
    me.address = "me@example.com";
    invite("inv-3", "Retro");
    r = call({{"action", "accept"}, {"title", "Retro"}});
    EXPECT_EQ(r.content, "Accepted: Retro\n\nAccepted 1 of 1 invitation(s)");
    EXPECT_EQ(smtp.sent().size(), 1u);
}

TEST_F(CalendarResource, ConcurrentChangesAreNotLost) {
    // Each thread flips the flag once and adds its own calendar: every
    // change must survive the others.
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([this, i] {
            // The callback changes the preferences in place between their load and their save. If
            // two threads could both load before either saved, the later save would wipe out the
            // other's calendar.
            auto r = update_calendar_prefs(db.get(), [i](CalendarPrefs& p) {
                p.auto_accept = !p.auto_accept;
                p.calendars.push_back("c" + std::to_string(i));
            });
            EXPECT_TRUE(r) << r.error().message();
        });
    }
    for (auto& t : threads) t.join();
    auto prefs = load_calendar_prefs(db.get());
    ASSERT_TRUE(prefs);
    // The order of the names depends on the threads, so just their number is checked.
    EXPECT_EQ(prefs->calendars.size(), static_cast<std::size_t>(kThreads));
    // Eight flips starting from off end at off. One lost flip would leave it on, and the count
    // above would catch a lost pair.
    EXPECT_FALSE(prefs->auto_accept);
}

TEST(CalendarPrefsText, ReadAndWrite) {
    struct Case {
        const char* text;
        std::optional<CalendarPrefs> want;
    };
    // Preferences may be an object, or an array that gives the calendars and then the flag by
    // position. Absent parts take their defaults and unknown keys are ignored. A repeated key, a
    // wrong type, a third array element, text after the closing brace and anything that is neither
    // object nor array are rejected, shown here as nullopt.
    const Case cases[] = {
        {R"({"calendars":["A","B"],"auto_accept":true})", CalendarPrefs{{"A", "B"}, true}},
        {R"({})", CalendarPrefs{}},
        {R"({"calendars":[""],"extra":{"x":1}})", CalendarPrefs{{""}, false}},
        {R"([["A"], true])", CalendarPrefs{{"A"}, true}},
        {R"([])", CalendarPrefs{}},
        {R"({"calendars":["A"],"calendars":["B"]})", std::nullopt},
        {R"({"calendars":"A"})", std::nullopt},
        {R"({"auto_accept":"yes"})", std::nullopt},
        {R"([["A"], true, 3])", std::nullopt},
        {R"({"calendars":[]} x)", std::nullopt},
        {"not json", std::nullopt},
        {"5", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = read_calendar_prefs(c.text);
        // Stops at the first case where one side has a value and the other has none, so the
        // comparison below can read both.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->calendars, c.want->calendars) << c.text;
            EXPECT_EQ(got->auto_accept, c.want->auto_accept) << c.text;
        }
    }
    // Quotes inside a name are escaped, so the written text stays valid JSON.
    EXPECT_EQ(write_calendar_prefs({{"Home", "Work \"x\""}, false}), R"({"calendars":["Home","Work \"x\""],"auto_accept":false})");
    // Without a database, loading is an error and does not quietly give the defaults.
    EXPECT_FALSE(load_calendar_prefs(nullptr));
    EXPECT_EQ(save_calendar_prefs(nullptr, {}).error().message(), "DB store not available");
}

}  // namespace
}  // namespace orvo::tools::os
