// The file route's reading of the data directory's "files" folder.
#include "server/files/served_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;

TEST(ServedFiles, ServesOnlyRegularFilesInsideTheFolder) {
    orvo::test::TempDir data;
    data.write("files/work/blobs/abc.html", "<p>x</p>");
    data.write("files/a b.png", "\x89PNG");
    data.write("orvo.db", "secret");
    const fs::path files = data / "files";
    fs::create_symlink(data / "orvo.db", files / "link.txt");

    auto html = read_served_file(files, "work/blobs/abc.html");
    ASSERT_TRUE(html);
    EXPECT_EQ(html->bytes, "<p>x</p>");
    EXPECT_EQ(html->content_type, "text/html; charset=utf-8");
    auto png = read_served_file(files, "a b.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->content_type, "image/png");

    for (const char* bad : {"", "../orvo.db", "work/../../orvo.db", "/etc/hostname", "link.txt"}) {
        auto r = read_served_file(files, bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), ServedFileError::InvalidPath) << bad;
    }
    for (const char* missing : {"none.html", "work", "work/blobs/"}) {
        auto r = read_served_file(files, missing);
        ASSERT_FALSE(r) << missing;
        EXPECT_EQ(r.error(), ServedFileError::NotFound) << missing;
    }
    EXPECT_EQ(served_content_type("x.BIN"), "application/octet-stream");
    EXPECT_EQ(served_content_type("Makefile"), "application/octet-stream");
}

}  // namespace
}  // namespace orvo::server::test
