// The shell's own commands: get_window_state and save_artifact, with their
// argument errors, containment in the artifact folder and name choice.
#include "app/shell_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace orvo::app {
namespace {

namespace fs = std::filesystem;
using orvo::test::read_file;
using orvo::test::TempDir;

class ShellCommands : public ::testing::Test {
protected:
    // Lays out a data folder with artifacts under data/files and a separate, empty downloads
    // folder. settings.json lies in the data folder but outside files, and link.json is a link
    // inside files that leads to it, for the containment test.
    ShellCommands() {
        fs::create_directories(dir.path() / "data/files/sub");
        fs::create_directories(dir.path() / "downloads");
        dir.write("data/files/chart.png", "PNG");
        dir.write("data/files/sub/data.tar.gz", "TGZ");
        dir.write("data/files/README", "R");
        dir.write("data/settings.json", "{}");
        fs::create_symlink(dir.path() / "data/settings.json", dir.path() / "data/files/link.json");
        // The file is not created here; the test that reads window states writes it first.
        places.window_state_file = dir.path() / "data/window-state.json";
        places.data_dir = dir.path() / "data";
        places.xdg_download_dir = dir.path() / "downloads";
    }
    // Runs a command that the shell is expected to know. No value would mean that the command is
    // not one of its own; that marks the test as failed, and an empty answer lets it go on.
    CommandAnswer call(const std::string& command, const nlohmann::json& args) {
        auto answer = run_shell_command(command, args, places);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(CommandAnswer{});
    }
    // Saves an artifact and returns just the name chosen for it. A successful answer's value is
    // the full path as a JSON string. An error is plain text, which would throw in the parser, so
    // it is not parsed.
    std::string saved(const std::string& rel, const std::string& name) {
        auto a = call("save_artifact", {{"relPath", rel}, {"saveName", name}});
        EXPECT_TRUE(a.ok) << a.value;
        return a.ok ? fs::path(nlohmann::json::parse(a.value).get<std::string>()).filename().string() : "";
    }
    TempDir dir;
    CommandPlaces places;
};

TEST_F(ShellCommands, ArgumentErrors) {
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* text;
    };
    // The messages are compared word for word. They name the argument and the command, and tell a
    // missing key from a value of the wrong type.
    const Case cases[] = {
        {"save_artifact",
         {{"saveName", "x"}},
         "invalid args `relPath` for command `save_artifact`: command save_artifact missing required key relPath"},
        {"save_artifact",
         {{"relPath", "chart.png"}},
         "invalid args `saveName` for command `save_artifact`: command save_artifact missing required key saveName"},
        {"save_artifact",
         {{"relPath", 5}, {"saveName", "x"}},
         "invalid args `relPath` for command `save_artifact`: invalid type: number, expected a string"},
        {"get_window_state", nlohmann::json::object(),
         "invalid args `label` for command `get_window_state`: command get_window_state missing required key label"},
    };
    for (const auto& c : cases) {
        auto a = call(c.command, c.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.value, c.text);
    }
    // An unknown command gives no answer at all, which differs from an answer with ok set to
    // false.
    EXPECT_FALSE(run_shell_command("plugin:window|hide", {}, places));
}

TEST_F(ShellCommands, GetWindowState) {
    // Both entries are complete, but app-a is 399 wide and is answered with null, the same as a
    // label with no entry.
    dir.write("data/window-state.json",
              R"({"main":{"x":100,"y":50,"width":1280,"height":860},"app-a":{"x":0,"y":0,"width":399,"height":800}})");
    auto a = call("get_window_state", {{"label", "main"}});
    EXPECT_TRUE(a.ok);
    // The file holds whole numbers; the answer writes them as floating-point numbers, in the order
    // x, y, width, height.
    EXPECT_EQ(a.value, R"({"x":100.0,"y":50.0,"width":1280.0,"height":860.0})");
    EXPECT_EQ(call("get_window_state", {{"label", "app-a"}}).value, "null");
    EXPECT_EQ(call("get_window_state", {{"label", "never"}}).value, "null");
}

TEST_F(ShellCommands, SaveArtifactRefusesWhatIsNotAnArtifact) {
    // In turn: a way out of the folder, an absolute path, a link leading outside, the folder
    // itself, a subfolder and a missing file. All get the same message with the path as given.
    for (std::string rel : {"../settings.json", "/etc/hosts", "link.json", "", "sub", "missing.png"}) {
        auto a = call("save_artifact", {{"relPath", rel}, {"saveName", "x"}});
        EXPECT_FALSE(a.ok) << rel;
        EXPECT_EQ(a.value, "file not found: " + rel);
    }
    // Refusals leave nothing behind, not even an empty file.
    EXPECT_TRUE(fs::is_empty(dir.path() / "downloads"));
}

TEST_F(ShellCommands, SaveArtifactNamesAndNumbersCopies) {
    // With this name taken from the start, the first copy is numbered (1) and the old file is not
    // overwritten.
    dir.write("downloads/chart.png", "old");
    EXPECT_EQ(saved("chart.png", "chart.png"), "chart (1).png");
    EXPECT_EQ(saved("chart.png", "chart.png"), "chart (2).png");
    EXPECT_EQ(saved("chart.png", "chart.png"), "chart (3).png");
    EXPECT_EQ(read_file(dir.path() / "downloads/chart (3).png"), "PNG");
    EXPECT_EQ(saved("README", "README"), "README");
    EXPECT_EQ(saved("README", "README"), "README (1)");
    // An empty name falls back to the artifact's own file name, without its folder.
    EXPECT_EQ(saved("sub/data.tar.gz", ""), "data.tar.gz");
    // The number goes before the last extension, so data.tar.gz becomes "data.tar (1).gz".
    EXPECT_EQ(saved("sub/data.tar.gz", "data.tar.gz"), "data.tar (1).gz");
    // Just the last part of a requested name is used, so folders and .. in it have no effect.
    EXPECT_EQ(saved("chart.png", "notes/../summary.pdf"), "summary.pdf");
    // A name starting with a dot is replaced by the artifact's own. chart.png and its copies (1)
    // to (3) exist by now, which makes this one (4).
    EXPECT_EQ(saved("chart.png", ".hidden"), "chart (4).png");
    dir.write("downloads/.env", "x");
    // Asked directly, since save_artifact does not pass on such names. The leading dot does not
    // begin an extension, so the number goes at the end.
    EXPECT_EQ(free_target(dir.path() / "downloads", ".env").filename(), ".env (1)");

    auto a = call("save_artifact", {{"relPath", "chart.png"}, {"saveName", "z.png"}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value, nlohmann::json((dir.path() / "downloads/z.png").string()).dump());
    // reveal holds the same file as a plain path, not as JSON.
    EXPECT_EQ(a.reveal, dir.path() / "downloads/z.png");
}

TEST_F(ShellCommands, DownloadsFolderFallsBackToHomeThenFails) {
    // The configured folder does not exist, and there is no Downloads folder under home yet, so
    // both choices fail at first.
    places.xdg_download_dir = dir.path() / "nowhere";
    places.home = dir.path();
    EXPECT_FALSE(downloads_folder(places));
    auto a = call("save_artifact", {{"relPath", "chart.png"}, {"saveName", "c.png"}});
    EXPECT_EQ(a.value, "no Downloads directory");
    fs::create_directories(dir.path() / "Downloads");
    // The folder is looked for again on each call, so one created after a failure is found.
    EXPECT_EQ(downloads_folder(places), dir.path() / "Downloads");
}

}  // namespace
}  // namespace orvo::app
