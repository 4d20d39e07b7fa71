/*
 * Signs, issues and checks the access tokens of signed-in users. generate_tokens reads the user's
 * token generation, has encode_access_token sign it in, and stores the hash of a new refresh
 * token. Checking runs the other way: validate_token works from the text and the secret alone, and
 * validate_user_token then compares the generation with the stored one. Changing the stored
 * generation therefore voids tokens issued earlier, which validate_token by itself does not
 * notice.
 */
#include "auth/tokens.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/random.h"
#include "core/time.h"
#include "db/profile_queries.h"
#include "db/user_account_queries.h"
#include "db/store.h"

namespace orvo::auth {
namespace {

const core::Logger& auth_log() {
    static const core::Logger log("orvo_auth::token");
    return log;
}

// The view borrows the digest's bytes, so the digest must outlive it; a temporary lasts just to
// the end of the full expression, which is enough in signature().
std::string_view digest_view(const core::Sha256Digest& d) {
    return std::string_view(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string signature(std::string_view signing_input, std::string_view secret) {
    return core::encode_base64url_nopad(digest_view(core::hmac_sha256(secret, signing_input)));
}

// A JSON number as whole seconds: truncated toward zero, saturating, NaN 0.
std::int64_t seconds_of(const nlohmann::json& v) {
    if (v.is_number_integer()) {
        // Unsigned values are handled apart because one above the int64 maximum would turn
        // negative in a plain conversion; it is capped instead.
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(u);
        }
        return v.get<std::int64_t>();
    }
    if (!v.is_number_float()) return 0;
    double d = v.get<double>();
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63 as a double, one more than int64 can hold, so >= is needed:
    // casting 2^63 itself would be undefined. In range, 12.9 gives 12 and -12.9 gives -12.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

// A missing claim and one that is not a string both come back empty, so callers need a single
// test.
std::string text_claim(const nlohmann::json& payload, const char* name) {
    auto it = payload.find(name);
    if (it == payload.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::optional<nlohmann::json> decode_json_segment(std::string_view segment) {
    auto bytes = core::decode_base64url_nopad(segment);
    if (!bytes) return std::nullopt;
    // Parsing with exceptions off marks bad JSON as discarded, so malformed input ends as an empty
    // optional rather than a throw.
    auto j = nlohmann::json::parse(*bytes, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

}  // namespace

Result<std::string> encode_access_token(std::string_view user_id, std::string_view email, std::int64_t iat,
                                        std::int64_t exp, std::string_view secret, std::int64_t generation) {
    if (!config::is_usable_access_secret(secret)) {
        return std::unexpected(CoreError::internal("failed to sign token: the access secret is blank or a placeholder"));
    }
    // nlohmann's object keeps its members in name order: email, exp, gen,
    // iat, userId, as the payload is written.
    nlohmann::json payload = {
        {"email", std::string(email)}, {"exp", exp}, {"iat", iat}, {"userId", std::string(user_id)}};
    // Left out at 0 because validate_token reads a missing "gen" as 0, so both forms compare
    // equal.
    if (generation != 0) payload["gen"] = generation;
    std::string body;
    try {
        // Compact output; the replace handler puts U+FFFD in place of invalid UTF-8, which dump
        // would otherwise answer with an exception.
        body = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception& e) {
        return std::unexpected(CoreError::internal(std::string("failed to sign token: ") + e.what()));
    }
    std::string signing_input = std::string(kAccessTokenHeader) + "." + core::encode_base64url_nopad(body);
    return signing_input + "." + signature(signing_input, secret);
}

Result<TokenPair> generate_tokens(const config::AuthConfig& auth, const db::Store& store, std::string_view user_id,
                                  std::string_view email) {
    // Read before signing: if the generation changes after this point, the token carries the old
    // one and validate_user_token refuses it.
    auto generation = db::get_token_generation(store, user_id);
    if (!generation) return std::unexpected(generation.error());
    const std::int64_t now = core::now_unix();
    auto token = encode_access_token(user_id, email, now, now + auth.AccessExpire, auth.AccessSecret,
                                     generation->value_or(0));
    if (!token) return std::unexpected(token.error());
    TokenPair pair;
    pair.token = std::move(*token);
    pair.refresh_token = random_hex_token();
    pair.expires_at = now + auth.AccessExpire;
    // The database gets just the hash, so the refresh token itself can be had only from the
    // returned pair. A presented token has to be hashed with sha256_hex again to find its row.
    if (auto r = db::insert_refresh_token(store, random_hex_id(), user_id, sha256_hex(pair.refresh_token),
                                      now + auth.RefreshTokenExpire);
        !r) {
        return std::unexpected(r.error());
    }
    return pair;
}

Result<TokenClaims> validate_token(std::string_view token, std::string_view secret) {
    // One error serves every refusal below, so the caller cannot tell which check failed.
    const auto invalid = std::unexpected(CoreError::invalid_token());
    if (!config::is_usable_access_secret(secret)) {
        auth_log().error("refusing access tokens: the access secret is blank or a placeholder");
        return invalid;
    }
    std::size_t first = token.find('.');
    if (first == std::string_view::npos) return invalid;
    std::size_t second = token.find('.', first + 1);
    // Exactly two dots are required: "a.b" and "a.b.c.d" both stop here. Empty segments get past
    // this and fail when decoded or compared.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return invalid;
    std::string_view header_seg = token.substr(0, first);
    std::string_view payload_seg = token.substr(first + 1, second - first - 1);
    std::string_view sig_seg = token.substr(second + 1);

    auto header = decode_json_segment(header_seg);
    if (!header || !header->is_object()) return invalid;
    auto alg = header->find("alg");
    // The algorithm is pinned before the signature is looked at, so the token cannot choose
    // another one, such as "none". The comparison is case-sensitive.
    if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "HS256") return invalid;

    auto sig = core::decode_base64url_nopad(sig_seg);
    if (!sig) return invalid;
    // The signature covers the header and payload as received, dot included. Decoding and writing
    // the JSON again could change its bytes and break the match.
    std::string_view signing_input = token.substr(0, second);
    auto expected = core::hmac_sha256(secret, signing_input);
    // Compared in constant time, so the duration does not tell how many leading bytes were right.
    if (!core::constant_time_equal(*sig, digest_view(expected))) return invalid;

    auto payload = decode_json_segment(payload_seg);
    if (!payload || !payload->is_object()) return invalid;
    auto exp = payload->find("exp");
    if (exp == payload->end() || !exp->is_number()) return invalid;
    const std::int64_t now = core::now_unix();
    const double exp_value = exp->get<double>();
    // With now = 1000 the limit is 940: an "exp" of 940 still passes and 939 is refused. The
    // comparison is done in doubles, so a fractional or huge "exp" needs no conversion first.
    if (std::isnan(exp_value) || exp_value < static_cast<double>(now - kExpiryLeewaySecs)) return invalid;
    if (auto aud = payload->find("aud"); aud != payload->end() && !aud->is_null()) return invalid;

    TokenClaims claims;
    claims.user_id = text_claim(*payload, "sub");
    // encode_access_token writes "userId" alone; "sub" wins when a token has both. A "sub" that is
    // empty or not a string also falls through to here.
    if (claims.user_id.empty()) claims.user_id = text_claim(*payload, "userId");
    if (claims.user_id.empty()) return invalid;
    claims.email = text_claim(*payload, "email");
    claims.name = text_claim(*payload, "name");
    claims.iss = text_claim(*payload, "iss");
    claims.exp = seconds_of(*exp);
    if (auto iat = payload->find("iat"); iat != payload->end()) claims.iat = seconds_of(*iat);
    if (auto gen = payload->find("gen"); gen != payload->end()) {
        // seconds_of would turn a string into 0, which matches a user whose generation is 0, so
        // anything but an integer is refused first.
        if (!gen->is_number_integer()) return invalid;
        claims.generation = seconds_of(*gen);
    }
    return claims;
}

Result<TokenClaims> validate_user_token(const db::Store& store, std::string_view token, std::string_view secret) {
    auto claims = validate_token(token, secret);
    // The database is asked only about tokens whose signature and expiry have already passed.
    if (!claims) return claims;
    auto current = db::get_token_generation(store, claims->user_id);
    if (!current) return std::unexpected(current.error());
    // Inequality, not less-than: a generation above the stored one is refused too, as is a
    // non-zero one for a user without a row.
    if (claims->generation != current->value_or(0)) return std::unexpected(CoreError::invalid_token());
    return claims;
}

std::string random_hex_token() { return core::encode_hex(core::random_bytes(32)); }

std::string random_hex_id() { return core::encode_hex(core::random_bytes(16)); }

std::string sha256_hex(std::string_view text) { return core::sha256_hex(text); }

std::string debug_string(const TokenPair& pair) {
    return "TokenPair { token: <redacted>, refresh_token: <redacted>, expires_at: " + std::to_string(pair.expires_at) +
           " }";
}

}  // namespace orvo::auth
