#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/encoding.h"
#include "core/hash.h"

namespace core = orvo::core;

namespace {

std::string hex(const core::Sha256Digest& d) {
    return core::encode_hex({reinterpret_cast<const char*>(d.data()), d.size()});
}

}  // namespace

TEST(Hash, Sha256KnownVectors) {
    struct Case {
        std::string input, digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::sha256_hex(c.input), c.digest) << c.input.substr(0, 20);
        EXPECT_EQ(hex(core::sha256(c.input)), c.digest);
    }
}

TEST(Hash, Sha256StreamMatchesTheWholeDigestWhateverThePieces) {
    const std::string data = std::string(100000, 'a') + "abc" + std::string(777, '\0');
    for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{4096}, data.size()}) {
        core::Sha256Stream s;
        for (std::size_t i = 0; i < data.size(); i += piece) s.update(std::string_view(data).substr(i, piece));
        EXPECT_EQ(s.finish_hex(), core::sha256_hex(data)) << piece;
    }
    core::Sha256Stream empty;
    EXPECT_EQ(empty.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Hash, HmacSha256Rfc4231Vectors) {
    struct Case {
        std::string key, data, mac;
    };
    std::string key4;
    for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {std::string(131, '\xaa'),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        // Empty key and message are valid input.
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(core::hmac_sha256(c.key, c.data)), c.mac) << c.data.substr(0, 20);
}

TEST(Hash, Xxh3OfEmptyInput) {
    EXPECT_EQ(core::xxh3_64(""), 0x2D06800538D394C2ull);
    EXPECT_NE(core::xxh3_64("a"), core::xxh3_64("b"));
}

TEST(Hash, ConstantTimeEqualComparesWholeStrings) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"secret", "secret", true},
        {"secret", "secreT", false},
        {"secret", "Secret", false},
        {"secret", "secret2", false},
        {"", "x", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},
        {std::string("a\0b", 3), "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::constant_time_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(core::constant_time_equal(c.b, c.a), c.equal);
    }
}

// Tasks that are never joined may hash while the process exits: OpenSSL must
// still work in exit handlers. The handler is registered before this process
// first uses OpenSSL, so it runs after any exit handler OpenSSL registers.
TEST(Hash, OpenSslStillWorksWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] {
                ::_exit(core::sha256_hex("abc") ==
                                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
                            ? 0
                            : 3);
            });
            (void)core::sha256_hex("first use");
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}
