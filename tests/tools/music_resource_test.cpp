// The music resource against a fake MPRIS player on a private session bus,
// and the readers of a call's `value` it shares with the settings.
#include "tools/os/music_resource.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/private_bus.h"
#include "tools/os/setting_values.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;

TEST(SettingValues, LevelAndSwitchRules) {
    const std::pair<json, int> levels[] = {
        {40, 40},      {json("40"), 40}, {250, 100},        {-3, 0},   {json("-3"), 0},
        {2.5, 50},     {json("loud"), 50}, {json(""), 50},  {true, 50}, {json(18446744073709551615ull), 100},
        {json(" 40"), 50},
    };
    for (const auto& [v, want] : levels) EXPECT_EQ(level_value(v), want) << v.dump();
    const std::pair<json, bool> switches[] = {
        {false, false}, {json("false"), false}, {json("FALSE"), false}, {true, true},
        {json("true"), true}, {0, true}, {json("off"), true},
    };
    for (const auto& [v, want] : switches) EXPECT_EQ(switch_value(v), want) << v.dump();
}

TEST(Music, WithoutABusOrPlayer) {
    auto r = run_music_action({{"action", "Play"}});
    EXPECT_EQ(r.content,
              "Unknown action 'Play'. Use: play, pause, next, previous, status, search, volume, playlists, shuffle");
    EXPECT_TRUE(r.is_error);
    r = run_music_action({{"action", "search"}, {"query", "x"}});
    EXPECT_EQ(r.content,
              "os(resource: \"music\", action: \"search\") is not available on this platform: MPRIS players offer no "
              "library search. Do not retry — tell the user.");
    if (auto why = test::PrivateBus::missing()) GTEST_SKIP() << *why;
    test::PrivateBus bus;
    r = run_music_action({{"action", "status"}});
    EXPECT_EQ(r.content, "No media player is running");
    EXPECT_TRUE(r.is_error);
}

class MusicPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = test::PrivateBus::missing()) GTEST_SKIP() << *why;
        if (!test::python_with_gi()) GTEST_SKIP() << "needs python3-gi";
        bus_.emplace();
        record_ = bus_->home() / "record.jsonl";
        ASSERT_TRUE(bus_->start_fake("mpris", {record_.string()}, "org.mpris.MediaPlayer2.testplayer"));
    }
    std::vector<json> recorded() const {
        std::vector<json> out;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }
    std::optional<test::PrivateBus> bus_;
    std::filesystem::path record_;
};

TEST_F(MusicPlayer, ControlsStatusVolumePlaylistsAndShuffle) {
    EXPECT_EQ(run_music_action({{"action", "status"}}).content, "Song - Artist [playing]");
    auto r = run_music_action({{"action", "pause"}});
    EXPECT_EQ(r.content, "OK");
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(run_music_action({{"action", "next"}}).content, "OK");
    EXPECT_EQ(run_music_action({{"action", "volume"}, {"value", "40"}}).content, "OK");
    EXPECT_EQ(run_music_action({{"action", "volume"}}).content, "40");
    EXPECT_EQ(run_music_action({{"action", "volume"}, {"value", nullptr}}).content, "40");
    EXPECT_EQ(run_music_action({{"action", "playlists"}}).content, "Chill, Focus");
    EXPECT_EQ(run_music_action({{"action", "shuffle"}}).content, "Shuffle: ON");
    EXPECT_EQ(run_music_action({{"action", "shuffle"}}).content, "Shuffle: OFF");
    EXPECT_EQ(run_music_action({{"action", "shuffle"}, {"value", "false"}}).content, "OK");
    const auto calls = recorded();
    std::vector<json> expected = {
        {{"call", "Pause"}},
        {{"call", "Next"}},
        {{"set", "Volume"}, {"value", 0.4}},
        {{"call", "GetPlaylists"}},
        {{"set", "Shuffle"}, {"value", true}},
        {{"set", "Shuffle"}, {"value", false}},
        {{"set", "Shuffle"}, {"value", false}},
    };
    EXPECT_EQ(json(calls), json(expected));
}

}  // namespace
}  // namespace orvo::tools::os
