// signatures.json of tool packages checked against the package-signing key.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/hash.h"
#include "qapp/apps/package_signatures.h"
#include "support/qapp_packages.h"
#include "support/temp_dir.h"

namespace orvo::qapp {
namespace {

namespace fs = std::filesystem;

// The literal is split because a hex escape takes every hex digit that follows, and the E of ELF
// is one; joined, it would be read as `\x7fE` and be out of range.
const std::string kBinary = "\x7f" "ELF binary content";
const std::string kManifest = R"({"id":"t","name":"t","version":"1.0.0"})";

// Two keys keep the two layers apart: `signer` signs the manifest and the executable, `envelope`
// signs the wrapping around the archive. A test calls `make` first, which fills the folder and
// writes the package, and then `check`, which compares the two.
struct Fixture {
    test::TempDir dir;
    test::TestSigner signer{7};
    test::TestSigner envelope{8};
    // Members are initialised in declaration order, so `signer` has to stand above this line. The
    // dereference relies on the key decoding successfully.
    Ed25519PublicKey key = *decode_ed25519_public_key(signer.public_key());

    // The signatures cover the raw bytes of the manifest and the executable, not their digests.
    // There is no `files` member, which the plain-archive cases do not need.
    nlohmann::json full() const {
        return {{"manifestSignature", core::encode_base64(signer.sign(kManifest))},
                {"binarySha256", core::sha256_hex(kBinary)},
                {"binarySignature", core::encode_base64(signer.sign(kBinary))}};
    }
    // Writes the package (plain or enveloped) and its unpacked folder.
    fs::path make(const std::optional<nlohmann::json>& sigs, bool enveloped, const std::string& binary_name = "binary") {
        std::vector<test::TarEntry> entries{{"manifest.json", kManifest}, {binary_name, kBinary, 0755}};
        // `nullopt` leaves signatures.json out of the archive altogether, which is a different
        // case from an empty object.
        if (sigs) entries.push_back({"signatures.json", sigs->dump()});
        std::string archive = test::make_tar_gz(entries);
        // For a name such as `bin/tool` the parent `bin` is created too; for plain `binary` the
        // parent path is empty and only the folder itself is made.
        fs::create_directories(dir / "tool" / fs::path(binary_name).parent_path());
        // The folder is written directly and not unpacked from the archive, so a test can change
        // one without touching the other.
        test::write_bytes(dir / "tool" / "manifest.json", kManifest);
        test::write_bytes(dir / "tool" / binary_name, kBinary);
        // The execute bit is needed for the check to find the program; without it the result is
        // "not found".
        fs::permissions(dir / "tool" / binary_name, fs::perms(0755));
        test::write_bytes(dir / "tool.qapp", enveloped ? test::make_envelope(archive, envelope) : archive);
        return dir / "tool.qapp";
    }
    QappStatus check(const fs::path& package) {
        return verify_package_signatures(key, dir / "tool", package);
    }
};

// The enveloped packages of these tests are signed with a test key, so
// they are checked through a plain archive whenever the envelope key is
// not the point; enveloped cases use the build's own envelope key.
TEST(PackageSignatures, PlainArchiveNeedsEverySignature) {
    // Each case edits a complete, valid record. The error is a prefix, since some messages end in
    // details that the test does not fix.
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> change;
        std::string error;  // empty: passes
    };
    // A missing or null member among the three gives the same message about the binary signature,
    // even when the manifest signature is the one removed. A malformed one is reported by its own
    // step. An Ed25519 signature has 64 bytes, so 63 decode properly as base64 and fail only when
    // turned into a signature.
    const Case cases[] = {
        {"all present", [](nlohmann::json&) {}, ""},
        {"no manifest signature", [](nlohmann::json& j) { j.erase("manifestSignature"); },
         "signing error: binary signature verification failed"},
        {"no binary signature", [](nlohmann::json& j) { j.erase("binarySignature"); },
         "signing error: binary signature verification failed"},
        {"null digest", [](nlohmann::json& j) { j["binarySha256"] = nullptr; },
         "signing error: binary signature verification failed"},
        {"empty object", [](nlohmann::json& j) { j = nlohmann::json::object(); },
         "signing error: binary signature verification failed"},
        {"upper-case digest",
         [](nlohmann::json& j) {
             // The digest has the same value with its letters in upper case, yet it must be
             // refused: the comparison is by text against lower-case hex.
             std::string d = j["binarySha256"];
             // `toupper` is undefined for negative values, hence the step through unsigned char.
             for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             j["binarySha256"] = d;
         },
         "signing error: binary hash mismatch: expected "},
        {"other key's binary signature",
         [](nlohmann::json& j) { j["binarySignature"] = core::encode_base64(test::TestSigner(9).sign(kBinary)); },
         "signing error: binary signature verification failed"},
        {"63-byte manifest signature",
         [](nlohmann::json& j) { j["manifestSignature"] = core::encode_base64(std::string(63, 'a')); },
         "signing error: invalid manifest sig: signature error"},
        {"manifest signature not base64", [](nlohmann::json& j) { j["manifestSignature"] = "%%%"; },
         "signing error: decode manifest sig: "},
        {"files not a map", [](nlohmann::json& j) { j["files"] = 1; },
         "signing error: parse signatures.json: "},
    };
    for (const auto& c : cases) {
        // A new fixture for each case gives a fresh folder, so nothing from the previous case
        // carries over.
        Fixture f;
        nlohmann::json sigs = f.full();
        c.change(sigs);
        auto r = f.check(f.make(sigs, false));
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.what << ": " << r.error().display();
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_TRUE(r.error().display().starts_with(c.error)) << c.what << ": " << r.error().display();
        }
    }
}

