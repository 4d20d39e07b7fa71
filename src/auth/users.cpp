/*
 * Registers local accounts and makes and checks their bcrypt hashes. create_user looks for the
 * address, hashes the password with no transaction open, writes the account and its preferences in
 * one transaction, and ends in generate_tokens. hash_password and verify_password both go through
 * the local bcrypt helper, which wipes its working copies; verify_password takes the stored text
 * apart itself so that a malformed one is told apart from a wrong password. The length rule is a
 * separate function that hashing does not call.
 */
#include "auth/users.h"

#include <cerrno>
#include <crypt.h>
#include <cstring>
#include <memory>
#include <openssl/crypto.h>
#include <vector>

#include "core/hash.h"
#include "core/random.h"
#include "db/store.h"

namespace orvo::auth {
namespace {

// A character's position is its 6-bit value: '.' is 0, 'A' is 2, '0' is 54. Standard base64 orders
// them differently, so its decoders give other bytes.
constexpr std::string_view kBcryptAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// bcrypt's own base64: `text` to `bytes` bytes; none when a character is
// outside the alphabet.
std::optional<std::string> bcrypt64_decode(std::string_view text, std::size_t bytes) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        std::size_t v = kBcryptAlphabet.find(c);
        if (v == std::string_view::npos) return std::nullopt;
        // Older bits fall off the top of the 32-bit accumulator, which does no harm: at most 13
        // low bits are still wanted at this point.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (out.size() < bytes) out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Leftover bits are dropped: 22 characters carry 132 bits for a 16-byte salt (128), 31 carry
    // 186 for a 23-byte hash (184). Text too short for `bytes` fails here.
    if (out.size() != bytes) return std::nullopt;
    return out;
}

// Runs bcrypt on a "$2b$NN$<22 salt chars>" setting.
std::expected<std::string, std::string> bcrypt(std::string_view password, const std::string& setting) {
    // crypt reads the password up to its zero byte.
    std::string pw(password.substr(0, std::min(password.find('\0'), password.size())));
    // crypt_data takes tens of kilobytes, so it lives on the heap; a separate one per call also
    // keeps concurrent hashing apart.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    char* out = crypt_rn(pw.c_str(), setting.c_str(), data.get(), static_cast<int>(sizeof(crypt_data)));
    // Wiped before the result is examined, so the success and failure paths both leave no copy of
    // the password here. OPENSSL_cleanse is not optimised away as a plain memset could be.
    OPENSSL_cleanse(pw.data(), pw.size());
    // crypt functions report failure by null or by a text starting with '*', which no real hash
    // does.
    if (out == nullptr || out[0] == '*') {
        OPENSSL_cleanse(data.get(), sizeof(crypt_data));
        return std::unexpected(std::string(std::strerror(errno ? errno : EINVAL)));
    }
    // `out` points into `data`, so the hash must be copied before that is wiped.
    std::string hash(out);
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return hash;
}

// SQLite's extended result code SQLITE_CONSTRAINT_UNIQUE.
constexpr int kSqliteConstraintUnique = 2067;

}  // namespace

bool is_unique_email_violation(const db::DbError& err) {
    // The code alone covers every UNIQUE constraint; SQLite's message names the column, which
    // singles out the address.
    return err.code == kSqliteConstraintUnique && err.message.find("users.email") != std::string::npos;
}

Result<void> check_password_rule(std::string_view password) {
    // Sizes are bytes, not characters: four two-byte characters already make 8, and 25 three-byte
    // ones (75) are too long.
    if (password.size() < 8 || password.size() > 72 || password.find('\0') != std::string_view::npos)
        return std::unexpected(CoreError::validation("password must be 8 to 72 bytes without NUL"));
    return {};
}

Result<std::string> hash_password(std::string_view password) {
    std::string salt = core::random_bytes(16);
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // Gives a 29-character setting: "$2b$12$" and the 16 salt bytes as 22 characters. bcrypt
    // appends 31 hash characters to make 60.
    if (crypt_gensalt_rn("$2b$", kBcryptCost, salt.data(), static_cast<int>(salt.size()), setting,
                         static_cast<int>(sizeof setting)) == nullptr) {
        return std::unexpected(CoreError::internal(std::string("failed to hash password: ") + std::strerror(errno)));
    }
    auto hash = bcrypt(password, setting);
    if (!hash) return std::unexpected(CoreError::internal("failed to hash password: " + hash.error()));
    return std::move(*hash);
}

