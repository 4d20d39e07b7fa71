// The music resource against a fake MPRIS player on a private session bus,
// and the readers of a call's `value` it shares with the settings.
#include "tools/os/music_resource.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"
#include "tools/os/setting_values.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;

// Whole numbers, also as strings, are clamped to 0 to 100, so 250 gives 100 and "-3" gives 0.
// Other input, such as 2.5, true, an empty string or " 40" with its leading space, gives 50. The
// largest unsigned 64-bit value must give 100; read as a signed number it would be -1 and end up
// as 0. For switches, false and the word "false" in either case turn off, while 0 and "off" count
// as on.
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

// The steps go from least to most environment: input errors first, then no bus, then a bus without
// a player.
TEST(Music, WithoutABusOrPlayer) {
    // Action names are matched with their case, so "Play" is unknown.
    auto r = run_music_action({{"action", "Play"}});
    EXPECT_EQ(r.content,
              "Unknown action 'Play'. Use: play, pause, next, previous, status, search, volume, playlists, shuffle");
    EXPECT_TRUE(r.is_error);
    // A query that is not a string counts as missing, and this is reported before the bus matters.
    r = run_music_action({{"action", "search"}, {"query", 5}});
    EXPECT_EQ(r.content,
              "Missing required parameter 'query' for search action.\nExample: os(resource: \"music\", action: "
              "\"search\", query: \"beethoven symphony\")");
    EXPECT_TRUE(r.is_error);
    {
        // Without a session bus there is no file index to ask: the answer
        // says that the library lives there.
        test::TempDir runtime;
        test::EnvGuard env;
        env.unset("DBUS_SESSION_BUS_ADDRESS");
        // Without an address, D-Bus clients can still find a bus through the runtime directory, so
        // that has to point to an empty place as well.
        env.set("XDG_RUNTIME_DIR", runtime.path().string());
        r = run_music_action({{"action", "search"}, {"query", "x"}});
        EXPECT_TRUE(r.is_error);
        EXPECT_EQ(r.content,
                  "os(resource: \"music\", action: \"search\") is not available on this platform: the music library "
                  "is read from the desktop's file index (Tracker), which is not running here (no D-Bus session "
                  "bus). Do not retry — tell the user.");
        // Play with a query fails on the players, not on the file index, so its message differs
        // from the one for search.
        r = run_music_action({{"action", "play"}, {"query", "x"}});
        EXPECT_EQ(r.content, "Failed to reach the media players: no D-Bus session bus");
    }
    // Skipping this late leaves the checks above in force on machines that cannot run a private
    // bus.
    if (auto why = test::PrivateBus::missing()) GTEST_SKIP() << *why;
    test::PrivateBus bus;
    // The bus works but nobody on it offers the player interface, which is a different error from
    // having no bus.
    r = run_music_action({{"action", "status"}});
    EXPECT_EQ(r.content, "No media player is running");
    EXPECT_TRUE(r.is_error);
}

class MusicPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a fatal assertion in SetUp keeps the test body from running, so bus_ is set
        // whenever a body uses it.
        if (auto why = test::PrivateBus::missing()) GTEST_SKIP() << *why;
        if (!test::python_with_gi()) GTEST_SKIP() << "needs python3-gi";
        bus_.emplace();
        record_ = bus_->home() / "record.jsonl";
        // Players are recognised by the org.mpris.MediaPlayer2. prefix that MPRIS requires, so any
        // last part will do for the fake.
        ASSERT_TRUE(bus_->start_fake("mpris", {record_.string()}, "org.mpris.MediaPlayer2.testplayer"));
    }
    std::vector<json> recorded() const { return test::recorded_lines(record_); }
    std::optional<test::PrivateBus> bus_;
    std::filesystem::path record_;
};