TEST(PackageSignatures, ManifestAndExecutableAreReadFromTheFolder) {
    Fixture f;
    auto pkg = f.make(f.full(), false);
    // The added space changes nothing in the JSON's meaning, and the copy in the archive stays
    // intact. The failure shows that the folder's exact bytes are what gets verified.
    test::write_bytes(f.dir / "tool" / "manifest.json", kManifest + " ");
    auto changed = f.check(pkg);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().display(), "signing error: manifest signature verification failed");
    // A missing manifest is reported as a read error, distinct from a failed signature.
    fs::remove(f.dir / "tool" / "manifest.json");
    auto missing = f.check(pkg);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("signing error: read manifest: ")) << missing.error().display();

    Fixture g;
    auto pkg2 = g.make(g.full(), false);
    fs::remove(g.dir / "tool" / "binary");
    auto none = g.check(pkg2);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "not found: no binary found in app directory");
    fs::create_directories(g.dir / "tool" / "bin");
    // The same signed bytes are put at another place, without an execute bit. The file is found
    // only once the bit is set below, and then the old signature still fits, because it covers the
    // content and not the path.
    test::write_bytes(g.dir / "tool" / "bin" / "tool", kBinary);
    auto not_exec = g.check(pkg2);
    ASSERT_FALSE(not_exec);
    EXPECT_EQ(not_exec.error().kind, QappErrorKind::NotFound);
    fs::permissions(g.dir / "tool" / "bin" / "tool", fs::perms(0755));
    EXPECT_TRUE(g.check(pkg2));
}

TEST(PackageSignatures, EnvelopedPackageChecksTheListedFiles) {
    Fixture f;
    // The key must be replaced before `make`, which signs the envelope when it is called. The
    // check compares envelopes with the build's key, not with the one passed in.
    f.envelope = test::TestSigner::build_key("qapp-envelope");
    // The same empty object fails for a plain archive; inside a valid envelope no separate
    // signatures are required.
    auto empty = f.check(f.make(nlohmann::json::object(), true));
    EXPECT_TRUE(empty) << empty.error().display();
    // `files` maps a path to its SHA-256. The digest "x" is plainly wrong and still passes, so
    // that member does not count for an enveloped package.
    nlohmann::json files = {{"files", {{"manifest.json", core::sha256_hex(kManifest)}}}, {"binarySha256", "x"}};
    EXPECT_TRUE(f.check(f.make(files, true)));
    // The executable is listed with the digest of different content. The message must name the
    // file and give both digests, the listed one first.
    files["files"]["binary"] = core::sha256_hex("other");
    auto mismatch = f.check(f.make(files, true));
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().display(), "signing error: file hash mismatch for binary: expected " +
                                              core::sha256_hex("other") + ", got " + core::sha256_hex(kBinary));
    // The lookup fails before any digest is compared, so the value "00" plays no part.
    auto absent = f.check(f.make(nlohmann::json{{"files", {{"nope", "00"}}}}, true));
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().display().starts_with("signing error: read nope: not found: nope not found in "))
        << absent.error().display();
    // A valid envelope does not replace signatures.json: an empty object is enough, but the entry
    // has to exist.
    auto no_file = f.check(f.make(std::nullopt, true));
    ASSERT_FALSE(no_file);
    EXPECT_TRUE(no_file.error().display().starts_with(
        "signing error: read signatures.json: not found: signatures.json not found in "))
        << no_file.error().display();
}

}  // namespace
}  // namespace orvo::qapp
