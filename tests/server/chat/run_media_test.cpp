// The media and documents a run produced, as URLs of the file route: what
// passes through, what is saved or copied, and what is refused.
#include "server/chat/run_media.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/encoding.h"
#include "server/chat/image_data_url.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n0000";
constexpr std::string_view kHtmlPage = "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>";
constexpr std::string_view kRejected =
    "run-produced media rejected: file bytes don't match its extension (likely a saved error page)";

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Media {
    orvo::test::TempDir data;     // the data directory
    orvo::test::TempDir outside;  // where a run's tools wrote
    std::optional<std::string> resolve(std::string_view ref) const { return resolve_media_url(data.path(), ref); }
};

TEST(RunMedia, LinksAndRouteUrlsPassThroughUntouched) {
    Media m;
    EXPECT_EQ(m.resolve("https://example.org/a.png"), "https://example.org/a.png");
    EXPECT_EQ(m.resolve("http://example.org/x"), "http://example.org/x");
    EXPECT_EQ(m.resolve("/api/v1/files/none.png"), "/api/v1/files/none.png");
    EXPECT_EQ(m.resolve("/api/v1/file"), std::nullopt);
    EXPECT_EQ(m.resolve(""), std::nullopt);
    EXPECT_FALSE(fs::exists(m.data / "files"));
}

TEST(RunMedia, ImageDataUrlsBecomeFilesAndBadOnesNothing) {
    orvo::test::LogCapture logs;
    Media m;
    auto url = m.resolve("data:image/png;base64," + core::encode_base64(kPng));
    ASSERT_TRUE(url);
    ASSERT_TRUE(url->starts_with("/api/v1/files/screenshot-")) << *url;
    EXPECT_TRUE(url->ends_with(".png"));
    EXPECT_EQ(url->size(), std::string("/api/v1/files/screenshot-").size() + 36 + 4);
    EXPECT_EQ(read(m.data / "files" / url->substr(14)), kPng);

    for (const char* bad : {"data:image/gif;base64,R0lGODlh", "data:image/PNG;base64,iVBORw==",
                            "data:image/png,iVBORw==", "data:text/plain;base64,aGk="})
        EXPECT_EQ(m.resolve(bad), std::nullopt) << bad;
    EXPECT_EQ(m.resolve("data:image/png;base64,iVBO Rw=="), std::nullopt);
    EXPECT_EQ(m.resolve("data:image/png;base64,iVBORw="), std::nullopt);
    // An empty picture is written, fails the check and is removed again.
    EXPECT_EQ(m.resolve("data:image/png;base64,"), std::nullopt);
    // A page saved as a picture: refused, and nothing of it stays.
    EXPECT_EQ(m.resolve("data:image/png;base64," + core::encode_base64(kHtmlPage)), std::nullopt);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(m.data / "files")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    auto text = logs.text();
    EXPECT_EQ(orvo::test::LogCapture::count(text, "failed to decode data URI for comm attachment"), 2u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, std::string(kRejected)), 2u);
    EXPECT_EQ(orvo::test::LogCapture::count(text, "save_data_uri_to_file called"), 9u);
}

TEST(RunMedia, SavedDataUrlReturnsThePathWritten) {
    Media m;
    auto path = save_data_uri_to_file(m.data.path(), "data:image/jpeg;base64," + core::encode_base64("\xFF\xD8\xFFx"));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), m.data / "files");
    EXPECT_EQ(path->extension(), ".jpeg");
    EXPECT_EQ(read(*path), "\xFF\xD8\xFFx");
}

