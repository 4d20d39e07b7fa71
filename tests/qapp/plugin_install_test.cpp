// Installing a plugin from a package file on a temporary tree: the layouts
// it leaves, the checks of plain and enveloped packages, and what a failed
// check leaves behind.
#include "qapp/plugins/plugin_install.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/encoding.h"
#include "core/hash.h"
#include "qapp/package/cloud_trust.h"
#include "qapp/package/package_files.h"
#include "support/fake_cloud_server.h"
#include "support/log_capture.h"
#include "support/qapp_packages.h"
#include "support/temp_dir.h"

namespace orvo::qapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Digest, signature and archive entry are all built from these same bytes, so a package made from
// the defaults verifies. A test that wants a mismatch packs other bytes under this digest.
const std::string kExe = "#!/bin/sh\necho ok\n";

// What a package holds: an executable and, when given, a plugin.json whose
// platform entry carries the executable's digest and signature.
struct PackageSpec {
    // Without a value no plugin.json is packed at all. plugin_json() dereferences it unchecked, so
    // it must be set whenever that function is called directly.
    std::optional<std::string> manifest_version = "1.3.0";
    // The slug written into the manifest. The slug handed to the install is a separate argument,
    // which lets a test make the two disagree.
    std::string slug = "gh";
    // When false the manifest still has one complete platform entry, but under a key that is not
    // this machine's.
    bool platform_entry = true;
    bool upper_case_digest = false;
    bool short_signature = false;
    // When false the package is the bare tar.gz, which the install holds to stricter rules: it
    // must have a manifest with an entry for this platform.
    bool envelope = true;
};

// Builds the manifest by joining text, with no JSON escaping, so the slug and version must not
// contain quotes or backslashes.
std::string plugin_json(const PackageSpec& spec, const test::TestSigner& signer) {
    std::string digest = core::sha256_hex(kExe);
    // Changes only the digest's spelling. The signature below is made from the executable's bytes
    // and stays valid, so a refusal can come only from the digest comparison.
    if (spec.upper_case_digest)
        for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The signature covers the executable's bytes, not its hex digest and not the manifest.
    std::string signature = signer.sign(kExe);
    // The raw signature is cut before it is base64-encoded, so the text still decodes cleanly and
    // the fault is the length of the decoded bytes.
    if (spec.short_signature) signature.resize(63);
    const std::string key = spec.platform_entry ? std::string(current_platform_key()) : "plan9-mips";
    return R"({"id":"p-gh","slug":")" + spec.slug + R"(","name":"GitHub","version":")" + *spec.manifest_version +
           R"(","platforms":{")" + key + R"(":{"binaryName":"gh","sha256":")" + digest + R"(","signature":")" +
           core::encode_base64(signature) + R"(","size":0,"downloadUrl":""}}})";
}

// Two different keys are at work here: the given signer signs the executable inside the manifest,
// while the envelope is always made with the "qapp-envelope" build key.
std::string package(const PackageSpec& spec, const test::TestSigner& signer) {
    // The executable goes in with mode 0644 on purpose. The 0755 that the layout test finds after
    // an install must therefore come from the install and not from the archive.
    std::vector<test::TarEntry> entries = {{"./", "", 0755, test::TarEntry::Kind::directory},
                                           {"./gh", kExe, 0644}};
    if (spec.manifest_version) entries.push_back({"./plugin.json", plugin_json(spec, signer)});
    const std::string archive = test::make_tar_gz(entries);
    return spec.envelope ? test::make_envelope(archive, test::TestSigner::build_key("qapp-envelope")) : archive;
}

// Gives the bare names directly inside the folder, files and folders alike. The error code keeps a
// missing folder from throwing: it gives an empty set, which the failure tests rely on when
// nothing was created.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path().filename().string());
    return out;
}

// Each test gets its own tree, fake server and signer. The order of the members matters: api_url
// is initialised from cloud, so cloud must be declared before it.
class PluginInstall : public ::testing::Test {
protected:
    // The server hands out the public half of the fixture's signer, so manifests signed by that
    // signer verify and those of another signer do not.
    void SetUp() override { cloud.set_signing_key(signer.public_key_base64()); }

