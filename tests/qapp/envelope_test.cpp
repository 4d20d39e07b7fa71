// The envelope of package files: each check in its order, and the choice
// between a plain archive and an envelope.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "qapp/package/embedded_keys.h"
#include "qapp/package/envelope.h"
#include "support/qapp_packages.h"

namespace orvo::qapp {
namespace {

Ed25519PublicKey key_of(const test::TestSigner& s) { return *decode_ed25519_public_key(s.public_key()); }

TEST(QappEnvelope, ChecksInOrder) {
    test::TestSigner signer(1), other(2);
    const std::string payload = test::make_tar_gz({{"plugin.json", "{}"}});
    const std::string good = test::make_envelope(payload, signer);
    // Each copy damages one part of a good file: its last byte belongs to the payload, byte 80 to
    // the digest, byte 10 to the signature, and byte 4 is the version. The payload starts at byte
    // 101.
    std::string flipped_payload = good;
    flipped_payload.back() ^= 1;
    std::string flipped_digest = good;
    flipped_digest[80] ^= 1;
    std::string flipped_sig = good;
    flipped_sig[10] ^= 1;
    std::string version2 = good;
    version2[4] = 2;
    std::string header100 = good.substr(0, 100);
    // At 204 bytes this is long enough to pass the size check, so the magic is what refuses it.
    std::string zip = "PK\x03\x04" + std::string(200, 'z');

    struct Case {
        const char* what;
        std::string file;
        std::string error;  // empty: accepted
    };
    // The expected errors fix the order of the checks: size, magic, version, digest, signature. A
    // damaged digest must be reported as a hash mismatch, so the digest is compared before the
    // signature is verified. The magic is printed in decimal: "PK" followed by 3 and 4 appears as
    // 80, 75, 3, 4.
    const Case cases[] = {
        {"empty", "", "extraction error: file too small to be a valid .qapp (0 bytes)"},
        {"100 bytes", header100, "extraction error: file too small to be a valid .qapp (100 bytes)"},
        {"zip", zip, "extraction error: invalid .qapp magic: [80, 75, 3, 4]"},
        {"version 2", version2, "extraction error: unsupported .qapp version: 2"},
        {"payload byte", flipped_payload, "extraction error: payload hash mismatch: file corrupted or tampered"},
        {"digest byte", flipped_digest, "extraction error: payload hash mismatch: file corrupted or tampered"},
        {"signature byte", flipped_sig, "extraction error: signature verification failed: not signed by OrvoAI"},
        {"other key", test::make_envelope(payload, other),
         "extraction error: signature verification failed: not signed by OrvoAI"},
        {"good", good, ""},
        {"empty payload", test::make_envelope("", signer), ""},
    };
    for (const auto& c : cases) {
        auto r = verify_qapp_envelope(c.file, key_of(signer));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().display();
            EXPECT_EQ(*r, c.file.substr(101)) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().display(), c.error) << c.what;
        }
    }
    // An envelope around nothing is the header alone, which makes 101 bytes the smallest accepted
    // size, one more than the refused 100.
    EXPECT_EQ(test::make_envelope("", signer).size(), 101u);
}

TEST(QappEnvelope, PayloadOfPlainArchiveIsTheFileAndOthersNeedTheEnvelope) {
    test::TestSigner signer(1);
    const std::string archive = test::make_tar_gz({{"a", "b"}});
    auto plain = read_qapp_payload(archive, key_of(signer));
    ASSERT_TRUE(plain);
    // A plain gzip archive comes back byte for byte, with no signature asked for. Callers that
    // insist on a signed package need the envelope check itself.
    EXPECT_EQ(*plain, archive);
    // Gzip is known by the two bytes 1F 8B. The first one alone is not enough, so the file is
    // treated as an envelope and found too short.
    auto one = read_qapp_payload(std::string("\x1f"), key_of(signer));
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().display(), "extraction error: file too small to be a valid .qapp (1 bytes)");
}

TEST(QappEnvelope, BuiltInKeyIsTheBuildsEnvelopeKey) {
    auto key = parse_embedded_public_key();
    ASSERT_TRUE(key) << key.error().display();
    const std::string payload = test::make_tar_gz({{"x", "y"}});
    // Called without a key, the function uses the one built into the program. The package-signing
    // key of the same build is refused below: the two roles do not stand in for each other.
    auto r = read_qapp_payload(test::make_envelope(payload, test::TestSigner::build_key("qapp-envelope")));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, payload);
    auto wrong = read_qapp_payload(test::make_envelope(payload, test::TestSigner::build_key("package-signing")));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(), "extraction error: signature verification failed: not signed by OrvoAI");
}

TEST(Ed25519Keys, PointCheck) {
    // y = 2 loads in OpenSSL but is no point of the curve.
    std::string y2(32, '\0');
    y2[0] = 2;
    EXPECT_FALSE(decode_ed25519_public_key(y2));
    // Keys are little-endian with the sign of x in the top bit. Clearing that bit with 7F leaves y
    // = 2^255 - 1, above the field prime 2^255 - 19, so the range check refuses it before the
    // curve is considered.
    std::string too_big(32, '\xff');
    too_big[31] = 0x7f;
    auto big = decode_ed25519_public_key(too_big);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().text, "y coordinate out of range");
    EXPECT_EQ(big.error().kind, QappErrorKind::Signing);
    for (int seed = 1; seed < 20; ++seed)
        EXPECT_TRUE(decode_ed25519_public_key(test::TestSigner(static_cast<std::uint8_t>(seed)).public_key()));
    // The identity (y = 1) is a point.
    std::string one(32, '\0');
    // For y = 1 the curve equation gives x = 0, a real solution, so the decoder accepts it.
    one[0] = 1;
    EXPECT_TRUE(decode_ed25519_public_key(one));
}

}  // namespace
}  // namespace orvo::qapp
