/*
 * Feeds one fixed invitation to itip_reply_text and checks the text it returns, then the errors
 * for an uninvited address and for input that is no calendar. Both tests read the same constant
 * and change nothing, so they can run in any order. Most checks look for fragments, which leaves
 * the order of the properties between the fixed start and end open.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/pim/eds_store.h"

namespace orvo::platform::pim {
namespace {

// Bob is present so that a reply naming other attendees is noticed; my address is in mixed case
// while the tests ask in lower case.
const std::string kInvite =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:invite-1\r\n"
    "DTSTAMP:20250101T000000Z\r\nDTSTART:20250616T140000Z\r\nDURATION:PT1H\r\nSEQUENCE:2\r\nSUMMARY:Kickoff\r\n"
    "ORGANIZER;CN=Ann:mailto:ann@example.com\r\n"
    "ATTENDEE;CN=Bob;PARTSTAT=ACCEPTED:mailto:bob@example.com\r\n"
    "ATTENDEE;CN=Me;PARTSTAT=ACCEPTED:mailto:Me@Example.com\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

// The organizer learns this attendee's answer, for this event, and nobody
// else's.
TEST(ItipReply, HoldsTheEventAndOnlyTheAnsweringAttendee) {
    auto reply = itip_reply_text(kInvite, "me@example.com");
    ASSERT_TRUE(reply) << reply.error();
    const std::string& r = *reply;
    EXPECT_TRUE(r.starts_with("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n")) << r;
    EXPECT_NE(r.find("\r\nMETHOD:REPLY\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("UID:invite-1\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("SEQUENCE:2\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("ORGANIZER;CN=Ann:mailto:ann@example.com\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("PARTSTAT=ACCEPTED"), std::string::npos) << r;
    // The address comes back as the invitation spells it, not as the caller did.
    EXPECT_NE(r.find("mailto:Me@Example.com"), std::string::npos) << r;
    EXPECT_EQ(r.find("bob@example.com"), std::string::npos) << r;
    // The invitation's own time stamp must not be carried over.
    EXPECT_EQ(r.find("DTSTAMP:20250101T000000Z"), std::string::npos) << r;
    EXPECT_TRUE(r.ends_with("END:VEVENT\r\nEND:VCALENDAR\r\n")) << r;
}

TEST(ItipReply, RefusesWhatItCannotAnswer) {
    EXPECT_EQ(itip_reply_text(kInvite, "stranger@example.com").error(), "you are not among its attendees");
    EXPECT_EQ(itip_reply_text("not a calendar", "me@example.com").error(), "not an iCalendar event");
}

}  // namespace
}  // namespace orvo::platform::pim
