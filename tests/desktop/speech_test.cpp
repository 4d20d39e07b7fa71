/*
 * Runs the speak action against a shell script named espeak-ng, which writes its arguments and its
 * standard input to two files for the test to read back. One tool and one changed PATH serve the
 * whole test, and each run overwrites both files, so they have to be read before the next call.
 * Refused input follows, and a PATH without the program comes last because the script can't be
 * found after that.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "tools/desktop/desktop_tool.h"

namespace orvo::tools::desktop {
namespace {

using nlohmann::json;

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A stand-in speaker on PATH that records its arguments and its input.
TEST(Speech, TextGoesOnStandardInput) {
    test::TempDir dir;
    const auto script = dir.write("bin/espeak-ng",
                                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../args\"\n"
                                  "cat > \"$(dirname \"$0\")/../input\"\n"
                                  "[ \"$2\" = \"-vbroken\" ] && { echo 'no such voice' >&2; exit 1; }\nexit 0\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    test::EnvGuard env;
    // The system directories stay on PATH because the script itself calls cat and dirname.
    env.set("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin");
    env.unset("DISPLAY");  // speech needs no display
    DesktopTool tool;

    auto r = dispatch_desktop({{"resource", "tts"}, {"action", "speak"}, {"text", "-v hello \"world\""}}, tool);
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_EQ(r.content, "OK");
    EXPECT_EQ(read_file(dir / "args"), "--stdin\n");
    // Text that looks like an option arrives whole on standard input and does not show up among
    // the arguments.
    EXPECT_EQ(read_file(dir / "input"), "-v hello \"world\"");

    r = dispatch_desktop({{"resource", "tts"}, {"action", "speak"}, {"text", "hi"}, {"voice", "--help"}, {"rate", 200}}, tool);
    // The voice is joined to -v as one argument, so "--help" can't be taken for an option of its
    // own.
    EXPECT_EQ(read_file(dir / "args"), "--stdin\n-v--help\n-s200\n");
    r = dispatch_desktop({{"resource", "tts"}, {"action", "speak"}, {"text", "hi"}, {"rate", -5}}, tool);
    // A negative rate is dropped and the text is spoken without one.
    EXPECT_EQ(read_file(dir / "args"), "--stdin\n");
    r = dispatch_desktop({{"resource", "tts"}, {"action", "speak"}, {"text", "hi"}, {"voice", "broken"}}, tool);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.content, "\nno such voice");

    struct Case {
        json input;
        std::string content;
    };
    const Case cases[] = {
        {{{"action", "say"}}, "Unknown tts action 'say'. Use: speak"},
        {{{"action", "speak"}, {"text", 5}},
         "Missing required parameter 'text' for speak action.\nExample: os(resource: \"tts\", action: \"speak\", text: "
         "\"Hello world\")"},
    };
    for (const auto& c : cases) {
        json in = c.input;
        in["resource"] = "tts";
        r = dispatch_desktop(in, tool);
        EXPECT_TRUE(r.is_error);
        EXPECT_EQ(r.content, c.content);
    }
    // This directory does not exist, so the search for the program finds nothing.
    env.set("PATH", (dir.path() / "none").string());
    r = dispatch_desktop({{"resource", "tts"}, {"action", "speak"}, {"text", "hi"}}, tool);
    EXPECT_EQ(r.content, "os(resource: \"tts\") is not available on this platform: espeak-ng is not installed");
}

}  // namespace
}  // namespace orvo::tools::desktop
