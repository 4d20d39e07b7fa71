// The real program with the desktop's peers on a private session bus: the
// music library in Tracker's index, the status area's watcher and items,
// and KDE Connect's daemon with a paired phone. The scripted model calls
// the os and message tools; the results it is given are checked.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/eventually.h"
#include "support/os_call_model.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

TEST(LinuxPeersProgram, MusicLibraryStatusAreaAndTextMessages) {
    if (auto why = orvo::test::PrivateBus::missing({"tracker3"})) GTEST_SKIP() << *why;
    if (!orvo::test::python_with_gi()) GTEST_SKIP() << "needs python3-gi";
    orvo::test::TempDir home_dir;
    const auto env = orvo::test::private_home_env(home_dir.path());
    orvo::test::PrivateBus bus;
    ASSERT_TRUE(bus.start({"tracker3", "endpoint", "--session", "--ontology", "nepomuk", "--dbus-service",
                           "org.freedesktop.Tracker3.Miner.Files"},
                          "org.freedesktop.Tracker3.Miner.Files"));
    const auto inserted = orvo::test::command_output(
        "tracker3 sparql --dbus-service org.freedesktop.Tracker3.Miner.Files -u -q \"INSERT DATA { "
        "GRAPH tracker:FileSystem { <file:///music/so-what.flac> a nfo:FileDataObject ; "
        "nie:url 'file:///music/so-what.flac' } GRAPH tracker:Audio { <urn:artist:m> a nmm:Artist ; "
        "nmm:artistName 'Miles Davis' . <urn:song:1> a nmm:MusicPiece, nfo:Audio ; nie:title 'So What' ; "
        "nmm:performer <urn:artist:m> ; nie:isStoredAs <file:///music/so-what.flac> } }\" 2>&1");
    ASSERT_NE(inserted.find("Done"), std::string::npos) << inserted;
    const auto record = bus.home() / "record.jsonl";
    ASSERT_TRUE(bus.start_fake("status-area", {record.string()}, "org.kde.StatusNotifierWatcher"));
    ASSERT_TRUE(bus.start_fake("kdeconnect", {record.string()}, "org.kde.kdeconnect"));

    auto program_env = env;
    program_env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    // Declared after the bus, so the program stops before the bus goes.
    orvo::test::OsCallProgram app({.env = program_env});
    ASSERT_EQ(app.error(), "");

    auto r = orvo::test::run_os_call(*app.ws, "m-music", {{"resource", "music"}, {"action", "search"}, {"query", "miles"}});
    EXPECT_EQ(r.value("result", ""), "So What - Miles Davis") << r.dump() << "\n" << app.orvo.output();

    r = orvo::test::run_os_call(*app.ws, "m-click",
                                {{"resource", "menu"}, {"action", "click_status"}, {"name", "Player > Quality > High"}});
    EXPECT_EQ(r.value("result", ""), "OK") << r.dump();

    r = orvo::test::run_os_call(
        *app.ws, "m-sms",
        {{"__tool", "message"}, {"resource", "sms"}, {"action", "send"}, {"phone", "+15551234567"}, {"text", "On my way"}});
    EXPECT_EQ(r.value("result", ""), "SMS handed to the phone \"Pixel 7\" for sending") << r.dump();

    std::vector<json> calls;
    ASSERT_TRUE(orvo::test::eventually(
        [&] {
            calls = orvo::test::recorded_lines(record);
            return calls.size() >= 2;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(json(calls), json::parse(R"([{"clicked": "High"},
        {"sendSms": ["+15551234567"], "text": "On my way", "sub": -1}])"));
}

}  // namespace
}  // namespace orvo::server::test
