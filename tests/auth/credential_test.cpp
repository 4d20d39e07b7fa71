/*
 * Checks how credentials are sealed and opened, and how the key for that is found, kept and
 * replaced. The cipher tests pin the byte layout and the failure texts; the stored secret tests
 * add the "enc:" prefix that separates sealed values from plain ones. The master key tests then
 * play environment variables, a key file in a temporary folder and an in-memory keyring against
 * each other. Later ones also pass the number of sealed values, which decides whether a missing
 * key may simply be made anew. The last two hold the keyring's answer back while the start runs on
 * another thread.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "secrets/credential.h"
#include "secrets/credential_cipher.h"
#include "auth/master_key.h"
#include "core/encoding.h"
#include "core/hash.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace orvo::auth {
namespace {

using namespace secrets;

// One byte repeated over the whole key, so different fills give different keys and a test can name
// its key by a number.
CredentialKey key_of(std::uint8_t fill) {
    CredentialKey k;
    k.fill(fill);
    return k;
}

// The raw bytes as a string, the form the key file holds; the keyring gets the same bytes as hex.
std::string key_bytes(const CredentialKey& k) { return std::string(reinterpret_cast<const char*>(k.data()), k.size()); }

// ---------------------------------------------------------------- cipher

TEST(Cipher, SealsAndOpens) {
    CredentialCipher c(key_of(7));
    for (std::string text : {std::string(), std::string("x"), std::string("sk-live-123"), std::string(1000, 'z')}) {
        auto sealed = c.encrypt(text);
        ASSERT_TRUE(sealed);
        // The 28 are 12 bytes of nonce and 16 of tag, and Base64 turns each started group of three
        // bytes into four characters. For "x" that is 29 bytes, (29 + 2) / 3 = 10 groups and so 40
        // characters.
        EXPECT_EQ(sealed->size(), 4 * ((text.size() + 28 + 2) / 3)) << text.size();
        auto opened = c.decrypt(*sealed);
        ASSERT_TRUE(opened) << opened.error().message;
        EXPECT_EQ(*opened, text);
    }
    EXPECT_EQ(c.encrypt("")->size(), 40u);
    // Each call takes a new nonce, so sealing the same text twice must not give the same result.
    EXPECT_NE(*c.encrypt("same"), *c.encrypt("same"));
}

TEST(Cipher, LayoutIsNonceCiphertextTag) {
    // 12 bytes of nonce, the ciphertext as long as the text, 16 of tag.
    CredentialCipher c(key_of(1));
    auto sealed = core::decode_base64(*c.encrypt("abc"));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 12u + 3u + 16u);
}

TEST(Cipher, KnownAnswer) {
    // Published GCM test vector, case 15 (256-bit key feffe9...,
    // IV cafebabefacedbaddecaf888, no associated data): our opener must
    // accept the published ciphertext and tag.
    auto key_hex = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
    auto iv = *core::decode_hex("cafebabefacedbaddecaf888");
    auto pt = *core::decode_hex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
        "57ba637b391aafd255");
    auto ct = *core::decode_hex(
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
        "0abcc9f662898015ad");
    auto tag = *core::decode_hex("b094dac5d93471bdec1a502270e3cc6c");
    CredentialKey key;
    auto kb = *core::decode_hex(key_hex);
    std::copy(kb.begin(), kb.end(), reinterpret_cast<char*>(key.data()));
    // Joined in the order the opener expects: nonce, ciphertext, tag.
    auto opened = decrypt_credential_bytes(key, core::encode_base64(iv + ct + tag));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, pt);
}

TEST(Cipher, OpeningFailures) {
    CredentialKey key = key_of(3);
    std::string good = *encrypt_credential(key, "secret");
    struct Case {
        std::string text;
        std::string message;
    };
    std::string flipped = good;
    // Character 20 starts the group for bytes 15 to 17, and the six bytes of "secret" lie at 12 to
    // 17, so this damages the ciphertext. Choosing between A and B makes sure that the character
    // really changes.
    flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
    std::string in_tag = good;
    // "secret" seals to 34 bytes, or 48 characters. Five from the end is character 43, which
    // belongs to byte 32, inside the tag at bytes 18 to 33.
    in_tag[in_tag.size() - 5] = in_tag[in_tag.size() - 5] == 'A' ? 'B' : 'A';
    // Less than a 12 byte nonce is "too short"; 12 to 27 bytes have a nonce but no full tag and
    // fail as an authentication error. The Base64 messages name the character by its code, so 36
    // is the dollar sign and 66 is B. "AB==" is refused because B leaves bits set that the single
    // decoded byte does not use.
    for (const auto& c : std::vector<Case>{
             {"", "data too short"},
             {core::encode_base64(std::string(11, 'n')), "data too short"},
             {core::encode_base64(std::string(12, 'n')), "aead::Error"},
             {core::encode_base64(std::string(27, 'n')), "aead::Error"},
             {flipped, "aead::Error"},
             {in_tag, "aead::Error"},
             {good.substr(0, good.size() - 1), "Invalid padding"},
             {"AAAA$AAA", "Invalid symbol 36, offset 4."},
             {"AAAAA", "Invalid input length: 5"},
             {"AB==", "Invalid last symbol 66, offset 1."},
             {"AAAA\nAAA", "Invalid symbol 10, offset 4."},
         }) {
        auto r = decrypt_credential_bytes(key, c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
        EXPECT_EQ(r.error().to_string(), "crypto error: " + c.message);
    }
    auto other = decrypt_credential_bytes(key_of(4), good);
    ASSERT_FALSE(other);
    // A wrong key cannot be told from damaged data; both give the same message.
    EXPECT_EQ(other.error().message, "aead::Error");
}

TEST(Cipher, DecryptChecksUtf8) {
    CredentialCipher c(key_of(5));
    auto sealed = *c.encrypt("ok\xff");
    // The byte form returns whatever was sealed. Just decrypt() insists on UTF-8, and its message
    // points at index 2, right after "ok".
    EXPECT_EQ(*c.decrypt_bytes(sealed), "ok\xff");
    auto r = c.decrypt(sealed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid utf-8 sequence of 1 bytes from index 2");
}

TEST(Cipher, KeyFromSecretIsSha256) {
    EXPECT_EQ(key_bytes(key_from_secret("")),
              *core::decode_hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

// ---------------------------------------------------------------- stored secrets

TEST(StoredSecret, BeforeTheKeyIsSet) {
    CredentialEncryptor enc;
    EXPECT_FALSE(enc.initialized());
    EXPECT_EQ(enc.decrypt(""), "");
    EXPECT_EQ(enc.decrypt("plain value"), "plain value");
    // The prefix must match exactly, in lower case and with the colon. Anything else counts as a
    // plain value and comes back unchanged, even without a key.
    EXPECT_EQ(enc.decrypt("ENC:AAAA"), "ENC:AAAA");
    EXPECT_EQ(enc.decrypt("enc"), "enc");
    EXPECT_EQ(enc.decrypt("enc:AAAA").error(), "credential encryptor not initialized");
    EXPECT_EQ(enc.encrypt("x").error(), "credential encryptor not initialized");
    // encrypt() reports a text, while seal() gives a kind that callers can branch on.
    EXPECT_EQ(enc.seal("x").error().kind, SealError::Kind::NoKey);
    EXPECT_EQ(enc.cipher(), nullptr);
}

TEST(StoredSecret, RoundTripAndForms) {
    CredentialEncryptor enc;
    ASSERT_TRUE(enc.init(key_of(9)));
    auto a = enc.encrypt("seven77");
    auto b = enc.encrypt("seven77");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->starts_with("enc:"));
    // Seven bytes of text and 28 of nonce and tag are 35, so 12 groups or 48 characters, plus 4
    // for "enc:".
    EXPECT_EQ(a->size(), 52u);
    EXPECT_EQ(b->size(), 52u);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(enc.decrypt(*a), "seven77");
    EXPECT_EQ(enc.encrypt("")->size(), 44u);
    EXPECT_EQ(enc.encrypt("ab")->size(), 44u);
    // The length grows in steps of four: no text and two bytes both fit into 10 groups, 40 + 4 =
    // 44, and the third byte opens an eleventh, 44 + 4 = 48.
    EXPECT_EQ(enc.encrypt("abc")->size(), 48u);
    EXPECT_EQ(enc.decrypt(""), "");
    EXPECT_EQ(enc.decrypt("plain"), "plain");
    EXPECT_EQ(enc.decrypt("ENC:" + a->substr(4)), "ENC:" + a->substr(4));
}

TEST(StoredSecret, Failures) {
    CredentialEncryptor enc;
    enc.init(key_of(9));
    EXPECT_EQ(enc.decrypt("enc:").error(), "decryption failed: crypto error: data too short");
    std::string sealed = *enc.encrypt("secret");
    // Starts behind the prefix and changes one character at a time. Some changes break the Base64
    // form and others the authentication, so the check below covers just the start of the message.
    for (std::size_t i = 4; i < sealed.size(); ++i) {
        std::string changed = sealed;
        changed[i] = changed[i] == 'Q' ? 'R' : 'Q';
        auto r = enc.decrypt(changed);
        ASSERT_FALSE(r) << i;
        EXPECT_TRUE(r.error().starts_with("decryption failed: crypto error: ")) << r.error();
    }
    CredentialEncryptor other;
    other.init(key_of(10));
    EXPECT_EQ(other.decrypt(sealed).error(), "decryption failed: crypto error: aead::Error");
    // Sealed with the same key and prefixed by hand, so opening succeeds and the text check is
    // what fails. The byte e2 opens a three byte sequence that lacks its last byte, hence
    // "incomplete" rather than "invalid".
    std::string bad_utf8 = "enc:" + *CredentialCipher(key_of(9)).encrypt("a\xe2\x82");
    EXPECT_EQ(enc.decrypt(bad_utf8).error(),
              "invalid UTF-8 after decryption: incomplete utf-8 byte sequence from index 1");
}

TEST(StoredSecret, FirstKeyStays) {
    CredentialEncryptor enc;
    EXPECT_TRUE(enc.init(key_of(1)));
    std::string sealed = *enc.encrypt("kept");
    // A second init is refused and changes nothing; otherwise values sealed under the first key
    // could no longer be opened.
    EXPECT_FALSE(enc.init(key_of(2)));
    EXPECT_EQ(enc.decrypt(sealed), "kept");
    EXPECT_EQ(enc.cipher()->key(), key_of(1));
}

// ---------------------------------------------------------------- key sources and the master key

class MasterKey : public ::testing::Test {
protected:
    // Either variable in the environment of the test run would take the place of the key file and
    // change nearly all results below.
    void SetUp() override {
        env_.unset("MCP_ENCRYPTION_KEY");
        env_.unset("JWT_SECRET");
    }
    std::filesystem::path key_file() const { return dir_ / ".mcp-key"; }
    // The keyring's text as it stands, for comparing with the hex form of a key or with text a
    // test has put there.
    std::optional<std::string> stored() const { return ring_.stored(kKeyringService, kKeyringAccount); }

    test::TempDir dir_;
    test::EnvGuard env_;
    platform::MemoryKeyring ring_;
};

TEST_F(MasterKey, LoadKeyOrder) {
    env_.set("MCP_ENCRYPTION_KEY", "");
    env_.set("JWT_SECRET", "jwt");
    LoadedKey a = load_credential_key(dir_.path());
    EXPECT_EQ(a.key, key_from_secret(""));
    EXPECT_EQ(a.source, KeySource::McpEncryptionKeyVar);
    EXPECT_FALSE(std::filesystem::exists(key_file()));

    env_.unset("MCP_ENCRYPTION_KEY");
    // With the first variable gone, JWT_SECRET decides. Its key is derived from the text, so the
    // same variable gives the same key at each start.
    EXPECT_EQ(load_credential_key(dir_.path()).key, key_from_secret("jwt"));

    env_.unset("JWT_SECRET");
    LoadedKey fresh = load_credential_key(dir_.path());
    EXPECT_EQ(fresh.source, KeySource::Generated);
    EXPECT_TRUE(fresh.written);
    // The file holds the 32 raw bytes, not hex.
    EXPECT_EQ(test::read_file(key_file()), key_bytes(fresh.key));
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    LoadedKey again = load_credential_key(dir_.path());
    EXPECT_EQ(again.source, KeySource::KeyFile);
    EXPECT_EQ(again.key, fresh.key);
}

TEST_F(MasterKey, WrongSizedKeyFileIsReplaced) {
    // One byte less and one more than the 32 a key has, so neither padding nor cutting the file's
    // content would pass.
    for (std::size_t n : {31u, 33u}) {
        dir_.write(".mcp-key", std::string(n, 'k'));
        LoadedKey k = load_credential_key(dir_.path());
        EXPECT_EQ(k.source, KeySource::Generated);
        EXPECT_EQ(test::read_file(key_file()).size(), 32u);
    }
}

TEST_F(MasterKey, KeyringTextForms) {
    std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    std::string upper = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
    // Exactly 64 hex digits, in either case, are the key itself, two digits to a byte. Other text
    // is hashed into a key.
    CredentialKey k = key_from_keyring_text(hex);
    EXPECT_EQ(key_bytes(k), *core::decode_hex(hex));
    EXPECT_EQ(key_from_keyring_text(upper), k);
    // The near misses: 63 digits, 65 digits, and 64 characters of which the last is not a hex
    // digit. None may be read as hex in part.
    for (std::string other : {hex.substr(1), hex + "0", hex.substr(0, 63) + " ", hex.substr(0, 63) + "g",
                              std::string()}) {
        EXPECT_EQ(key_from_keyring_text(other), key_from_secret(other)) << other;
    }
}

TEST_F(MasterKey, FirstStartMakesTheKeyAndStoresIt) {
    auto key = resolve_master_key(dir_.path(), ring_);
    ASSERT_TRUE(key);
    EXPECT_EQ(test::read_file(key_file()), key_bytes(*key));
    EXPECT_EQ(stored(), core::encode_hex(key_bytes(*key)));

    // The second start reads the keyring and leaves the file alone.
    std::filesystem::remove(key_file());
    auto second = resolve_master_key(dir_.path(), ring_);
    EXPECT_EQ(second, key);
    EXPECT_FALSE(std::filesystem::exists(key_file()));
    // The count is still the one from the first start, so finding a key does not write it back.
    EXPECT_EQ(ring_.writes(), 1);
}

TEST_F(MasterKey, EnvironmentKeyIsStoredWithoutTouchingTheFile) {
    env_.set("MCP_ENCRYPTION_KEY", "from-env");
    auto key = resolve_master_key(dir_.path(), ring_);
    EXPECT_EQ(key, key_from_secret("from-env"));
    EXPECT_EQ(stored(), core::encode_hex(key_bytes(key_from_secret("from-env"))));
    EXPECT_FALSE(std::filesystem::exists(key_file()));
    // Once stored, the variable no longer matters.
    env_.set("MCP_ENCRYPTION_KEY", "changed");
    EXPECT_EQ(resolve_master_key(dir_.path(), ring_), key_from_secret("from-env"));
}

TEST_F(MasterKey, KeyringTextIsUsedAsGiven) {
    ring_.put(kKeyringService, kKeyringAccount, "not hex at all");
    // Text that is not hex still gives a key, by hashing, and the keyring entry is not rewritten
    // into hex.
    EXPECT_EQ(resolve_master_key(dir_.path(), ring_), key_from_secret("not hex at all"));
    EXPECT_EQ(stored(), "not hex at all");
}

TEST_F(MasterKey, UnavailableKeyringFallsBackToTheKeyFile) {
    ring_.fail_open("no session bus");
    auto first = resolve_master_key(dir_.path(), ring_);
    ASSERT_TRUE(first);
    EXPECT_EQ(test::read_file(key_file()), key_bytes(*first));
    // The second start gets the same key although nothing could be stored in the keyring, so it
    // comes from the file.
    EXPECT_EQ(resolve_master_key(dir_.path(), ring_), first);
    EXPECT_EQ(ring_.writes(), 0);
}

TEST_F(MasterKey, UnreadableKeyringItemLeavesTheKeyUnset) {
    ring_.put(kKeyringService, kKeyringAccount, std::string(64, 'a'));
    // The keyring opens but its item cannot be read. That differs from having no keyring: a key
    // may well be in there, and making a new one could leave values sealed under the old one
    // unreadable.
    ring_.fail_read("collection is locked");
    EXPECT_EQ(resolve_master_key(dir_.path(), ring_), std::nullopt);
    // Nothing was made or stored in its place.
    EXPECT_FALSE(std::filesystem::exists(key_file()));
    EXPECT_EQ(ring_.writes(), 0);
}

TEST_F(MasterKey, KeyKeptNowhereWithAFileInTheWay) {
    // The key file's place is taken by a folder, so the new key cannot be
    // written there either.
    std::filesystem::create_directories(key_file());
    // With the keyring refusing as well, the new key would be gone at the next start, so no key is
    // handed out at all.
    ring_.fail_write("refused");
    EXPECT_EQ(resolve_master_key(dir_.path(), ring_), std::nullopt);
}

TEST_F(MasterKey, FailedKeyringWriteStillKeepsTheFileKey) {
    ring_.fail_write("refused");
    auto key = resolve_master_key(dir_.path(), ring_);
    // One place that keeps the key is enough; it takes both failing, as in the test before, to end
    // without one.
    ASSERT_TRUE(key);
    EXPECT_EQ(test::read_file(key_file()), key_bytes(*key));
    EXPECT_EQ(resolve_master_key(dir_.path(), ring_), key);
}

TEST_F(MasterKey, StoreAndAvailability) {
    EXPECT_TRUE(keychain_available(ring_));
    EXPECT_TRUE(store_master_key(ring_, "abc"));
    EXPECT_EQ(get_master_key(ring_), "abc");
    // The failures set here add up: each later one is switched on while the earlier ones stay.
    ring_.fail_write("denied");
    // A refused write is a "set" error, while a keyring that cannot be reached at all fails one
    // step earlier, with an "entry" error.
    EXPECT_EQ(store_master_key(ring_, "x").error(), "keyring set error: denied");
    ring_.fail_read("locked");
    EXPECT_FALSE(keychain_available(ring_));
    EXPECT_EQ(get_master_key(ring_), std::nullopt);
    ring_.fail_open("no bus");
    EXPECT_FALSE(keychain_available(ring_));
    EXPECT_EQ(store_master_key(ring_, "x").error(), "keyring entry error: no bus");
}

// ---------------------------------------------------------------- a lost key

TEST_F(MasterKey, ALostKeyIsNotReplacedWhileSealedValuesExist) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // The keyring failure comes last because it stays switched on, while the first three cases
    // need a keyring that opens and is empty.
    const Case cases[] = {
        {"no key file", [] {}},
        {"a damaged key file", [this] { dir_.write(".mcp-key", std::string(31, 'k')); }},
        {"a key file that cannot be read", [this] { std::filesystem::create_directories(key_file()); }},
        {"no keyring either", [this] { ring_.fail_open("no session bus"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, which may be a file or a folder.
        std::filesystem::remove_all(key_file());
        c.arrange();
        // Taken after the case is arranged and before the search, so the checks below compare
        // against the damaged or missing state itself.
        const bool file_before = std::filesystem::exists(key_file());
        const std::string bytes_before =
            std::filesystem::is_regular_file(key_file()) ? test::read_file(key_file()) : std::string();
        MasterKeyFinding found = find_master_key(dir_.path(), ring_, 3);
        EXPECT_EQ(found.key, std::nullopt);
        EXPECT_TRUE(found.lost);
        // Nothing was made or written in the lost key's place.
        EXPECT_EQ(std::filesystem::exists(key_file()), file_before);
        if (std::filesystem::is_regular_file(key_file())) {
            EXPECT_EQ(test::read_file(key_file()), bytes_before);
        }
        EXPECT_EQ(ring_.writes(), 0);
        EXPECT_EQ(stored(), std::nullopt);
    }
    // A count that could not be taken (negative) counts as some.
    std::filesystem::remove_all(key_file());
    // Guessing that values exist costs a key that is not made yet; guessing that none exist could
    // replace a key still needed.
    EXPECT_TRUE(find_master_key(dir_.path(), ring_, -1).lost);
    // Without sealed values the first start makes its key as ever.
    MasterKeyFinding first = find_master_key(dir_.path(), ring_, 0);
    // The keyring still cannot be opened here, so the new key rests on the key file alone.
    ASSERT_TRUE(first.key);
    EXPECT_FALSE(first.lost);
}

TEST_F(MasterKey, AFoundKeyIsUsedWhateverIsSealed) {
    dir_.write(".mcp-key", std::string(32, 'q'));
    // Thirty-two bytes of q are exactly a key, so the file is taken as it is. Sealed values matter
    // just when no key is found.
    EXPECT_EQ(find_master_key(dir_.path(), ring_, 7).key, key_of('q'));
    env_.set("JWT_SECRET", "jwt");
    // With the keyring shut, the variable is compared with the key file written above, and the
    // variable wins.
    ring_.fail_open("no bus");
    EXPECT_EQ(find_master_key(dir_.path(), ring_, 7).key, key_from_secret("jwt"));
}

TEST_F(MasterKey, TheReplacementIsMadeWhenASecretIsFirstSealedAgain) {
    // Points at the fixture's keyring without owning it. An ordinary shared pointer would try to
    // delete a member of the fixture when it goes away.
    std::shared_ptr<platform::Keyring> ring(std::shared_ptr<void>(), &ring_);
    CredentialEncryptor cell;
    // Two sealed values and no key anywhere: the key is lost, so no cipher is returned and the
    // cell stays without a key.
    EXPECT_EQ(select_credential_key(dir_.path(), ring, 2, cell), nullptr);
    EXPECT_FALSE(cell.initialized());
    // Opening makes no key.
    EXPECT_EQ(cell.decrypt("enc:AAAA").error(), kEncryptorNotInitialized);
    EXPECT_EQ(cell.decrypt("plain"), "plain");
    EXPECT_FALSE(std::filesystem::exists(key_file()));
    EXPECT_EQ(ring_.writes(), 0);

    // A bare encryptor refuses this call. After select_credential_key has found the key lost, the
    // first encrypt makes the new key, stores it in the file and the keyring, and then seals with
    // it.
    auto sealed = cell.encrypt("sk-entered-again");
    ASSERT_TRUE(sealed) << sealed.error();
    ASSERT_TRUE(cell.initialized());
    const CredentialKey made = cell.cipher()->key();
    EXPECT_EQ(test::read_file(key_file()), key_bytes(made));
    EXPECT_EQ(stored(), core::encode_hex(key_bytes(made)));
    EXPECT_EQ(cell.decrypt(*sealed), "sk-entered-again");
    ASSERT_TRUE(cell.encrypt("second"));
    // The second secret uses the key now in force, so the keyring has been written once in all.
    EXPECT_EQ(ring_.writes(), 1);

    // The next start finds it, sealed values or not.
    EXPECT_EQ(find_master_key(dir_.path(), ring_, 2).key, made);
}

TEST_F(MasterKey, TheReplacementNeverTakesTheKeyFilesPlace) {
    std::shared_ptr<platform::Keyring> ring(std::shared_ptr<void>(), &ring_);
    ring_.fail_open("no session bus");
    std::filesystem::create_directories(key_file());
    CredentialEncryptor cell;
    EXPECT_EQ(select_credential_key(dir_.path(), ring, 1, cell), nullptr);
    // A key that cannot be stored is not used, since a secret sealed with it could not be opened
    // after the next start.
    auto refused = cell.encrypt("sk-1");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("cannot be kept"), std::string::npos) << refused.error();
    EXPECT_EQ(cell.seal("sk-1").error().kind, SealError::Kind::NoKey);
    // The folder in the way is left alone, not removed to make room.
    EXPECT_TRUE(std::filesystem::is_directory(key_file()));
    EXPECT_FALSE(cell.initialized());

    // Once the way is clear, the next write makes it.
    std::filesystem::remove(key_file());
    // The refusal above was not final. The keyring is still shut, so the file is what keeps this
    // key.
    ASSERT_TRUE(cell.encrypt("sk-1"));
    EXPECT_EQ(test::read_file(key_file()), key_bytes(cell.cipher()->key()));
    // A key set later does not replace the one in force.
    EXPECT_FALSE(cell.init(key_of(9)));
}

// A keyring that answers nothing until the test lets it, as one showing a
// prompt nobody answers yet.
class GatedKeyring final : public platform::Keyring {
public:
    // Counts the request and blocks until the gate opens, then passes the call on to the in-memory
    // keyring.
    std::expected<std::unique_ptr<platform::KeyringEntry>, platform::Error> entry(std::string_view service,
                                                                                  std::string_view account) override {
        wait();
        return memory->entry(service, account);
    }
    std::expected<std::vector<platform::KeyringItem>, platform::Error> find_label(std::string_view label) override {
        wait();
        return memory->find_label(label);
    }
    // Opens the gate for good: calls waiting now go on, and later ones do not block.
    void let_through() {
        std::lock_guard lk(mu_);
        open_ = true;
        cv_.notify_all();
    }
    // Counts calls as they arrive, before they block, so a test can see that the keyring was asked
    // while it is still silent.
    int asked() const { return asked_.load(); }

    // Reached directly it is not gated, so a test can fill it or look into it while the gate is
    // closed.
    std::shared_ptr<platform::MemoryKeyring> memory = std::make_shared<platform::MemoryKeyring>();

private:
    void wait() {
        ++asked_;
        std::unique_lock lk(mu_);
        // The condition is tested before sleeping, so a call that comes after let_through() passes
        // at once, and a spurious wake-up goes back to waiting.
        cv_.wait(lk, [&] { return open_; });
    }
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
    std::atomic<int> asked_{0};
};

// select_credential_key on a thread of its own; `done` once it returned.
std::thread select_in_background(const std::filesystem::path& dir, std::shared_ptr<platform::Keyring> ring,
                                 std::int64_t sealed, CredentialEncryptor& cell, std::chrono::milliseconds wait,
                                 std::atomic<bool>& done) {
    // The folder, keyring, count and wait are copied into the thread, while `cell` and `done` are
    // used by reference. The caller has to keep both alive and join the thread before they go.
    return std::thread([=, &cell, &done] {
        (void)select_credential_key(dir, ring, sealed, cell, wait);
        done = true;
    });
}

TEST_F(MasterKey, TheKeyFileServesAtOnceAndTheKeyringGetsItWhenItAnswers) {
    dir_.write(".mcp-key", key_bytes(key_of(5)));
    auto ring = std::make_shared<GatedKeyring>();
    CredentialEncryptor cell;
    std::atomic<bool> done{false};
    // The start may wait an hour for the keyring, far longer than the test, so a quick return
    // shows that a usable key file does not wait for it.
    std::thread start = select_in_background(dir_.path(), ring, 3, cell, std::chrono::hours(1), done);
    // The start is over while the keyring still has not answered.
    EXPECT_TRUE(test::eventually([&] { return done.load(); }));
    EXPECT_TRUE(cell.initialized());
    ASSERT_TRUE(cell.cipher());
    EXPECT_EQ(cell.cipher()->key(), key_of(5));
    // Opened before the join, so that a thread still held at the gate could finish and the join
    // would not hang.
    ring->let_through();
    start.join();
    // select_credential_key returned long before the gate opened, so the copy into the keyring
    // happens on its own afterwards and has to be waited for.
    EXPECT_TRUE(test::eventually([&] {
        return ring->memory->stored(kKeyringService, kKeyringAccount) == core::encode_hex(key_bytes(key_of(5)));
    }));
    EXPECT_EQ(test::read_file(key_file()), key_bytes(key_of(5)));
}

TEST_F(MasterKey, WithoutAKeyFileTheStartWaitsForTheKeyringOnlySoLongAndTakesItsLaterAnswer) {
    auto ring = std::make_shared<GatedKeyring>();
    ring->memory->put(kKeyringService, kKeyringAccount, core::encode_hex(key_bytes(key_of(7))));
    CredentialEncryptor cell;
    std::atomic<bool> done{false};
    // There is no key file, so this start does depend on the keyring, but gives up waiting after
    // 50 ms.
    std::thread start = select_in_background(dir_.path(), ring, 2, cell, std::chrono::milliseconds(50), done);
    EXPECT_TRUE(test::eventually([&] { return done.load(); }));
    EXPECT_GE(ring->asked(), 1);
    // No key meanwhile, and none made: the sealed values may be the keyring's.
    EXPECT_FALSE(cell.initialized());
    EXPECT_FALSE(std::filesystem::exists(key_file()));
    ring->let_through();
    start.join();
    // The late answer reaches the cell after select_credential_key has returned, so the cell can
    // gain its key at any moment after the start.
    EXPECT_TRUE(test::eventually([&] { return cell.initialized(); }));
    ASSERT_TRUE(cell.cipher());
    EXPECT_EQ(cell.cipher()->key(), key_of(7));
    // A key taken from the keyring is not copied into a file.
    EXPECT_FALSE(std::filesystem::exists(key_file()));
}

}  // namespace
}  // namespace orvo::auth