TEST(RunMedia, LocalFilesAreCheckedThenCopiedOrReferredTo) {
    orvo::test::LogCapture logs;
    Media m;
    // A page saved under a picture's name is refused; as .html it is copied.
    auto fake_png = m.outside.write("report.png", std::string(kHtmlPage));
    EXPECT_EQ(m.resolve(fake_png.string()), std::nullopt);
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), std::string(kRejected)), 1u);
    auto page = m.outside.write("report.html", std::string(kHtmlPage));
    EXPECT_EQ(m.resolve(page.string()), "/api/v1/files/report.html");
    EXPECT_EQ(read(m.data / "files" / "report.html"), kHtmlPage);

    // A copied picture gets a name of its own, so an earlier one stays.
    auto chart = m.outside.write("Chart.PNG", std::string(kPng));
    auto first = m.resolve(chart.string());
    auto second = m.resolve(chart.string());
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(first->ends_with("-Chart.PNG")) << *first;
    EXPECT_EQ(first->size(), std::string("/api/v1/files/").size() + 9 + 9);

    // A video's signature sits at byte 4.
    auto video = m.outside.write("out/a.mp4", std::string("\0\0\0\x18" "ftypisom", 12));
    auto v = m.resolve(video.string());
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->ends_with("-a.mp4"));

    // Already in the files folder: referred to in place.
    m.data.write("files/sub/a.png", std::string(kPng));
    EXPECT_EQ(m.resolve((m.data / "files/sub/a.png").string()), "/api/v1/files/sub/a.png");

    // SVG: the start, in any letter case; a blank line before it fails.
    EXPECT_TRUE(m.resolve(m.outside.write("a.svg", "<SVG xmlns='x'/>").string()));
    EXPECT_TRUE(m.resolve(m.outside.write("b.svg", "<?XML version='1.0'?>").string()));
    EXPECT_FALSE(m.resolve(m.outside.write("c.svg", "\n<svg/>").string()));
}

TEST(RunMedia, FilesARunMustNotHandOnAreRefused) {
    Media m;
    auto db = m.data.write("orvo.db", "SQLite format 3");
    auto key = m.outside.write("id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----");
    auto no_ext = m.outside.write("notes", "x");
    auto note = m.outside.write("notes.md", "# hi");
    m.data.write("files/x.md", "x");
    const std::vector<std::string> refused{
        db.string(),                                         // the program's own files
        (m.data / "notes.md").string(),                      // nor anything else of the data directory
        (m.data / "files" / ".." / "orvo.db").string(),      // climbing out of the files folder
        key.string(),                                        // no media or document extension
        no_ext.string(),                                     // no extension at all
        "notes.md",                                          // not an absolute path
        (m.outside / "missing.png").string(),                // nothing there
        m.outside.path().string(),                           // a folder
    };
    m.data.write("notes.md", "x");
    for (const auto& r : refused) EXPECT_EQ(m.resolve(r), std::nullopt) << r;
    EXPECT_EQ(m.resolve(note.string()), "/api/v1/files/notes.md");
}

TEST(WrittenFileReference, ReadsOnlyAWriteResult) {
    EXPECT_EQ(written_file_reference("Wrote 12 bytes to /w/files/report.html"), "/w/files/report.html");
    EXPECT_EQ(written_file_reference("Wrote 0 bytes to /a b.md\nmore"), "/a b.md");
    EXPECT_EQ(written_file_reference("Appended 3 bytes to /a.md"), std::nullopt);
    EXPECT_EQ(written_file_reference("Wrote x bytes to /a.md"), std::nullopt);
    EXPECT_EQ(written_file_reference("Wrote 3 bytes to "), std::nullopt);
    EXPECT_EQ(written_file_reference("I wrote 3 bytes to /a.md"), std::nullopt);
}

TEST(ImageDataUrl, DecodesOnlyTheThreeTypesStrictly) {
    auto png = decode_image_data_url("data:image/png;base64,aGk=");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->extension, "png");
    EXPECT_EQ(png->bytes, "hi");
    auto webp = decode_image_data_url("data:image/webp;base64,");
    ASSERT_TRUE(webp);
    EXPECT_EQ(webp->extension, "webp");
    EXPECT_TRUE(webp->bytes.empty());
    auto unknown = decode_image_data_url("data:image/gif;base64,aGk=");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().unknown_header);
    for (const char* bad : {"data:image/png;base64,aGk", "data:image/png;base64,aGl=", "data:image/png;base64,aG k=",
                            "data:image/png;base64,aGk=\n", "data:image/png;base64,a-k="}) {
        auto r = decode_image_data_url(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_FALSE(r.error().unknown_header);
        EXPECT_FALSE(r.error().message.empty());
    }
}

}  // namespace
}  // namespace orvo::server::test
