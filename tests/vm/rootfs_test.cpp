// The root filesystem's preparation against a local HTTP server: the first
// use downloads, decompresses and verifies, later ones reuse the verified
// image; every download fault leaves nothing that a later try would trust.
#include "vm/rootfs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zstd.h>

#include <chrono>

#include "core/hash.h"
#include "support/fake_http_server.h"
#include "support/temp_dir.h"
#include "tools/tool_context.h"
#include "vm/vm_tool.h"

namespace orvo::vm {
namespace {

namespace fs = std::filesystem;

// Exercises check_rootfs and ensure_rootfs against a scripted HTTP server and a temporary folder,
// then the whole vm tool with such a server as its image source. RootfsRig ties the parts
// together: the server's port becomes the base URL and the digest of the in-memory image becomes
// the expected one, so a test decides the outcome by what it lets the server send. The handler has
// to be set before ensure_rootfs is called; afterwards the error text, the request count and the
// files left in the bundle folder tell what happened.
std::string zstd_frame(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    // ZSTD_compress returns the number of bytes written, so the worst-case buffer shrinks to
    // exactly one frame. Left at full size, zero bytes would follow the frame and two results
    // could not be joined into one stream.
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

struct RootfsRig {
    RootfsRig() {
        // The folder is named here but not created, so a test's first check meets a bundle folder
        // that does not exist yet.
        config.bundle_dir = dir.path() / "bundles";
        config.base_url = "http://127.0.0.1:" + std::to_string(server.port());
        config.expected_sha = core::sha256_hex(image);
    }
    // Replaces the answer for every later request; body and status are copied into the handler.
    // The request list is not reset, so gets() goes on counting across several serve calls in one
    // test.
    void serve(std::string body, int status = 200) {
        server.set_handler([body, status](const test::RecordedRequest&) {
            return test::ScriptedResponse::text(status, body, "application/zstd");
        });
    }
    std::size_t gets() const { return server.requests().size(); }
    fs::path file(const char* name) const { return config.bundle_dir / name; }

    // Declared first and so destroyed last: the server ends before the folder is removed.
    test::TempDir dir;
    test::FakeHttpServer server;
    // 30 bytes of text and 100000 of filler, 100030 in all. Only the bytes and their digest
    // matter; these tests never mount it.
    std::string image = std::string("ext4 image with a marker file\n") + std::string(100000, 'x');
    BundleConfig config;
};

TEST(Rootfs, FirstUseDownloadsLaterUsesReuse) {
    RootfsRig rig;
    const std::string half = rig.image.substr(0, 50000);
    // The 100030 bytes are split at 50000 and each part is compressed alone. A decompressor that
    // stopped after the first frame would yield 50000 bytes and miss the digest.
    rig.serve(zstd_frame(half) + zstd_frame(rig.image.substr(50000)));  // two frames
    EXPECT_EQ(check_rootfs(rig.config), RootfsStatus::Missing);
    auto path = ensure_rootfs(rig.config);
    ASSERT_TRUE(path) << path.error().display();
    EXPECT_EQ(*path, rig.file("rootfs.img"));
    ASSERT_EQ(rig.gets(), 1u);
    // The expected digest is part of the path, so a build that expects another image asks for
    // another address.
    EXPECT_EQ(rig.server.requests()[0].target, "/vm/x64/" + rig.config.expected_sha + "/rootfs.img.zst");
    EXPECT_EQ(test::read_file(rig.file("rootfs.img")), rig.image);
    EXPECT_TRUE(fs::exists(rig.file("rootfs.img.zst")));
    // The marker records which digest the image was verified against; the checks further down
    // change only this file to move the status.
    EXPECT_EQ(test::read_file(rig.file(".rootfs.img.origin")), rig.config.expected_sha);
    // The image and its download each have a .part name while unfinished; success must leave
    // neither behind.
    EXPECT_FALSE(fs::exists(rig.file("rootfs.img.part")));
    EXPECT_FALSE(fs::exists(rig.file("rootfs.img.zst.part")));

    EXPECT_EQ(check_rootfs(rig.config), RootfsStatus::Ready);
    ASSERT_TRUE(ensure_rootfs(rig.config));
    EXPECT_EQ(rig.gets(), 1u) << "a verified image is not fetched again";

    // A marker with a line end still counts; one in upper case does not.
    rig.dir.write("bundles/.rootfs.img.origin", rig.config.expected_sha + "\n ");
    EXPECT_EQ(check_rootfs(rig.config), RootfsStatus::Ready);
    std::string upper = rig.config.expected_sha;
    for (auto& c : upper) c = char(std::toupper(c));
    rig.dir.write("bundles/.rootfs.img.origin", upper);
    // The marker is compared as exact lower-case hex once the white space around it is ignored, so
    // upper case counts as a different digest.
    EXPECT_EQ(check_rootfs(rig.config), RootfsStatus::Stale);
    ASSERT_TRUE(ensure_rootfs(rig.config));
    // A stale marker costs a new download although rootfs.img.zst is still there: the count goes
    // from 1 to 2.
    EXPECT_EQ(rig.gets(), 2u);

    // Without the image the cached download is decompressed again.
    fs::remove(rig.file("rootfs.img"));
    EXPECT_EQ(check_rootfs(rig.config), RootfsStatus::CachedCompressed);
    ASSERT_TRUE(ensure_rootfs(rig.config));
    // Still 2, so the image compared below can only have come from the cached rootfs.img.zst.
    EXPECT_EQ(rig.gets(), 2u);
    EXPECT_EQ(test::read_file(rig.file("rootfs.img")), rig.image);
}

TEST(Rootfs, FaultsLeaveNothingTrusted) {
    RootfsRig rig;
    rig.serve("no such image", 404);
    auto r = ensure_rootfs(rig.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "VM image not found: CDN returned HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(rig.file("rootfs.img.zst")));

    // Another image than the digest names.
    rig.serve(zstd_frame("another image"));
    r = ensure_rootfs(rig.config);
    ASSERT_FALSE(r);
    // The frame itself is well formed, so only the digest can reject it. The digest reported is
    // that of the decompressed text, not of the compressed bytes sent.
    EXPECT_EQ(r.error().display(), "file transfer failed: SHA-256 mismatch: expected " + rig.config.expected_sha +
                                       " got " + core::sha256_hex("another image"));
    for (const char* gone : {"rootfs.img", "rootfs.img.zst", ".rootfs.img.origin", "rootfs.img.part"})
        EXPECT_FALSE(fs::exists(rig.file(gone))) << gone;

    // A download cut inside its frame.
    const std::string frame = zstd_frame(rig.image);
    // Without its last 10 bytes the frame starts correctly but never ends, so the fault shows in
    // decompression, before any digest is compared.
    rig.serve(frame.substr(0, frame.size() - 10));
    r = ensure_rootfs(rig.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "file transfer failed: zstd decompression failed: incomplete frame");
    // A damaged download left under its final name would look like a cached one to the next try.
    EXPECT_FALSE(fs::exists(rig.file("rootfs.img.zst")));

    // Each failure above fetched again; the good image now passes.
    rig.serve(frame);
    ASSERT_TRUE(ensure_rootfs(rig.config));
    // One request each for the 404, the wrong image, the cut frame and the good one.
    EXPECT_EQ(rig.gets(), 4u);
}

TEST(Rootfs, AStalledServerIsAbandoned) {
    RootfsRig rig;
    rig.config.low_speed_time = std::chrono::seconds(1);
    rig.server.set_handler([](const test::RecordedRequest&) {
        test::ScriptedResponse resp;
        resp.framing = test::ScriptedResponse::Framing::ContentLength;
        // Three bytes come at once, the other ten only after 6000 ms. The declared length tells
        // the client that more is due, so the pause is a stall and not the end of the body.
        resp.chunks = {{"abc", std::chrono::milliseconds(0)}, {std::string(10, 'x'), std::chrono::milliseconds(6000)}};
        return resp;
    });
    const auto start = std::chrono::steady_clock::now();
    auto r = ensure_rootfs(rig.config);
    ASSERT_FALSE(r);
    // Only the start is compared, since the rest of the text comes from the transfer itself.
    EXPECT_TRUE(r.error().display().starts_with("file transfer failed: download stream error: ")) << r.error().display();
    // Less than the server's pause of 6 s, so the client must have given up through its own limit
    // of 1 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(rig.file("rootfs.img.zst")));
}

TEST(Rootfs, ARedirectIsNotFollowed) {
    RootfsRig rig;
    const std::string frame = zstd_frame(rig.image);
    rig.server.set_handler([&rig, frame](const test::RecordedRequest& req) {
        // The good image waits at the new address, so a client that followed the redirect would
        // succeed and the checks below would fail.
        if (req.target == "/elsewhere") return test::ScriptedResponse::text(200, frame, "application/zstd");
        auto moved = test::ScriptedResponse::text(302, "");
        moved.headers.set("Location", rig.server.url("/elsewhere"));
        return moved;
    });
    auto r = ensure_rootfs(rig.config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "VM image not found: CDN returned HTTP 302 Found");
    EXPECT_EQ(rig.gets(), 1u);
    EXPECT_FALSE(fs::exists(rig.file("rootfs.img.zst")));
    EXPECT_FALSE(fs::exists(rig.file("rootfs.img.zst.part")));
}

TEST(Rootfs, AnOversizeDownloadIsCut) {
    // Bytes that do not compress, with and without a declared length.
    std::string noise(300000, '\0');
    // A xorshift generator with a fixed start gives the same noise on each run. The start must not
    // be zero, because shifts and xors of zero stay zero.
    std::uint32_t x = 2463534242u;
    for (auto& c : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    // A declared length could be refused from the header alone; a chunked body declares none, so
    // there the limit has to be kept by counting bytes as they arrive. Both must end with the same
    // text.
    for (const auto framing :
         {test::ScriptedResponse::Framing::ContentLength, test::ScriptedResponse::Framing::Chunked}) {
        // A new rig for each framing, so files left by the first pass cannot affect the second.
        RootfsRig rig;
        rig.config.max_image_bytes = 100000;
        rig.server.set_handler([&](const test::RecordedRequest&) {
            // The cut at 100000 falls exactly on the limit; the next piece is the first to exceed
            // it.
            auto resp = test::ScriptedResponse::split_at(noise, {50000, 100000, 150000}, "application/zstd");
            resp.framing = framing;
            return resp;
        });
        auto r = ensure_rootfs(rig.config);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(),
                  "file transfer failed: download stream error: the download is larger than "
                  "100000 bytes");
        for (const char* gone : {"rootfs.img", "rootfs.img.zst", "rootfs.img.zst.part", "rootfs.img.part"})
            EXPECT_FALSE(fs::exists(rig.file(gone))) << gone;
    }
}

TEST(Rootfs, ImagesComeOverHttpsOrFromThisMachine) {
    // With https the host is free; plain http passes only for this machine's own names and
    // addresses, with or without a port.
    for (const char* ok : {"https://images.example", "http://127.0.0.1:8080", "http://localhost", "http://[::1]:9"})
        EXPECT_TRUE(acceptable_image_base(ok)) << ok;
    // The third entry merely begins with a loopback address, so the host has to be compared as a
    // whole and not by its prefix.
    for (const char* bad : {"http://images.example", "ftp://127.0.0.1", "http://127.0.0.1.evil.example", "file:///x", ""})
        EXPECT_FALSE(acceptable_image_base(bad)) << bad;
}

TEST(Rootfs, TheToolDownloadsOnItsFirstStart) {
    RootfsRig rig;
    rig.serve(zstd_frame(rig.image));
    // One byte is enough for the image and the kernel here: the start only has to find them before
    // it turns to the root filesystem.
    rig.dir.write("home/.orvo/vm/bundles/orvo-vm.x64.img", "i");
    rig.dir.write("home/.orvo/vm/bundles/orvo-vm.x64.kernel", "k");
    rig.dir.write("home/.orvo/vm/bundles/.auto_reinstall_attempted", "");
    VmSetup setup;
    setup.home = rig.dir.path() / "home";
    setup.cwd = rig.dir.path();
    setup.rootfs_source = RootfsSource{rig.config.base_url, rig.config.expected_sha};
    auto slot = std::make_shared<VmSlot>();
    auto tool = make_vm_tool(slot, setup);
    const auto ctx = tools::new_tool_context();
    auto r = tool->execute(ctx, {{"action", "exec"}, {"command", "true"}});
    // No link factory is set, so nothing answers the command. The start, and with it the download,
    // has already happened by then, as the image read below shows.
    EXPECT_EQ(r.content, "VM exec failed: guest daemon not connected");
    const fs::path bundle = rig.dir.path() / "home/.orvo/vm/bundles";
    EXPECT_EQ(test::read_file(bundle / "rootfs.img"), rig.image);
    EXPECT_FALSE(fs::exists(bundle / ".auto_reinstall_attempted"));
    tool->execute(ctx, {{"action", "stop"}});
    tool->execute(ctx, {{"action", "exec"}, {"command", "true"}});
    // The stop ends the VM but keeps the verified image, so the second start does not fetch.
    EXPECT_EQ(rig.gets(), 1u);

    RootfsRig missing;
    missing.serve("", 404);
    // The setup is reused with a new home and source, and the tool gets a slot of its own, so
    // nothing of the running VM above is shared.
    setup.home = missing.dir.path() / "home";
    missing.dir.write("home/.orvo/vm/bundles/orvo-vm.x64.img", "i");
    missing.dir.write("home/.orvo/vm/bundles/orvo-vm.x64.kernel", "k");
    setup.rootfs_source = RootfsSource{missing.config.base_url, missing.config.expected_sha};
    auto other = make_vm_tool(std::make_shared<VmSlot>(), setup);
    // A list needs the guest as much as an exec does, so it takes the same start path and reports
    // the failed download under its own prefix.
    EXPECT_EQ(other->execute(ctx, {{"action", "list"}}).content,
              "rootfs download failed: VM image not found: CDN returned HTTP 404 Not Found");
}

}  // namespace
}  // namespace orvo::vm
