#pragma once
// Secrets inside a stored JSON document (a provider's metadata): which
// member names hold one, and the strings that are one, at any depth.
//
// A member name holds a secret when one of its words (split at every
// character that is not a letter or digit and where a lower-case letter or
// digit meets an upper-case one, compared in lower case)
//   - is "key", "keys", "apikey" or "apikeys";
//   - ends with "token", "secret", "secrets", "password", "passwd",
//     "credential" or "credentials" ("authtoken", "clientsecret");
//   - or begins with "secret", "password", "passwd" or "credential"
//     ("secretkey", "passwordhash").
// So "apiKey", "x-api-key", "refresh_token", "clientSecret", "password",
// "db_password" and "credentials" hold one; "keyboard", "monkey",
// "max_tokens" and "tokensUsed" do not.
//
// Under such a member, every string counts, in objects and arrays at any
// depth ("credentials": {"user": ..., "pass": ...}). Numbers, booleans and
// null are never secrets.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::secrets {

// What an answer shows in place of a secret.
inline constexpr std::string_view kMaskedSecret = "********";

bool is_secret_member_name(std::string_view name);

// Calls `visit` with every secret string of `doc` (see above), where
// `is_secret` decides which member names hold one. `doc` may be any JSON
// value; only members of objects have names.
void for_each_secret_string(nlohmann::ordered_json& doc, const std::function<bool(std::string_view)>& is_secret,
                            const std::function<void(std::string&)>& visit);

// The document as an answer shows it: every non-empty secret string is
// kMaskedSecret, and so is every string still in the sealed "enc:" form
// whatever its name.
void mask_secret_strings(nlohmann::ordered_json& doc);

// A change sent back with the masks of an answer: every secret string of
// `incoming` that is exactly kMaskedSecret takes the value at the same
// place of `stored`, or leaves `incoming` when `stored` has none there.
void restore_masked_secrets(nlohmann::ordered_json& incoming, const nlohmann::ordered_json& stored);

}  // namespace orvo::secrets
