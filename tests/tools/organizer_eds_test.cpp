// Calendar, contacts and reminders on a real Evolution Data Server: its
// source registry and factories on a private session bus over a private
// home, driven through the os tool's resources.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_failures.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/fake_mail_servers.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"
#include "tools/os/mail_resource.h"
#include "tools/os/organizer_resources.h"
#include "tools/tool_context.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string file_text(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The data server answers a change before it writes its calendar file (it
// saves when idle), so the file is read until it shows what was asked.
std::string file_once(const fs::path& p, const std::string& needle, bool present) {
    std::string text;
    orvo::test::eventually(
        [&] {
            text = file_text(p);
            return (text.find(needle) != std::string::npos) == present;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(20));
    return text;
}

ToolResult call(const json& input) {
    auto record = read_organizer_input(input);
    EXPECT_TRUE(record) << record.error().message();
    const ToolContext ctx = new_tool_context();
    const std::string resource = input.at("resource").get<std::string>();
    if (resource == "contacts") return handle_contacts(record->action, *record, eds_opener(), ctx.cancel);
    if (resource == "reminders") return handle_reminders(record->action, *record, eds_opener(), ctx.cancel);
    return calendar_resource(record->action, *record, eds_opener(), nullptr, ctx, desktop_mail_accounts);
}

// The calls themselves. GLib keeps a process's first session bus, so they
// run in a child of their own (a death test's re-run of this program). The
// child reports nothing of its own, so its failures are caught and written
// to its error output, which the parent shows.
void calls_on_a_real_data_server() {
    // The private home is in our environment before the bus starts, so a
    // service the bus starts on demand never sees the real one either.
    orvo::test::TempDir home_dir;
    const fs::path home = home_dir.path();
    const auto env = orvo::test::private_home_env(home);
    orvo::test::EnvGuard ours;
    for (const auto& [k, v] : env) ours.set(k, v);
    // An invitation waiting for the user (known by a mail identity) in the
    // personal calendar, in place before the data server starts.
    const fs::path ics = home / "data/evolution/calendar/system/calendar.ics";
    fs::create_directories(ics.parent_path());
    const std::time_t soon = std::time(nullptr) + 3 * 86400;
    char stamp[32];
    std::tm tm{};
    gmtime_r(&soon, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    std::ofstream(ics) << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:invite-1\r\n"
                       << "DTSTAMP:" << stamp << "\r\nDTSTART:" << stamp << "\r\nDURATION:PT1H\r\nSUMMARY:Kickoff\r\n"
                       << "ORGANIZER;CN=Ann:mailto:ann@example.com\r\n"
                       << "ATTENDEE;CN=Me;PARTSTAT=NEEDS-ACTION:mailto:me@example.com\r\n"
                       << "ATTENDEE;CN=Bob;PARTSTAT=NEEDS-ACTION:mailto:bob@example.com\r\n"
                       << "END:VEVENT\r\nEND:VCALENDAR\r\n";
    // The user's mail account: its identity is the invitation's attendee,
    // its transport the loopback SMTP fake (no login).
    orvo::test::FakeSmtpServer smtp{"me", "unused"};
    const fs::path sources = home / "config/evolution/sources";
    fs::create_directories(sources);
    std::ofstream(sources / "me-account.source")
        << "[Data Source]\nDisplayName=Me\nEnabled=true\nParent=\n\n[Mail Account]\nBackendName=imapx\n"
           "IdentityUid=me\n\n[Authentication]\nHost=127.0.0.1\nPort=1\nUser=me\nMethod=plain/password\n\n"
           "[Security]\nMethod=none\n";
    std::ofstream(sources / "me.source")
        << "[Data Source]\nDisplayName=me@example.com\nEnabled=true\nParent=me-account\n\n[Mail Identity]\n"
           "Address=me@example.com\nName=Me\n\n[Mail Submission]\nTransportUid=me-transport\n";
    std::ofstream(sources / "me-transport.source")
        << "[Data Source]\nDisplayName=Me SMTP\nEnabled=true\nParent=me-account\n\n[Mail Transport]\n"
           "BackendName=smtp\n\n[Authentication]\nHost=127.0.0.1\nPort="
        << smtp.port() << "\nMethod=none\n\n[Security]\nMethod=none\n";
    orvo::test::PrivateBus bus;
    ASSERT_TRUE(bus.start_data_server(env));

    auto r = call({{"resource", "calendar"}, {"action", "calendars"}});
    ASSERT_FALSE(r.is_error) << r.content;
    EXPECT_NE(r.content.find("Personal"), std::string::npos) << r.content;

    r = call({{"resource", "calendar"}, {"action", "pending"}});
    EXPECT_TRUE(r.content.starts_with("Kickoff | ") && r.content.ends_with("\n\n1 pending invitation(s)")) << r.content;
    EXPECT_NE(r.content.find("| from: Ann <ann@example.com> | calendar: Personal"), std::string::npos) << r.content;
    r = call({{"resource", "calendar"}, {"action", "accept"}, {"title", "kickoff"}});
    // The personal calendar neither schedules nor sends: the answer goes to
    // the organizer by mail, an iTIP REPLY naming the user alone.
    EXPECT_EQ(r.content, "Accepted: Kickoff\n    Reply sent to ann@example.com\n\nAccepted 1 of 1 invitation(s)");
    const std::string accepted = file_once(ics, "PARTSTAT=ACCEPTED", true);
    EXPECT_NE(accepted.find("PARTSTAT=ACCEPTED"), std::string::npos) << accepted;
    const auto replies = smtp.sent();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].mail_from, "me@example.com");
    EXPECT_EQ(replies[0].rcpt_to, (std::vector<std::string>{"ann@example.com"}));
    const std::string& reply = replies[0].data;
    EXPECT_NE(reply.find("Content-Type: text/calendar; charset=UTF-8; method=REPLY\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("METHOD:REPLY\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("UID:invite-1\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("PARTSTAT=ACCEPTED"), std::string::npos) << reply;
    EXPECT_NE(reply.find("mailto:me@example.com"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("bob@example.com"), std::string::npos) << reply;
    EXPECT_EQ(call({{"resource", "calendar"}, {"action", "pending"}}).content, "No pending calendar invitations");

    r = call({{"resource", "calendar"},
              {"action", "create"},
              {"title", "Standup"},
              {"date", "in 2 days"},
              {"repeat", "weekly"},
              {"repeat_days", "tue,thu"}});
    EXPECT_EQ(r.content, "Event created: Standup (recurring)");
    const std::string stored = file_once(ics, "RRULE:FREQ=WEEKLY;BYDAY=TU,TH", true);
    EXPECT_NE(stored.find("SUMMARY:Standup"), std::string::npos) << stored;
    EXPECT_NE(stored.find("RRULE:FREQ=WEEKLY;BYDAY=TU,TH"), std::string::npos) << stored;

    r = call({{"resource", "calendar"}, {"action", "upcoming"}, {"days", 14}});
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_NE(r.content.find("- [Personal] Standup — "), std::string::npos) << r.content;
    EXPECT_NE(r.content.find("    Repeats: every week on Tue, Thu"), std::string::npos) << r.content;
    r = call({{"resource", "calendar"}, {"action", "today"}, {"calendar", "Nowhere"}});
    EXPECT_EQ(r.content, "Calendar 'Nowhere' not found");
    EXPECT_TRUE(r.is_error);

    r = call({{"resource", "calendar"}, {"action", "decline"}, {"title", "Kickoff"}});
    EXPECT_EQ(r.content, "Declined: Kickoff\n    Reply sent to ann@example.com\n\nDeclined 1 invitation(s)");
    ASSERT_EQ(smtp.sent().size(), 2u);
    EXPECT_NE(smtp.sent()[1].data.find("PARTSTAT=DECLINED"), std::string::npos) << smtp.sent()[1].data;
    EXPECT_NE(file_once(ics, "PARTSTAT=DECLINED", true).find("PARTSTAT=DECLINED"), std::string::npos);

    r = call({{"resource", "calendar"}, {"action", "delete"}, {"title", "standup"}});
    EXPECT_EQ(r.content, "Deleted 1 event(s) matching 'standup'");
    EXPECT_EQ(file_once(ics, "SUMMARY:Standup", false).find("SUMMARY:Standup"), std::string::npos);

    r = call({{"resource", "contacts"},
              {"action", "create"},
              {"name", "Ada Lovelace"},
              {"email", "ada@example.com"},
              {"phone", "+44 20 1234"},
              {"company", "Engines Ltd"}});
    EXPECT_EQ(r.content, "Contact created: Ada Lovelace");
    r = call({{"resource", "contacts"}, {"action", "search"}, {"query", "lovelace"}});
    EXPECT_EQ(r.content, "Ada Lovelace | ada@example.com");
    r = call({{"resource", "contacts"}, {"action", "get"}, {"name", "Ada"}});
    EXPECT_EQ(r.content, "Name: Ada Lovelace\nEmail (work): ada@example.com\nPhone (mobile): +44 20 1234\nCompany: Engines Ltd");
    r = call({{"resource", "contacts"}, {"action", "groups"}});
    EXPECT_EQ(r.content, "No groups");

    r = call({{"resource", "reminders"}, {"action", "create"}, {"title", "milk"}, {"due_date", "2030-01-02 09:00"}, {"priority", 3}});
    EXPECT_EQ(r.content, "Reminder created: milk");
    r = call({{"resource", "reminders"}, {"action", "list"}});
    EXPECT_TRUE(r.content.starts_with("milk | Due: Jan 2, 2030") && r.content.ends_with(" | Priority: 1")) << r.content;
    r = call({{"resource", "reminders"}, {"action", "complete"}, {"name", "milk"}});
    EXPECT_EQ(r.content, "Completed: milk");
    r = call({{"resource", "reminders"}, {"action", "list"}});
    EXPECT_EQ(r.content, "No reminders in list 'default'");
    r = call({{"resource", "reminders"}, {"action", "delete"}, {"name", "milk"}});
    EXPECT_EQ(r.content, "Deleted reminder: milk");
}

TEST(OrganizerOnEds, CalendarContactsAndReminders) {
    if (auto why = orvo::test::PrivateBus::missing()) GTEST_SKIP() << *why;
    if (!orvo::test::PrivateBus::has_data_server()) GTEST_SKIP() << "needs evolution-data-server";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(orvo::test::run_reporting_failures(calls_on_a_real_data_server)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvo::tools::os
