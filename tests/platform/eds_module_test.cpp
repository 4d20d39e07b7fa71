// The data server's module as the program loads it, and the reasons given
// for one that cannot be used.
#include <gtest/gtest.h>

#include <string>

#include "platform/eds_module.h"
#include "support/temp_dir.h"

namespace orvo::platform {
namespace {

const std::string kInvite =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:invite-1\r\n"
    "DTSTAMP:20250101T000000Z\r\nDTSTART:20250616T140000Z\r\nDURATION:PT1H\r\nSUMMARY:Kickoff\r\n"
    "ORGANIZER;CN=Ann:mailto:ann@example.com\r\n"
    "ATTENDEE;CN=Me;PARTSTAT=ACCEPTED:mailto:me@example.com\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

// The built module loads and answers; it is a copy of its own beside the
// code this test links.
TEST(EdsModule, TheBuiltModuleLoadsAndAnswers) {
    auto module = load_eds_module(ORVO_EDS_MODULE);
    ASSERT_TRUE(module) << module.error().message();
    ASSERT_NE(*module, nullptr);
    EXPECT_NE(*module, orvo_eds_module_open(kEdsModuleAbi));  // its own copy, not the linked one
    auto reply = (*module)->itip_reply_text(kInvite, "me@example.com");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_NE(reply->find("\r\nMETHOD:REPLY\r\n"), std::string::npos) << *reply;
    EXPECT_NE(reply->find("UID:invite-1\r\n"), std::string::npos) << *reply;
    EXPECT_EQ((*module)->itip_reply_text("not a calendar", "me@example.com").error(), "not an iCalendar event");
}

TEST(EdsModule, SaysWhyAModuleCannotBeUsed) {
    orvo::test::TempDir dir;
    dir.write("orvo-eds.so", "not a shared object\n");
    const std::string missing = (dir.path() / "absent.so").string();
    struct Case {
        std::string path;
        std::string says;
    };
    for (const auto& c : {Case{missing, "absent.so"}, Case{(dir.path() / "orvo-eds.so").string(), "orvo-eds.so"},
                          Case{ORVO_FAKE_EDS_NO_ENTRY, "has no entry point orvo_eds_module_open"},
                          Case{ORVO_FAKE_EDS_OTHER_BUILD, "is of another build"}}) {
        auto module = load_eds_module(c.path);
        ASSERT_FALSE(module) << c.path;
        EXPECT_NE(module.error().message().find(c.says), std::string::npos) << module.error().message();
    }
}

}  // namespace
}  // namespace orvo::platform
