// Result bounds and the private spill folder for large results.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tool_calls/tool_outcome.h"
#include "core/fs.h"
#include "support/temp_dir.h"

namespace orvo::agent {
namespace {

namespace fs = std::filesystem;

// Covers the two ways a result is kept short and the form in which it is stored. A failed result
// loses its middle in place, while a large success is written to a file and replaced by a preview
// that names the file. The spill tests work in temporary directories and check permissions, links
// and the clearing of old files on real file system entries. The last test pins the JSON text of a
// stored message.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // lstat looks at a link itself, not at its target. If it fails, the zeroed struct gives mode
    // 0, which matches none of the expected modes.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(ToolResultBounds, FailedResultsOverTenThousandBytesKeepHeadAndTail) {
    std::string exact(10'000, 'x');
    bound_failed_result(exact);
    EXPECT_EQ(exact.size(), 10'000u);

    // 11,001 bytes go in; 5,000 are kept at each end and the 1,001 between them are replaced by
    // the notice.
    std::string big = std::string(5'000, 'h') + std::string(1'001, 'm') + std::string(5'000, 't');
    bound_failed_result(big);
    EXPECT_EQ(big, std::string(5'000, 'h') + "\n\n[1001 characters truncated]\n\n" + std::string(5'000, 't'));

    // A cut never splits a character: "é" is two bytes across both edges.
    std::string utf =
        std::string(4'999, 'a') + "\xC3\xA9" + std::string(2'000, 'b') + "\xC3\xA9" + std::string(4'999, 'c');
    // Of 12,002 bytes, the head cut at 5,000 and the tail cut at 7,002 both fall inside an "é".
    // The head backs up to 4,999 and the tail starts at 7,003, so 2,004 are removed; the notice
    // counts bytes.
    bound_failed_result(utf);
    EXPECT_EQ(utf.substr(0, 4'999), std::string(4'999, 'a'));
    EXPECT_EQ(utf.substr(4'999, 3), "\n\n[");
    EXPECT_EQ(utf.substr(utf.size() - 4'999), std::string(4'999, 'c'));
    EXPECT_NE(utf.find("[2004 characters truncated]"), std::string::npos) << utf.substr(4'990, 40);
}

TEST(ToolResultBounds, LargeSuccessIsSpilledPrivatelyWithAPreview) {
    orvo::test::TempDir dir;
    const fs::path data = dir.path() / "data";
    // The limit is inclusive: exactly 30,000 bytes stay as they are and not even the folder is
    // created.
    std::string exact(30'000, 'x');
    bound_large_result(exact, data);
    EXPECT_EQ(exact, std::string(30'000, 'x'));
    EXPECT_FALSE(fs::exists(spill_dir(data)));

    std::string full(30'001, 'y');
    full[0] = 'A';
    std::string content = full;
    bound_large_result(content, data);
    const std::string marker = "\n\n[Output too large (30001 chars). Full output saved to: ";
    ASSERT_EQ(content.substr(0, 4'000), full.substr(0, 4'000));
    ASSERT_EQ(content.compare(4'000, marker.size(), marker), 0) << content.substr(4'000);
    const std::string rest = content.substr(4'000 + marker.size());
    // The path is cut out of the notice and the notice rebuilt from it, so both mentions must
    // agree.
    const std::string path = rest.substr(0, rest.find(". Use os("));
    EXPECT_EQ(rest, path + ". Use os(resource: \"file\", action: \"read\", path: \"" + path + "\") to access.]");
    EXPECT_EQ(fs::path(path).parent_path(), spill_dir(data));
    EXPECT_EQ(mode_of(spill_dir(data)), 0700u);
    EXPECT_EQ(mode_of(data / "tmp"), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    auto written = core::read_file(path);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, full);
}

TEST(ToolResultBounds, SpillFolderThatIsALinkIsNotFollowedAndThePreviewSaysSo) {
    orvo::test::TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(data / "tmp");
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, spill_dir(data));
    std::string content(40'000, 'z');
    // Nothing is returned to signal the failed save, so the text itself has to tell; the content
    // is still cut to the preview.
    bound_large_result(content, data);
    EXPECT_EQ(content, std::string(4'000, 'z') +
                           "\n\n[Output too large (40000 chars). The full output could not be saved; only this "
                           "preview is available.]");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(ToolResultBounds, SpillsOlderThanSevenDaysAreRemovedWhenOneIsWritten) {
    orvo::test::TempDir dir;
    const fs::path data = dir.path() / "data";
    auto first = spill_tool_result(data, "old");
    ASSERT_TRUE(first) << first.error();
    auto recent = spill_tool_result(data, "recent");
    ASSERT_TRUE(recent);
    // Both files are aged only after both are written, so that the third spill is the one that
    // clears the older.
    fs::last_write_time(*first, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
    fs::last_write_time(*recent, fs::file_time_type::clock::now() - std::chrono::hours(24 * 6));
    auto next = spill_tool_result(data, "new");
    ASSERT_TRUE(next);
    EXPECT_FALSE(fs::exists(*first));
    EXPECT_TRUE(fs::exists(*recent));
    EXPECT_TRUE(fs::exists(*next));
}

TEST(ToolResultBounds, StoredMessageHoldsItsMembersInNameOrder) {
    ToolOutcome o;
    o.call.id = "c9";
    o.content = "text";
    // Members without a value, and is_error when false, are left out.
    EXPECT_EQ(tool_message_json(o), R"([{"content":"text","tool_call_id":"c9"}])");
    o.is_error = true;
    o.image_url = "data:image/png;base64,AA==";
    o.payload = nlohmann::json{{"k", 1}};
    EXPECT_EQ(
        tool_message_json(o),
        R"([{"content":"text","image_url":"data:image/png;base64,AA==","is_error":true,"payload":{"k":1},"tool_call_id":"c9"}])");
    // Bytes that are not UTF-8 never make the store fail.
    o.content = "bad \xFF byte";
    // By default nlohmann's dump throws on invalid UTF-8, so the function has to deal with such
    // bytes itself.
    EXPECT_NO_THROW((void)tool_message_json(o));
}

}  // namespace
}  // namespace orvo::agent
