// Gzip of answers on a real server: which requests and which answers are
// compressed, and that the bytes sent are the answer.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "router_test_util.h"
#include "server/http/compression.h"
#include "support/temp_dir.h"

namespace orvo::server::test {
namespace {

namespace fs = std::filesystem;

// Inflates a gzip body held in memory and returns the text, or a marker in angle brackets when it
// cannot, so the comparison with the plain body fails with a readable reason.
std::string gunzip(std::string_view data) {
    z_stream zs{};
    // Window bits 15 is zlib's largest window and the added 16 makes it take the gzip wrapper
    // alone, so inflate rejects a body in zlib or raw deflate form even if its data is right.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<init failed>";
    std::string out;
    char buf[4096];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    // inflate gives Z_STREAM_END once the trailer's checksum and length agree. A cut-off body ends
    // the loop too, since a call that can make no progress gives Z_BUF_ERROR.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // avail_out is the room left over: with 4030 bytes to produce it ends at 66, and 4096 - 66
        // = 4030 are appended.
        out.append(buf, sizeof buf - zs.avail_out);
    }
    // Bytes left after the stream's end count as failure, which catches a second member or stray
    // data behind the first.
    bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    inflateEnd(&zs);
    return whole ? out : "<not one whole gzip member>";
}

// Appends the 31-byte line until the length is at least n, so the result can run over: page(4000)
// is 130 lines, 4030 bytes. The repetition makes it shrink well.
std::string page(std::size_t n) {
    std::string s;
    while (s.size() < n) s += "<p>hello, compressed world</p>\n";
    return s;
}

TEST(Compression, AcceptEncodingValues) {
    struct Case {
        const char* value;
        bool gzip;
    };
    // An entry that names gzip outweighs "*" in either order, so "*, gzip;q=0" refuses. A weight
    // must lie in 0 to 1 with at most three decimals: 0.001 still accepts, while 0.0001, 2 and an
    // empty weight refuse instead of counting as 1.
    const Case cases[] = {
        {"gzip", true},
        {"GZip", true},
        {"x-gzip", true},
        {"gzip, deflate, br", true},
        {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
        {" deflate , gzip ; q=0.001", true},
        {"*", true},
        {"gzip;q=1", true},
        {"", false},
        {"identity", false},
        {"br, deflate", false},
        {"gzip;q=0", false},
        {"gzip;q=0.000", false},
        {"gzip;q=0, *", false},
        {"*;q=0", false},
        {"*, gzip;q=0", false},
        {"gzip;q=2", false},
        {"gzip;q=1.5", false},
        {"gzip;q=abc", false},
        {"gzip;q=", false},
        {"gzip;q=0.0001", false},
        {"gzipx", false},
        {",,,", false},
    };
    for (const auto& c : cases) EXPECT_EQ(accepts_gzip(c.value), c.gzip) << "'" << c.value << "'";
}

TEST(Compression, TextAnswersOfTheRoutesTheApiAndTheInterface) {
    const std::string html = page(4000);
    const std::string js = "export const x = [" + std::string(3000, '1') + "];";
    // A run of zeros would compress very well, so leaving this answer as it is shows that the type
    // decides, not the gain.
    const std::string png = std::string("\x89PNG") + std::string(3000, '\0');
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">" + std::string(500, ' ') + "</svg>";
    orvo::test::TempDir dir;
    auto ui = dir.path() / "ui";
    fs::create_directories(ui);
    std::ofstream(ui / "main.js") << js;

    RouterParts parts;
    parts.embedded_asset = [&](std::string_view path, bool) -> std::optional<net::Response> {
        if (path == "index.html") return net::Response::text(200, html, "text/html; charset=utf-8");
        if (path == "app.js") return net::Response::text(200, js, "application/javascript; charset=utf-8");
        if (path == "icon.png") return net::Response::text(200, png, "image/png");
        if (path == "logo.svg") return net::Response::text(200, svg, "image/svg+xml");
        if (path == "tiny.txt") return net::Response::text(200, std::string(32, 'x'), "text/plain; charset=utf-8");
        return std::nullopt;
    };
    // The folder holds the same script text as /app.js, 3020 bytes, yet its route is expected to
    // stay uncompressed: the route decides here, not the content.
    parts.app_ui_folder = [ui](std::string_view) -> std::optional<fs::path> { return ui; };
    parts.api.set("list_chats", [&](net::Request&) { return net::Response::json(200, "[\"" + page(2000) + "\"]"); });
    parts.api.set("list_memories", [&](net::Request&) {
        return net::Response::sse([&](net::StreamWriter& w) { w.write("data: " + page(2000) + "\n\n"); });
    });
    RouterServer server(std::move(parts));

    struct Case {
        const char* path;
        const char* accept;  // nullptr: no Accept-Encoding
        bool gzipped;
    };
    const Case cases[] = {
        {"/index.html", "gzip, deflate, br", true},
        {"/settings", "gzip", true},  // the interface's page for a client route
        {"/app.js", "x-gzip", true},
        {"/logo.svg", "gzip", true},
        {"/api/v1/chats", "gzip", true},
        {"/api/v1/no/such/route", "gzip", false},  // the short JSON 404
        {"/health", "gzip", false},  // 35 bytes: gzip would make it longer
        {"/index.html", nullptr, false},
        {"/index.html", "identity", false},
        {"/index.html", "gzip;q=0", false},
        {"/icon.png", "gzip", false},
        {"/tiny.txt", "gzip", false},
        {"/api/v1/memories", "gzip", false},  // a stream of events
        {"/apps/a1/ui/main.js", "gzip", false},
        {"/sdk/orvo.global.js", "gzip", false},
    };
    for (const auto& c : cases) {
        std::string headers = c.accept ? std::string("Accept-Encoding: ") + c.accept + "\r\n" : std::string();
        auto plain = server.request("GET", c.path);
        auto res = server.request("GET", c.path, headers);
        EXPECT_EQ(res.status, plain.status) << c.path;
        EXPECT_EQ(res.header("content-encoding"), c.gzipped ? "gzip" : "") << c.path << " " << (c.accept ? c.accept : "");
        if (c.gzipped) {
            EXPECT_LT(res.body.size(), plain.body.size()) << c.path;
            EXPECT_EQ(gunzip(res.body), plain.body) << c.path;
            // The body depends on the request's Accept-Encoding, so a shared cache needs the name
            // in Vary to keep the two forms apart.
            EXPECT_NE(res.header("vary").find("accept-encoding"), std::string::npos) << c.path;
            EXPECT_NE(res.header("vary").find("origin"), std::string::npos) << c.path << " (the cross-origin Vary is kept)";
        } else {
            EXPECT_EQ(res.body, plain.body) << c.path;
        }
    }
}

TEST(FrameOptions, EmbeddableChatAndFilesMayBeFramed) {
    RouterParts parts;
    parts.embedded_asset = [](std::string_view, bool) -> std::optional<net::Response> {
        return net::Response::text(200, "<start>", "text/html; charset=utf-8");
    };
    RouterServer server(std::move(parts));
    struct Case {
        const char* path;
        bool denied;
    };
    // /chat-embed alone and /chat-embedded/x are denied: the exemption starts at the slash, not at
    // the bare text. Statuses are not compared, so routes without a handler can serve as cases
    // too.
    const Case cases[] = {
        {"/chat-embed/agent-1", false}, {"/files/a.txt", false}, {"/api/v1/files/a.txt", false},
        {"/chat-embed", true},          {"/chat-embedded/x", true}, {"/", true},
        {"/settings", true},            {"/api/v1/chats", true},    {"/health", true},
    };
    for (const auto& c : cases) {
        auto res = server.request("GET", c.path);
        EXPECT_EQ(res.header("x-frame-options"), c.denied ? "DENY" : "") << c.path;
        EXPECT_EQ(res.header("x-content-type-options"), "nosniff") << c.path;
    }
}

}  // namespace
}  // namespace orvo::server::test
