// The real program's calendar on a real Evolution Data Server: the source
// registry and the calendar factory run on a private session bus over a
// private home, the program is started with that bus, and the scripted
// model creates a repeating event with the os tool and then reads the
// agenda. The results the model is given, and the event in the data
// server's own store, are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/model_requests.h"
#include "support/os_call_model.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The text of the last tool result in the model's latest turn request.
std::string last_tool_result_seen(const orvo::test::FakeHttpServer& vendor) {
    const auto turns = orvo::test::turn_requests(vendor.requests());
    if (turns.empty()) return "";
    const json body = json::parse(turns.back().body, nullptr, false);
    if (!body.is_object() || !body.contains("messages")) return "";
    const auto& messages = body["messages"];
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->value("role", "") != "tool") continue;
        const json& content = it->value("content", json());
        if (content.is_string()) return content.get<std::string>();
        std::string out;
        for (const auto& part : content)
            if (part.is_object()) out += part.value("text", "");
        return out;
    }
    return "";
}

TEST(OrganizerProgram, CreatesAnEventOnTheDataServerAndReadsTheAgenda) {
    if (auto why = orvo::test::PrivateBus::missing()) GTEST_SKIP() << *why;
    if (!orvo::test::PrivateBus::has_data_server()) GTEST_SKIP() << "needs evolution-data-server";

    // One private home for the data server and the program alike, so that
    // neither reads or writes the real one.
    orvo::test::TempDir home_dir;
    const fs::path home = home_dir.path();
    const auto env = orvo::test::private_home_env(home);
    orvo::test::PrivateBus bus;
    ASSERT_TRUE(bus.start_data_server(env, false));

    auto program_env = env;
    program_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    // Declared after the bus, so the program stops before the bus goes.
    orvo::test::OsCallProgram app({.env = program_env});
    ASSERT_EQ(app.error(), "");

    auto r = orvo::test::run_os_call(*app.ws, "m-create",
                                     {{"resource", "calendar"},
                                      {"action", "create"},
                                      {"title", "Standup"},
                                      {"date", "in 2 days"},
                                      {"repeat", "weekly"},
                                      {"repeat_days", "tue,thu"}});
    EXPECT_EQ(r.value("result", ""), "Event created: Standup (recurring)") << r.dump() << "\n" << app.orvo.output();
    EXPECT_EQ(last_tool_result_seen(app.vendor), "Event created: Standup (recurring)");

    const fs::path ics = home / "data/evolution/calendar/system/calendar.ics";
    // The data server answers before it saves its file (it saves when idle).
    std::string stored;
    orvo::test::eventually(
        [&] {
            stored = orvo::test::read_file(ics);
            return stored.find("RRULE:FREQ=WEEKLY;BYDAY=TU,TH") != std::string::npos;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(20));
    EXPECT_NE(stored.find("SUMMARY:Standup"), std::string::npos) << stored;
    EXPECT_NE(stored.find("RRULE:FREQ=WEEKLY;BYDAY=TU,TH"), std::string::npos) << stored;

    r = orvo::test::run_os_call(*app.ws, "m-upcoming", {{"resource", "calendar"}, {"action", "upcoming"}, {"days", 14}});
    const std::string agenda = r.value("result", "");
    EXPECT_NE(agenda.find("- [Personal] Standup — "), std::string::npos) << r.dump();
    EXPECT_NE(agenda.find("    Repeats: every week on Tue, Thu"), std::string::npos) << agenda;
    const std::string seen = last_tool_result_seen(app.vendor);
    EXPECT_NE(seen.find("- [Personal] Standup — "), std::string::npos) << seen;
    EXPECT_NE(seen.find("    Repeats: every week on Tue, Thu"), std::string::npos) << seen;

    // The agenda names the very event the data server stores.
    const auto id_at = agenda.find("    ID: ");
    ASSERT_NE(id_at, std::string::npos) << agenda;
    const std::string id = agenda.substr(id_at + 8, agenda.find('\n', id_at) - id_at - 8);
    EXPECT_FALSE(id.empty());
    EXPECT_NE(stored.find("UID:" + id), std::string::npos) << id << "\n" << stored;

    app.ws->close();
    ASSERT_TRUE(app.orvo.stop());
}

}  // namespace
}  // namespace orvo::server::test