TEST_F(MusicPlayer, ControlsStatusVolumePlaylistsAndShuffle) {
    EXPECT_EQ(run_music_action({{"action", "status"}}).content, "Song - Artist [playing]");
    auto r = run_music_action({{"action", "pause"}});
    EXPECT_EQ(r.content, "OK");
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(run_music_action({{"action", "next"}}).content, "OK");
    // The tool speaks in percent and MPRIS in fractions: "40" is written as 0.4, as the record
    // below shows, and read back as 40.
    EXPECT_EQ(run_music_action({{"action", "volume"}, {"value", "40"}}).content, "OK");
    EXPECT_EQ(run_music_action({{"action", "volume"}}).content, "40");
    // A null value counts as no value, so this reads the volume instead of setting it.
    EXPECT_EQ(run_music_action({{"action", "volume"}, {"value", nullptr}}).content, "40");
    EXPECT_EQ(run_music_action({{"action", "playlists"}}).content, "Chill, Focus");
    // Without a value shuffle flips the current state and reports the new one; with a value it
    // sets that state and answers "OK".
    EXPECT_EQ(run_music_action({{"action", "shuffle"}}).content, "Shuffle: ON");
    EXPECT_EQ(run_music_action({{"action", "shuffle"}}).content, "Shuffle: OFF");
    EXPECT_EQ(run_music_action({{"action", "shuffle"}, {"value", "false"}}).content, "OK");
    const auto calls = recorded();
    // Compares the whole record in order. Status and volume reads leave no entry, so an unexpected
    // write would show up here. The last entry sets shuffle to false although it was already off:
    // a given value is written without regard to the current state.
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

// A second of silence as a WAV file, which any player opens.
std::string silent_wav() {
    // Writes the lowest n bytes of v, least significant first, as WAV requires: le(8000, 4) gives
    // the bytes 40 1f 00 00 in hex.
    auto le = [](std::uint32_t v, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    // One second of mono sound with two bytes per sample takes 8000 * 2 = 16000 bytes.
    const std::uint32_t rate = 8000, data = rate * 2;
    // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk, 8 for the
    // data header and then the samples, so 36 + 16000 = 16036.
    return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) + le(rate * 2, 4) +
           le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

// The real index (Tracker's SPARQL endpoint, holding what the file miner
// writes for three audio files) and a real player (mpv with its MPRIS
// plugin) on a private bus.
class MusicLibrary : public ::testing::Test {
protected:
    static constexpr const char* kMprisPlugin = "/usr/lib/mpv-mpris/mpris.so";
    void SetUp() override {
        if (auto why = test::PrivateBus::missing({"tracker3"})) GTEST_SKIP() << *why;
        bus_.emplace();
        // The endpoint takes the bus name of Tracker's file miner, so queries addressed to the
        // miner are answered from the data inserted below.
        ASSERT_TRUE(bus_->start({"tracker3", "endpoint", "--session", "--ontology", "nepomuk", "--dbus-service",
                                 "org.freedesktop.Tracker3.Miner.Files"},
                                "org.freedesktop.Tracker3.Miner.Files"));
        // This has to come before the query is built: file_triples reads uri_ with operator[],
        // which would quietly add an empty address for a missing name. It also writes the audio
        // files.
        for (const char* f : {"so-what.wav", "blue-in-green.wav", "untagged.wav"}) uri_[f] = file_uri(f);
        // The songs differ on purpose: the first names its artist through nmm:performer, the
        // second through nmm:artist, and the third has neither title nor artist.
        const std::string insert =
            "INSERT DATA { GRAPH tracker:FileSystem { " + file_triples("so-what.wav") +
            file_triples("blue-in-green.wav") + file_triples("untagged.wav") +
            "} GRAPH tracker:Audio { <urn:artist:miles> a nmm:Artist ; nmm:artistName 'Miles Davis' . "
            "<urn:artist:evans> a nmm:Artist ; nmm:artistName 'Bill Evans' . "
            "<urn:album:kob> a nmm:MusicAlbum ; nie:title 'Kind of Blue' . "
            "<urn:song:1> a nmm:MusicPiece, nfo:Audio ; nie:title 'So What' ; nmm:performer <urn:artist:miles> ; "
            "nmm:musicAlbum <urn:album:kob> ; nie:isStoredAs <" + uri_["so-what.wav"] + "> . "
            "<urn:song:2> a nmm:MusicPiece, nfo:Audio ; nie:title 'Blue in Green' ; nmm:artist <urn:artist:evans> ; "
            "nmm:musicAlbum <urn:album:kob> ; nie:isStoredAs <" + uri_["blue-in-green.wav"] + "> . "
            "<urn:song:3> a nmm:MusicPiece, nfo:Audio ; nie:isStoredAs <" + uri_["untagged.wav"] + "> } }";
        // The query stands in double quotes for the shell, so the SPARQL text above uses single
        // quotes for its strings.
        const auto out = test::command_output(
            "tracker3 sparql --dbus-service org.freedesktop.Tracker3.Miner.Files -u -q \"" + insert + "\" 2>&1");
        // Success is read from the printed word "Done"; the error stream is merged in, so a
        // failure shows its reason.
        ASSERT_NE(out.find("Done"), std::string::npos) << out;
    }
    std::string file_uri(const std::string& name) {
        const auto path = music_.write(name, silent_wav());
        return "file://" + path.string();
    }
    std::string file_triples(const std::string& name) {
        return "<" + uri_[name] + "> a nfo:FileDataObject ; nie:url '" + uri_[name] + "' ; nfo:fileName '" + name +
               "' . ";
    }
    bool start_player() {
        // Returns false when the plugin file is absent or mpv does not start, and the test then
        // skips. Idle mode keeps mpv running with nothing to play, and the null outputs spare it a
        // sound device and a screen.
        return std::filesystem::exists(kMprisPlugin) &&
               bus_->start({"mpv", "--idle=yes", "--no-config", std::string("--script=") + kMprisPlugin, "--ao=null",
                            "--vo=null", "--really-quiet"},
                           "org.mpris.MediaPlayer2.mpv");
    }
    std::string player_metadata() const {
        return test::command_output(
            "gdbus call --session -d org.mpris.MediaPlayer2.mpv -o /org/mpris/MediaPlayer2 -m "
            "org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player Metadata 2>&1");
    }
    // Whether the player has the file open, once it has read it.
    bool plays(const std::string& file) {
        return test::eventually(
            [&] { return player_metadata().find("'" + uri_[file] + "'") != std::string::npos; },
            std::chrono::seconds(20));
    }
    test::TempDir music_;
    std::optional<test::PrivateBus> bus_;
    std::map<std::string, std::string> uri_;
};

TEST_F(MusicLibrary, SearchListsTracksByTitleArtistOrAlbum) {
    struct Case {
        std::string query;
        std::string answer;
    };
    // The album name finds both songs, listed by title. A track without tags is found by its file
    // name and shown with nothing after the dash. The text "title - artist", as search prints it,
    // also works as a query.
    const Case cases[] = {
        {"kind of BLUE", "Blue in Green - Bill Evans\nSo What - Miles Davis"},
        {"miles", "So What - Miles Davis"},
        {"green", "Blue in Green - Bill Evans"},
        {"untagged", "untagged.wav - "},
        {"So What - Miles Davis", "So What - Miles Davis"},
        {"nothing like it", "No tracks found matching 'nothing like it'"},
        // Quotes and braces are a text to find, never part of the query.
        {"' } } DELETE WHERE { ?s ?p ?o } #", "No tracks found matching '' } } DELETE WHERE { ?s ?p ?o } #'"},
        {"\\\"", "No tracks found matching '\\\"'"},
    };
    for (const auto& c : cases) {
        auto r = run_music_action({{"action", "search"}, {"query", c.query}});
        EXPECT_EQ(r.content, c.answer) << c.query;
        EXPECT_FALSE(r.is_error) << c.query;
    }
    // Asked after the loop, this also shows that the DELETE text above removed nothing from the
    // index.
    EXPECT_EQ(run_music_action({{"action", "search"}, {"query", "so"}}).content, "So What - Miles Davis");
}

TEST_F(MusicLibrary, PlayWithAQueryOpensTheTrackInThePlayer) {
    if (!start_player()) GTEST_SKIP() << "needs mpv and mpv-mpris";
    // The query matches a complete "title - artist" apart from its case, and the reply uses the
    // spelling from the index.
    auto r = run_music_action({{"action", "play"}, {"query", "blue in green - bill evans"}});
    EXPECT_EQ(r.content, "Playing Blue in Green - Bill Evans");
    EXPECT_FALSE(r.is_error);
    ASSERT_TRUE(plays("blue-in-green.wav")) << player_metadata();
    // Not a whole "title - artist": the first track found, by artist.
    r = run_music_action({{"action", "play"}, {"query", "kind of blue"}});
    EXPECT_EQ(r.content, "Playing Blue in Green - Bill Evans");
    r = run_music_action({{"action", "play"}, {"query", "miles"}});
    EXPECT_EQ(r.content, "Playing So What - Miles Davis");
    // The player already held the other file, so finding this address proves that the track was
    // really changed.
    ASSERT_TRUE(plays("so-what.wav")) << player_metadata();
    r = run_music_action({{"action", "play"}, {"query", "nothing like it"}});
    EXPECT_EQ(r.content, "No music in the library matches 'nothing like it'");
    EXPECT_TRUE(r.is_error);
    // Without a query play resumes the player, as before.
    EXPECT_EQ(run_music_action({{"action", "play"}, {"query", ""}}).content, "OK");
}

}  // namespace
}  // namespace orvo::tools::os