    // Builds the store on first use, with whatever api_url holds at that moment. To switch the key
    // source, reset store_ and set api_url before calling this again. There is no lock around the
    // creation, so a test with threads must call it once before starting them.
    PluginStore& store() {
        if (!store_)
            store_ = std::make_shared<PluginStore>(tmp / "user", tmp / "installed", tmp / "data",
                                                   std::make_shared<SigningKeyCache>(api_url, 24h));
        return *store_;
    }
    fs::path folder() const { return tmp / "installed" / "gh"; }

    test::TempDir tmp;
    test::FakeCloudServer cloud{"token"};
    test::TestSigner signer = test::TestSigner::build_key("package-signing");
    // A copy of the server's address, which a test can point elsewhere without touching the
    // server.
    std::string api_url = cloud.base_url();
    std::shared_ptr<PluginStore> store_;
};

// Runs each layout through the same checks: returned path, contents, mode, kept package, folder
// listing, cached manifest and lookup by version.
TEST_F(PluginInstall, LayoutsOfSuccessfulInstalls) {
    struct Case {
        const char* name;
        // The version the caller asks for. It may differ from the installed one: asking for 1.2.0
        // with a manifest that says 1.3.0 gives the folder 1.3.0.
        std::string version;
        PackageSpec spec;
        std::string installed;            // the version folder
        // A name ending in a slash is made as a folder, any other as a small file.
        std::set<std::string> leftovers;  // created before the install
        std::set<std::string> after;      // what the plugin folder holds then
    };
    // In the last row 0.9.0.prev and 1.0.0.staging disappear, while the complete version 1.0.0,
    // its package and the unrelated notes.txt stay. Tidying goes by the suffix and must not touch
    // other versions.
    const std::vector<Case> cases = {
        {"enveloped with manifest", "1.3.0", {}, "1.3.0", {}, {"1.3.0", "1.3.0.qapp"}},
        {"latest takes the manifest's version", "latest", {}, "1.3.0", {}, {"1.3.0", "1.3.0.qapp"}},
        {"differing caller version: the manifest's wins", "1.2.0", {}, "1.3.0", {}, {"1.3.0", "1.3.0.qapp"}},
        {"enveloped without manifest: the caller's version", "2.0.0", {.manifest_version = std::nullopt}, "2.0.0", {},
         {"2.0.0", "2.0.0.qapp"}},
        {"enveloped, no entry for this platform: no check", "1.3.0", {.platform_entry = false}, "1.3.0", {},
         {"1.3.0", "1.3.0.qapp"}},
        {"plain archive with a signed entry", "1.3.0", {.envelope = false}, "1.3.0", {}, {"1.3.0", "1.3.0.qapp"}},
        {"earlier leftovers are tidied", "1.3.0", {}, "1.3.0",
         {"0.9.0.prev/", "1.0.0.staging/", "1.0.0/", "1.0.0.qapp", "notes.txt"},
         {"1.0.0", "1.0.0.qapp", "notes.txt", "1.3.0", "1.3.0.qapp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's result, since the listing below is compared exactly and an
        // extra version would fail it.
        fs::remove_all(folder());
        fs::create_directories(folder());
        for (const auto& l : c.leftovers) {
            if (l.ends_with('/')) fs::create_directories(folder() / l.substr(0, l.size() - 1));
            else test::write_bytes(folder() / l, "x");
        }
        // Kept in a variable because the stored .qapp is later compared with it byte for byte.
        const std::string bytes = package(c.spec, signer);
        auto exe = install_plugin_package(store(), "gh", c.version, bytes);
        ASSERT_TRUE(exe) << exe.error().display();
        EXPECT_EQ(*exe, folder() / c.installed / "gh");
        EXPECT_EQ(test::read_file(*exe), kExe);
        struct stat st {};
        ASSERT_EQ(::stat(exe->c_str(), &st), 0);
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so one of
        // those being set would fail the check too.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        // The package is kept exactly as it was given, whether enveloped or plain, and named after
        // the installed version, not the requested one.
        EXPECT_EQ(test::read_file(folder() / (c.installed + ".qapp")), bytes);
        EXPECT_EQ(names_in(folder()), c.after);
        // The manifest is cached under slug and installed version, for example "gh:1.3.0" even
        // when "latest" was asked for. Without a plugin.json there must be no entry.
        EXPECT_EQ(store().cached_manifest("gh:" + c.installed).has_value(), c.spec.manifest_version.has_value());
        // The leading "=" asks for exactly this version, so the lookup must arrive at the same
        // path that the install returned.
        EXPECT_EQ(find_plugin_version(store(), "gh", "=" + c.installed), *exe);
    }
}

TEST_F(PluginInstall, ReinstallReplacesTheVersionAndLeavesNoBackup) {
    const std::string bytes = package({}, signer);
    ASSERT_TRUE(install_plugin_package(store(), "gh", "1.3.0", bytes));
    // This file belongs to no package. Its absence afterwards shows that the folder was replaced
    // as a whole and not unpacked over.
    test::write_bytes(folder() / "1.3.0" / "stale.txt", "old");
    auto again = install_plugin_package(store(), "gh", "1.3.0", bytes);
    ASSERT_TRUE(again) << again.error().display();
    // The exact set also rules out a remaining 1.3.0.prev or 1.3.0.staging.
    EXPECT_EQ(names_in(folder()), (std::set<std::string>{"1.3.0", "1.3.0.qapp"}));
    EXPECT_FALSE(fs::exists(folder() / "1.3.0" / "stale.txt"));
    const auto log = store().log_entries("gh");
    // One entry for each of the two successful installs; the newest is at the back.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.back().message, "installed v1.3.0");
    EXPECT_EQ(log.back().phase, "install");
}

TEST_F(PluginInstall, FailuresAndWhatTheyLeave) {
    struct Case {
        const char* name;
        std::string slug;
        std::string version;
        PackageSpec spec;
        std::string api;  // the signing-key source
        // Only a prefix, because some messages go on with digests, the platform or network details
        // that vary.
        std::string error;  // display prefix
        bool staging_kept;  // never: a failed install leaves no staging folder
    };
    // A loopback port on which no server is expected to listen, so fetching the key fails quickly
    // and without leaving the machine.
    const std::string closed = "http://127.0.0.1:1";
    // The rows without a platform entry or manifest use plain archives; the same contents in an
    // envelope install successfully in the layout test. With "latest" and no manifest nothing
    // supplies a real version, so the word itself is refused as semver.
    const std::vector<Case> cases = {
        {"upper-case digest", "gh", "1.3.0", {.upper_case_digest = true}, api_url,
         "plugin download failed: SHA256 mismatch for plugin 'gh': expected ", false},
        {"63-byte signature", "gh", "1.3.0", {.short_signature = true}, api_url,
         "signing error: invalid plugin signature: signature error", false},
        {"signing key unreachable", "gh", "1.3.0", {}, closed, "signing error: fetch signing key: ", false},
        {"plain archive without manifest", "gh", "1.3.0", {.manifest_version = std::nullopt, .envelope = false},
         api_url, "plugin 'gh' has no binary for platform", false},
        {"plain archive, no entry for this platform", "gh", "1.3.0", {.platform_entry = false, .envelope = false},
         api_url, "plugin 'gh' has no binary for platform", false},
        {"no manifest and no version", "gh", "latest", {.manifest_version = std::nullopt}, api_url,
         "plugin manifest validation failed: invalid semver version: 'latest'", false},
        {"package of another plugin", "gh", "1.3.0", {.slug = "other"}, api_url,
         "plugin manifest validation failed: package is for plugin 'other', not 'gh'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "installed");
        // Drops the store together with its signing key cache. Otherwise a key fetched by an
        // earlier row could let the unreachable row pass verification. The next store() call
        // builds a new one from the api_url set below.
        store_.reset();
        api_url = c.api;
        const auto& spec = c.spec;
        auto exe = install_plugin_package(store(), c.slug, c.version, package(spec, signer));
        ASSERT_FALSE(exe);
        EXPECT_TRUE(exe.error().display().starts_with(c.error)) << exe.error().display();
        const auto left = names_in(folder());
        EXPECT_EQ(left.contains(c.version + ".staging"), c.staging_kept) << ::testing::PrintToString(left);
        // 1.3.0 is the manifest's version, so this also catches an install that went ahead under
        // the manifest's name although the caller asked for "latest".
        EXPECT_FALSE(left.contains("1.3.0")) << ::testing::PrintToString(left);
        EXPECT_FALSE(left.contains(c.version + ".qapp")) << ::testing::PrintToString(left);
    }
    api_url = cloud.base_url();
}

// A package refused while it is unpacked leaves nothing: not the entries
// written before the refusal, not the staging folder, not the package.
TEST_F(PluginInstall, ARefusedUnpackLeavesNothing) {
    // Seals each archive properly, so the refusal has to come from the unpacking and not from the
    // envelope check.
    const auto envelope = [](const std::string& archive) {
        return test::make_envelope(archive, test::TestSigner::build_key("qapp-envelope"));
    };
    // Ordinary entries placed first, so that files can already have been written when the
    // offending entry is reached.
    std::vector<test::TarEntry> head = {{"./gh", kExe, 0755}, {"./data/a.txt", "a"}, {"./data/b.txt", "b"}};
    std::vector<test::TarEntry> many = head;
    // With the three entries of head this makes 20,004, past the limit of 20,000.
    for (int i = 0; i < 20'001; ++i) many.push_back({"./data/f" + std::to_string(i), ""});
    std::vector<test::TarEntry> traversal = head;
    traversal.push_back({"../escaped.txt", "x"});
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // The huge entry is 3221225472 bytes against a limit of 1073741824. The 3 is made 64 bits wide
    // before the shift because the result does not fit an int. The last row is used again below by
    // its index, so keep its place.
    const std::vector<Case> cases = {
        {"3 GiB of zeros",
         envelope(test::make_tar_gz_with_huge_entry(head, "./zeros", std::uint64_t{3} << 30, std::string(1 << 20, '\0'))),
         "extraction error: archive unpacks to more than 1073741824 bytes"},
        {"20,004 entries", envelope(test::make_tar_gz(many)), "extraction error: archive holds more than 20000 entries"},
        {"an entry outside", envelope(test::make_tar_gz(traversal)),
         "extraction error: entry escapes the target folder: ../escaped.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto exe = install_plugin_package(store(), "gh", "1.3.0", c.bytes);
        ASSERT_FALSE(exe);
        EXPECT_EQ(exe.error().display(), c.error);
        // Not even the plugin folder may remain. Each row relies on this as well, since nothing
        // clears the tree between rows.
        EXPECT_FALSE(fs::exists(folder())) << ::testing::PrintToString(names_in(folder()));
        // Looks one level above the plugin folder, a place the previous check does not cover.
        EXPECT_FALSE(fs::exists(tmp / "installed" / "escaped.txt"));
    }
    // A version installed before stays, and so does its package.
    const std::string good = package({}, signer);
    ASSERT_TRUE(install_plugin_package(store(), "gh", "1.3.0", good));
    // The refused package asks for the very version that is installed, so a swap made too early
    // would show up as a lost or changed executable.
    ASSERT_FALSE(install_plugin_package(store(), "gh", "1.3.0", cases[2].bytes));
    EXPECT_EQ(names_in(folder()), (std::set<std::string>{"1.3.0", "1.3.0.qapp"}));
    EXPECT_EQ(test::read_file(folder() / "1.3.0" / "gh"), kExe);
}

// A plain archive is checked before anything of it is written: its
// manifest's entry must verify the executable read from the archive.
TEST_F(PluginInstall, APlainArchiveIsVerifiedBeforeItIsUnpacked) {
    // Carries the digest of kExe, while the archive below holds a different script under the same
    // name.
    const std::string manifest = plugin_json({}, signer);
    // An entry that unpacking would refuse comes first: the verification's
    // refusal shows that nothing was unpacked before it.
    auto exe = install_plugin_package(
        store(), "gh", "1.3.0",
        test::make_tar_gz({{"../escaped.txt", "x"}, {"./plugin.json", manifest}, {"./gh", "#!/bin/sh\necho other\n", 0755}}));
    ASSERT_FALSE(exe);
    EXPECT_TRUE(exe.error().display().starts_with("plugin download failed: SHA256 mismatch for plugin 'gh'"))
        << exe.error().display();
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(store().log_entries("gh").back().message, "SHA256 mismatch");
    // Signed by another key.
    const test::TestSigner stranger(7);
    // The digest matches this time, so the check moves on to the signature, which fails against
    // the key the server publishes.
    exe = install_plugin_package(store(), "gh", "1.3.0",
                                 test::make_tar_gz({{"./plugin.json", plugin_json({}, stranger)}, {"./gh", kExe, 0755}}));
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error().display(), "signing error: plugin 'gh' signature verification failed");
    EXPECT_FALSE(fs::exists(folder()));
    // The manifest's executable missing from the archive.
    exe = install_plugin_package(store(), "gh", "1.3.0", test::make_tar_gz({{"./plugin.json", manifest}}));
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error().display(), "extraction error: no binary found in extracted .qapp");
    EXPECT_FALSE(fs::exists(folder()));
}

// A failed check leaves a single log entry, with no "installed" message beside it.
TEST_F(PluginInstall, ADigestMismatchIsLoggedForThePlugin) {
    ASSERT_FALSE(install_plugin_package(store(), "gh", "1.3.0", package({.upper_case_digest = true}, signer)));
    const auto log = store().log_entries("gh");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, "error");
    EXPECT_EQ(log[0].phase, "verify");
    EXPECT_EQ(log[0].message, "SHA256 mismatch");
    EXPECT_GT(log[0].timestamp, 0u);
    // No key was asked for: the digest is checked first.
    for (const auto& r : cloud.requests()) EXPECT_NE(r.target, "/api/v1/apps/signing-key");
}

TEST_F(PluginInstall, BadNamesAndVersionsTouchNoPath) {
    const std::string bytes = package({}, signer);
    // The explicit length of 4 keeps the embedded null character and the x after it; built from
    // the literal alone, the string would end at "..", repeating the first case.
    for (const std::string& slug : std::vector<std::string>{"..", "a/b", std::string("..\0x", 4), "Gh", ""}) {
        SCOPED_TRACE(slug);
        auto exe = install_plugin_package(store(), slug, "1.3.0", bytes);
        ASSERT_FALSE(exe);
        EXPECT_EQ(exe.error().kind, QappErrorKind::PluginValidation);
    }
    // The package itself is valid and its manifest's 1.3.0 would win over another well-formed
    // version. A malformed caller version is refused all the same and not quietly replaced.
    for (const std::string version : {"../1.3.0", "1.3", "v1.3.0", "1.3.0/x"}) {
        SCOPED_TRACE(version);
        auto exe = install_plugin_package(store(), "gh", version, bytes);
        ASSERT_FALSE(exe);
        EXPECT_EQ(exe.error().display(), "plugin manifest validation failed: invalid semver version: '" + version + "'");
    }
    // Nothing in the fixture creates this folder, so its absence shows that no refused call made a
    // directory.
    EXPECT_FALSE(fs::exists(tmp / "installed"));
}

// With an entry for this platform only its binaryName is the executable:
// another file of the package is never made executable in its place.
TEST_F(PluginInstall, TheManifestsBinaryNameMustBeThere) {
    std::string manifest = plugin_json({.platform_entry = true}, signer);
    const auto at = manifest.find(R"("binaryName":"gh")");
    // Without a match, the replace below would throw for an out-of-range position.
    ASSERT_NE(at, std::string::npos);
    // 17 is the length of the matched text, quotes and colon included: 12 for the name, 1 for the
    // colon, 4 for the value. Digest and signature stay right, so only the missing file can be at
    // fault.
    manifest.replace(at, 17, R"("binaryName":"gx")");
    const std::string bytes = test::make_envelope(
        test::make_tar_gz({{"./plugin.json", manifest}, {"./gh", kExe, 0644}, {"./LICENSE", "MIT", 0644}}),
        test::TestSigner::build_key("qapp-envelope"));
    auto exe = install_plugin_package(store(), "gh", "1.3.0", bytes);
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error().display(), "extraction error: no binary found in extracted .qapp");
    EXPECT_FALSE(fs::exists(folder() / "1.3.0"));
}

TEST_F(PluginInstall, ATamperedEnvelopeInstallsNothing) {
    std::string bytes = package({}, signer);
    // Flips one bit and keeps the length, so the envelope still has its shape and the payload hash
    // is what catches the change.
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    auto exe = install_plugin_package(store(), "gh", "1.3.0", bytes);
    ASSERT_FALSE(exe);
    EXPECT_EQ(exe.error().display(), "extraction error: payload hash mismatch: file corrupted or tampered");
    EXPECT_FALSE(fs::exists(folder() / "1.3.0"));
}

// A second install of the slug waits for the first, then installs its own
// package: both versions end up installed.
TEST_F(PluginInstall, ConcurrentInstallsOfOneSlugEachInstallTheirOwn) {
    const std::string first = package({.manifest_version = "1.3.0"}, signer);
    const std::string second = package({.manifest_version = "1.4.0"}, signer);
    // Creates the store before the threads start, because the lazy creation in store() is not
    // synchronised.
    store();
    // Empty until each thread stores its own result. The joins come before the reads, so no lock
    // is needed.
    std::optional<QappResult<fs::path>> a, b;
    std::thread ta([&] { a = install_plugin_package(store(), "gh", "1.3.0", first); });
    std::thread tb([&] { b = install_plugin_package(store(), "gh", "1.4.0", second); });
    ta.join();
    tb.join();
    ASSERT_TRUE(*a) << a->error().display();
    ASSERT_TRUE(*b) << b->error().display();
    EXPECT_EQ(**a, folder() / "1.3.0" / "gh");
    EXPECT_EQ(**b, folder() / "1.4.0" / "gh");
    // Also shows that the tidying in the later install leaves the earlier version and its package
    // alone, whichever thread went first.
    EXPECT_EQ(names_in(folder()), (std::set<std::string>{"1.3.0", "1.3.0.qapp", "1.4.0", "1.4.0.qapp"}));
}

TEST(FolderSwap, AFailedSwapPutsTheOldVersionBack) {
    test::TempDir tmp;
    fs::create_directories(tmp / "gh" / "1.3.0");
    test::write_bytes(tmp / "gh" / "1.3.0" / "gh", "old");
    // Nothing to swap in: the rename fails after the backup.
    auto r = swap_folder_into_place(tmp / "gh" / "1.3.0.staging", tmp / "gh" / "1.3.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, QappErrorKind::Io);
    EXPECT_EQ(test::read_file(tmp / "gh" / "1.3.0" / "gh"), "old");
    // The backup was renamed back, not copied, so no .prev remains.
    EXPECT_FALSE(fs::exists(tmp / "gh" / "1.3.0.prev"));

    fs::create_directories(tmp / "gh" / "1.3.0.staging");
    test::write_bytes(tmp / "gh" / "1.3.0.staging" / "gh", "new");
    ASSERT_TRUE(swap_folder_into_place(tmp / "gh" / "1.3.0.staging", tmp / "gh" / "1.3.0"));
    EXPECT_EQ(test::read_file(tmp / "gh" / "1.3.0" / "gh"), "new");
    // A successful swap leaves the old version as .prev. Removing it is left to the caller; after
    // a full reinstall no backup is found.
    EXPECT_EQ(test::read_file(tmp / "gh" / "1.3.0.prev" / "gh"), "old");
}

TEST(PluginLog, AFullLogLosesItsHundredOldest) {
    // The folders do not exist, which does not matter here: appending and reading the log work
    // without them.
    PluginStore store("/nonexistent/u", "/nonexistent/i", "/nonexistent/d");
    // Odd numbers go to "a" and even ones to "b", which shows that the limit counts the entries of
    // all plugins together.
    for (int i = 0; i < 1000; ++i) store.append_log(i % 2 ? "a" : "b", "info", "install", std::to_string(i));
    store.append_log("a", "info", "install", "last");
    const auto a = store.log_entries("a");
    const auto b = store.log_entries("b");
    // The entry after the thousandth drops the 100 oldest and is then added: 1000 - 100 + 1 = 901.
    EXPECT_EQ(a.size() + b.size(), 901u);
    // Entries 0 to 99 are gone. The oldest left is 100, which belongs to "b", so the first one of
    // "a" is 101.
    EXPECT_EQ(a.front().message, "101");
    EXPECT_EQ(a.back().message, "last");
}

}  // namespace
}  // namespace orvo::qapp