std::expected<bool, std::string> verify_password(std::string_view password, std::string_view stored_hash) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= stored_hash.size()) {
        std::size_t end = stored_hash.find('$', start);
        if (end == std::string_view::npos) end = stored_hash.size();
        // Empty pieces are skipped, so the leading '$' adds none and "$2b$12$..." yields three. An
        // empty stored text yields none and fails the count below.
        if (end > start) pieces.push_back(stored_hash.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() != 3) return std::unexpected(std::string("invalid hash: expected three parts"));
    std::string_view version = pieces[0];
    if (version != "2a" && version != "2b" && version != "2x" && version != "2y") {
        return std::unexpected("invalid hash: unsupported version " + std::string(version));
    }
    std::string_view cost_text = pieces[1];
    // One or two digits and nothing else, so std::stoi below can neither throw nor overflow.
    if (cost_text.empty() || cost_text.size() > 2 || cost_text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::unexpected("invalid hash: bad cost " + std::string(cost_text));
    }
    int cost = std::stoi(std::string(cost_text));
    if (cost < 4 || cost > 31) return std::unexpected("invalid hash: cost out of range " + std::string(cost_text));
    std::string_view rest = pieces[2];
    // 22 salt characters and 31 hash characters.
    if (rest.size() != 53) return std::unexpected(std::string("invalid hash: wrong length"));
    std::string_view salt = rest.substr(0, 22);
    auto stored = bcrypt64_decode(rest.substr(22), 23);
    // The salt's decoded bytes are not used; decoding it just proves that its characters are in
    // the alphabet.
    if (!bcrypt64_decode(salt, 16) || !stored) return std::unexpected(std::string("invalid hash: bad base64"));

    // Every version is hashed as 2b with the stored cost and salt.
    char cost_buf[3] = {static_cast<char>('0' + cost / 10), static_cast<char>('0' + cost % 10), '\0'};
    // The cost is written with two digits, so a stored "4" becomes "04", as the setting format
    // requires.
    std::string setting = std::string("$2b$") + cost_buf + "$" + std::string(salt);
    auto fresh = bcrypt(password, setting);
    if (!fresh || fresh->size() != 60) return std::unexpected("hashing failed: " + (fresh ? std::string() : fresh.error()));
    // The hash part starts after "$2b$" (4), the cost and its '$' (3) and the salt (22): offset
    // 29.
    auto computed = bcrypt64_decode(std::string_view(*fresh).substr(29), 23);
    if (!computed) return std::unexpected(std::string("hashing failed"));
    // Decoded bytes are compared, so the two unused bits of the last character cannot cause a
    // mismatch; constant time hides where they differ.
    return core::constant_time_equal(*computed, *stored);
}

Result<TokenPair> create_user(const config::AuthConfig& auth, const db::Store& store, std::string_view email,
                              std::string_view password, std::string_view name) {
    {
        // The block lets go of this connection before the slow hashing. The check spares that work
        // for a taken address but decides nothing: the insert below does.
        auto conn = db::get_conn(store);
        if (!conn) return std::unexpected(conn.error());
        auto count = (*conn)->query_one("SELECT COUNT(*) FROM users WHERE LOWER(email) = LOWER(?1)", {email},
                                        [](const db::Row& r) { return r.get_i64(0); });
        if (!count) return std::unexpected(db::db_error(count.error()));
        if (*count > 0) return std::unexpected(CoreError::email_exists());
    }
    auto hash = hash_password(password);
    if (!hash) return std::unexpected(hash.error());
    const std::string id = random_hex_id();
    {
        // The account and its preferences exist together or not at all.
        auto conn = db::get_conn(store);
        if (!conn) return std::unexpected(conn.error());
        // Takes SQLite's write lock at once, instead of having to upgrade at the first insert.
        auto tx = db::Transaction::begin_immediate(**conn);
        if (!tx) return std::unexpected(db::db_error(tx.error()));
        auto ins = (*conn)->execute(
            "INSERT INTO users (id, email, password_hash, name, created_at, updated_at)\n"
            "             VALUES (?1, ?2, ?3, ?4, strftime('%s','now'), strftime('%s','now'))",
            {id, email, *hash, name});
        if (!ins) {
            // Another registration of the same address got in between the
            // check and this insert.
            if (is_unique_email_violation(ins.error())) return std::unexpected(CoreError::email_exists());
            return std::unexpected(db::db_error(ins.error()));
        }
        auto prefs = (*conn)->execute("INSERT OR IGNORE INTO user_preferences (user_id) VALUES (?1)", {id});
        if (!prefs) return std::unexpected(db::db_error(prefs.error()));
        // Any return above leaves the transaction uncommitted.
        if (auto c = tx->commit(); !c) return std::unexpected(db::db_error(c.error()));
    }
    // Comes after the commit because generate_tokens works through the store, not this
    // transaction. If it fails, the error is passed on and the account remains.
    return generate_tokens(auth, store, id, email);
}

}  // namespace orvo::auth
