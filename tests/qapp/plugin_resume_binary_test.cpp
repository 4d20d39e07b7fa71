// The real program finishes, when it starts, a plugin install that the
// previous run left as a staging folder beside its kept package, and
// installs nothing from a kept package that was tampered with.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "qapp/package/package_files.h"
#include "support/orvo_process.h"
#include "support/qapp_packages.h"

namespace orvo::qapp {
namespace {
namespace fs = std::filesystem;

// Builds a signed package whose archive holds a manifest and one script. The script is packed with
// mode 0644, without execute bits, so an installed file with mode 0755 shows that the install set
// the mode itself.
std::string package(const std::string& slug) {
    const std::string manifest = R"({"id":"p","slug":")" + slug + R"(","name":"n","version":"1.3.0","platforms":{"other-arch":{"binaryName":")" + slug + R"(","sha256":"","signature":"","size":0,"downloadUrl":""}}})";
    return test::make_envelope(test::make_tar_gz({{"./plugin.json", manifest}, {"./" + slug, "#!/bin/sh\n", 0644}}),
                               test::TestSigner::build_key("qapp-envelope"));
}

TEST(PluginResumeProgram, AnInterruptedInstallIsFinishedAtStartUp) {
    test::OrvoProcess orvo;
    ASSERT_TRUE(orvo.running()) << orvo.error();
    const fs::path installed = orvo.home() / "orvo" / "plugins";
    // The state of an install cut short: an empty staging folder with the kept package beside it.
    // It is written after the first start, so only the restart below can act on it.
    fs::create_directories(installed / "gh" / "1.3.0.staging");
    test::write_bytes(installed / "gh" / "1.3.0.qapp", package("gh"));
    fs::create_directories(installed / "bad" / "1.3.0.staging");
    std::string tampered = package("bad");
    // Flipping the lowest bit of the last byte changes the content for certain while keeping the
    // length, which is why a hash mismatch is expected further down.
    tampered.back() = static_cast<char>(tampered.back() ^ 1);
    test::write_bytes(installed / "bad" / "1.3.0.qapp", tampered);

    ASSERT_TRUE(orvo.restart()) << orvo.error();
    struct stat st {};
    ASSERT_EQ(::stat((installed / "gh" / "1.3.0" / "gh").c_str(), &st), 0) << orvo.output();
    // The mask 07777 includes the setuid, setgid and sticky bits, so these have to be clear as
    // well.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(installed / "gh" / "1.3.0.staging"));
    EXPECT_FALSE(fs::exists(installed / "gh" / "1.3.0.prev"));
    // The altered package must leave no version folder behind, even though its staging folder
    // existed.
    EXPECT_FALSE(fs::exists(installed / "bad" / "1.3.0"));
    const std::string out = orvo.output();
    EXPECT_NE(out.find("startup: resumed interrupted .qapp install plugin=gh"), std::string::npos) << out;
    const auto failed = out.find("startup: failed to resume interrupted .qapp install plugin=bad");
    ASSERT_NE(failed, std::string::npos) << out;
    // The search starts where the failure line for "bad" was found, so a reason printed earlier in
    // the output does not count.
    EXPECT_NE(out.find("payload hash mismatch: file corrupted or tampered", failed), std::string::npos) << out;
    EXPECT_TRUE(orvo.stop());
}

}  // namespace
}  // namespace orvo::qapp
