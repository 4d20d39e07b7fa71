// Opening a signed package file: the archive of a good envelope under the
// built-in key, and the envelope's own refusals for a bare archive, a
// flipped byte or another signer.
#include "qapp/package/signed_package.h"

#include <gtest/gtest.h>

#include "support/qapp_packages.h"

namespace orvo::qapp {
namespace {

TEST(SignedPackage, GivesThePayloadOnlyOfAFileThatPassesEveryCheck) {
    const auto signer = test::TestSigner::build_key("qapp-envelope");
    // Large enough that the size check is not what refuses the bare archive.
    const std::string archive = test::make_tar_gz({{"manifest.json", std::string(300, ' ') + "{}"}});
    ASSERT_GE(archive.size(), 101u);
    const std::string good = test::make_envelope(archive, signer);
    std::string payload_byte = good;
    payload_byte[150] ^= 0x01;
    std::string signature_byte = good;
    signature_byte[20] ^= 0x80;

    struct Case {
        const char* what;
        std::string file;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"good", good, ""},
        {"bare gzip", archive, "extraction error: invalid .qapp magic: [31, 139, 8, 0]"},
        {"short gzip", archive.substr(0, 40), "extraction error: file too small to be a valid .qapp (40 bytes)"},
        {"payload byte", payload_byte, "extraction error: payload hash mismatch: file corrupted or tampered"},
        {"signature byte", signature_byte, "extraction error: signature verification failed: not signed by OrvoAI"},
        {"other signer", test::make_envelope(archive, test::TestSigner(7)),
         "extraction error: signature verification failed: not signed by OrvoAI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = open_signed_package(c.file);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(*r, archive);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), c.error);
        }
    }
}

TEST(SignedPackage, TheKeyGivenReplacesTheBuiltInOne) {
    const test::TestSigner signer(3);
    const auto key = *decode_ed25519_public_key(signer.public_key());
    const std::string archive = test::make_tar_gz({{"a", "b"}});
    auto mine = open_signed_package(test::make_envelope(archive, signer), key);
    ASSERT_TRUE(mine) << mine.error().display();
    EXPECT_EQ(*mine, archive);
    EXPECT_FALSE(open_signed_package(test::make_envelope(archive, signer)));
}

}  // namespace
}  // namespace orvo::qapp
