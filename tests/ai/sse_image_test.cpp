#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ai/image_data.h"
#include "ai/sse.h"
#include "support/temp_dir.h"

namespace orvo::ai {
namespace {

TEST(ClassifySseLine, Table) {
    using K = SseLine::Kind;
    struct Case {
        std::string_view line;
        K kind;
        std::string_view value;
    };
    const Case cases[] = {
        {"data: [DONE]", K::Done, ""},
        {"  data: [DONE]\r", K::Done, ""},
        {"data:[DONE]", K::Other, ""},
        {"data: {\"a\":1}\r", K::Data, "{\"a\":1}"},
        {"data:  [DONE]", K::Data, " [DONE]"},
        {"data: ", K::Other, ""},
        {"data:", K::Other, ""},
        {"event: ", K::Other, ""},
        {"event:ping", K::Other, ""},
        {"event: ping", K::Event, "ping"},
        {": keep-alive", K::Other, ""},
        {"id: 7", K::Other, ""},
        {"", K::Other, ""},
        {"\xC2\xA0" "data: x\xE2\x80\x83", K::Data, "x"},  // Unicode spaces trimmed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        auto l = classify_sse_line(c.line);
        EXPECT_EQ(l.kind, c.kind);
        if (c.kind == K::Data || c.kind == K::Event) {
            EXPECT_EQ(l.value, c.value);
        }
    }
}

TEST(SseLineSplitter, CutsOnLineFeedBytesAcrossReads) {
    const std::string body = "data: caf\xC3\xA9\n\nevent: x\r\ndata: \xF0\x9F\x98\x80 end\npartial";
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
        SseLineSplitter s;
        std::vector<std::string> lines;
        auto on = [&](std::string_view l) {
            lines.emplace_back(l);
            return true;
        };
        s.feed(std::string_view(body).substr(0, cut), on);
        s.feed(std::string_view(body).substr(cut), on);
        ASSERT_EQ(lines.size(), 4u) << cut;
        EXPECT_EQ(lines[0], "data: caf\xC3\xA9");
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines[2], "event: x\r");
        EXPECT_EQ(lines[3], "data: \xF0\x9F\x98\x80 end");
        EXPECT_EQ(s.pending(), "partial");
    }
}

TEST(ImageMediaType, Sniffs) {
    EXPECT_EQ(image_media_type(std::string("\x89PNG\r\n\x1a\n", 8)), "image/png");
    EXPECT_FALSE(image_media_type(std::string("\x89PNG\r\n\x1a", 7)));
    EXPECT_EQ(image_media_type("\xFF\xD8\xFF\xE0"), "image/jpeg");
    EXPECT_EQ(image_media_type("GIF89a"), "image/gif");
    EXPECT_EQ(image_media_type("RIFF1234WEBP"), "image/webp");
    EXPECT_FALSE(image_media_type("RIFF1234WEB"));
    EXPECT_FALSE(image_media_type("hello"));
}

TEST(DecodeDataUrl, DataUrls) {
    auto d = decode_data_url("data:image/png;base64,AAAA");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->media_type, "image/png");
    EXPECT_EQ(d->data, "AAAA");
    auto upper = decode_data_url("data:image/png;BASE64,AAAA");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->media_type, "image/png;BASE64");
    EXPECT_FALSE(decode_data_url("data:image/png;base64"));
    EXPECT_FALSE(decode_data_url("https://example.com/a.png"));
    EXPECT_FALSE(decode_data_url("http://example.com/a.png"));

    const std::string exact = "data:image/png;base64," + std::string(max_image_base64_bytes, 'A');
    EXPECT_TRUE(decode_data_url(exact));
    EXPECT_FALSE(decode_data_url(exact + "A"));
}

TEST(DecodeDataUrl, LocalFilesOnlyFromOurOwnFolders) {
    test::TempDir allowed, elsewhere;
    const auto jpeg = allowed.write("shot.jpg", "\xFF\xD8\xFF\xE0");
    const auto outside = elsewhere.write("secret.jpg", "\xFF\xD8\xFF\xE0");
    const auto text = allowed.write("notes.txt", "plain text");
    set_local_image_folders({allowed.path()});

    auto d = decode_data_url(jpeg.string());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->media_type, "image/jpeg");
    EXPECT_EQ(d->data, "/9j/4A==");
    EXPECT_FALSE(decode_data_url(outside.string()));
    EXPECT_FALSE(decode_data_url(text.string()));
    EXPECT_FALSE(decode_data_url((allowed.path() / "missing.png").string()));

    // A link inside our folder that points out of it is not followed out.
    std::filesystem::create_symlink(outside, allowed.path() / "link.jpg");
    EXPECT_FALSE(decode_data_url((allowed.path() / "link.jpg").string()));
    // Nor does a path that climbs out with "..".
    EXPECT_FALSE(decode_data_url((allowed.path() / ".." / elsewhere.path().filename() / "secret.jpg").string()));

    // A JPEG whose base64 text would pass 5 MiB, though the file is smaller.
    std::string big = "\xFF\xD8\xFF";
    big.resize(max_image_base64_bytes / 4 * 3 + 1, 'x');
    EXPECT_FALSE(decode_data_url(allowed.write("big.jpg", big).string()));

    set_local_image_folders({});
    EXPECT_FALSE(decode_data_url(jpeg.string()));
}

TEST(Base64, Encodes) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
}

}  // namespace
}  // namespace orvo::ai
