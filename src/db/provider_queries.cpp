/*
 * Stores provider credentials and the model catalogue in SQLite, with secrets encrypted on the way
 * in and decrypted on the way out. A credential write first seals the key and the secret metadata
 * strings, then runs one statement, so a failed encryption leaves the row untouched. A credential
 * read maps the row by column name and opens its secrets in place; a value that will not open sets
 * a flag on the record. Catalogue rows hold no sealed values and are mapped directly. No state is
 * kept between calls apart from constant SQL text.
 */
#include "db/provider_queries.h"

#include <nlohmann/json.hpp>

#include "db/query_calls.h"
#include "secrets/secret_members.h"

namespace orvo::db {

namespace {

// Copies the columns as stored: the key and the metadata are still sealed and both unreadable
// flags are false until open_secrets has run. Columns are found by name, so the same mapper fits
// SELECT * and RETURNING *.
DbResult<AuthProfile> sealed_auth_profile_from_row(const Row& row) {
    RowReader r(row);
    AuthProfile p{
        .id = r.string("id"),
        .name = r.string("name"),
        .provider = r.string("provider"),
        .api_key = r.string("api_key"),
        .model = r.opt_string("model"),
        .base_url = r.opt_string("base_url"),
        .priority = r.opt_i64("priority"),
        .is_active = r.opt_i64("is_active"),
        .cooldown_until = r.opt_i64("cooldown_until"),
        .last_used_at = r.opt_i64("last_used_at"),
        .usage_count = r.opt_i64("usage_count"),
        .error_count = r.opt_i64("error_count"),
        .metadata = r.opt_string("metadata"),
        .created_at = r.i64("created_at"),
        .updated_at = r.i64("updated_at"),
        .auth_type = r.opt_string("auth_type"),
    };
    return r.finish(std::move(p));
}

// The empty text stays empty: there is nothing to hide, and a profile
// without a key stays usable when the master key is lost.
types::Result<std::string> seal(const CredentialEncryptor& enc, std::string_view plain) {
    if (plain.empty()) return std::string();
    auto s = enc.encrypt(plain);
    // The encryptor's error becomes a database error here, so callers can pass it on unchanged.
    if (!s) return std::unexpected(types::CoreError::database(std::move(s.error())));
    return std::move(*s);
}

// Looks at the prefix alone and decrypts nothing, so it also holds for a value whose master key is
// lost.
bool is_sealed(std::string_view v) { return v.starts_with(secrets::kEncryptedPrefix); }

// Names whose sealed values are opened: today's rule, and the wider one of
// earlier versions (any name with "token", "secret" or "key" in it), whose
// sealed members must stay readable.
bool was_ever_secret_name(std::string_view name) {
    // Used for opening only. Sealing follows today's rule, so a member that matches just the older
    // one is opened on read and goes back as plain text when that metadata is written again.
    return secrets::is_secret_member_name(name) || secrets::is_secret_name(name);
}

// The metadata text with its secret strings sealed, at any depth
// (secrets::for_each_secret_string); the members keep their order. A value
// already in the sealed form is kept as it is: it was read back without
// being opened (its master key is lost). Any text that is not a JSON object
// holds no members and is kept.
types::Result<std::string> seal_metadata(const CredentialEncryptor& enc, std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // either, so the next test covers both cases. The ordered type is what keeps the members in
    // their order.
    auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!parsed.is_object()) return std::string(text);
    bool changed = false;
    // The visitor cannot return an error, so the first one is parked here; later strings are then
    // skipped and the half-sealed document is dropped.
    std::optional<types::CoreError> failed;
    secrets::for_each_secret_string(parsed, secrets::is_secret_member_name, [&](std::string& value) {
        if (failed || value.empty() || is_sealed(value)) return;
        auto sealed = seal(enc, value);
        if (!sealed) {
            failed = std::move(sealed.error());
            return;
        }
        value = std::move(*sealed);
        changed = true;
    });
    if (failed) return std::unexpected(std::move(*failed));
    // Text in which nothing was sealed is returned byte for byte, without a re-dump that would
    // alter its spacing: { "a": 1 } would become {"a":1}.
    return changed ? parsed.dump() : std::string(text);
}

// Absent metadata stays absent and is bound as NULL, while an empty text stays an empty text,
// since it does not parse as an object.
types::Result<std::optional<std::string>> sealed_metadata(const CredentialEncryptor& enc,
                                                          std::optional<std::string_view> text) {
    if (!text) return std::optional<std::string>();
    auto sealed = seal_metadata(enc, *text);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    return std::optional<std::string>(std::move(*sealed));
}

// Opens the key and the sealed metadata strings; what cannot be opened marks
// the record instead of failing the read.
void open_secrets(const CredentialEncryptor& enc, AuthProfile& p) {
    // The key is passed on without a prefix test, so reading back empty keys and old plain rows
    // relies on decrypt returning such text as it is.
    if (auto plain = enc.decrypt(p.api_key)) {
        p.api_key = std::move(*plain);
    } else {
        // Sealed text must not pass for a usable key. The flag tells this case from a profile
        // without a key, and a caller that writes the record back has to set keep_api_key, or the
        // empty text replaces the stored key.
        p.api_key.clear();
        p.api_key_unreadable = true;
    }
    // A cheap text search that saves parsing when nothing is sealed. A chance hit elsewhere in the
    // text does no harm, as each string is tested again below.
    if (!p.metadata || p.metadata->find(secrets::kEncryptedPrefix) == std::string::npos) return;
    auto parsed = nlohmann::ordered_json::parse(*p.metadata, nullptr, false);
    if (!parsed.is_object()) return;
    bool changed = false;
    secrets::for_each_secret_string(parsed, was_ever_secret_name, [&](std::string& value) {
        if (!is_sealed(value)) return;
        if (auto plain = enc.decrypt(value)) {
            value = std::move(*plain);
            changed = true;
        } else {
            // The string keeps its sealed form and the walk goes on. If one of two sealed members
            // opens, the record carries one plain value, one "enc:" value and the flag;
            // seal_metadata later seals the first and skips the second.
            p.metadata_unreadable = true;
        }
    });
    if (changed) p.metadata = parsed.dump();
}

// The row mapper for every profile query here. It fails only when the columns cannot be read,
// never because a secret cannot be opened.
DbResult<AuthProfile> opened_profile(const Row& row, const CredentialEncryptor& enc) {
    auto p = sealed_auth_profile_from_row(row);
    if (p) open_secrets(enc, *p);
    return p;
}

// Starts with a space because it is appended to a WHERE clause. The type outranks the priority: an
// oauth profile of priority 1 comes before a token profile of priority 9. A NULL auth_type matches
// no WHEN and gets rank 2. SQLite sorts NULL lowest, so a missing priority comes last and a never
// used profile comes first among equals.
constexpr std::string_view k_selection_order =
    " ORDER BY CASE auth_type WHEN 'oauth' THEN 0 WHEN 'token' THEN 1 ELSE 2 END, "
    "priority DESC, last_used_at ASC, error_count ASC";

}  // namespace

types::Result<std::optional<AuthProfile>> get_auth_profile(const Store& store, std::string_view id,
                                                           const CredentialEncryptor& enc) {
    return query_opt_on(store, "SELECT * FROM auth_profiles WHERE id = ?1", {id},
                        [&](const Row& row) { return opened_profile(row, enc); });
}

types::Result<std::vector<AuthProfile>> list_auth_profiles(const Store& store, const CredentialEncryptor& enc) {
    return query_all_on(store, "SELECT * FROM auth_profiles ORDER BY provider, priority DESC", {},
                        [&](const Row& row) { return opened_profile(row, enc); });
}

types::Result<AuthProfile> create_auth_profile(const Store& store, const AuthProfileFields& f,
                                               const CredentialEncryptor& enc) {
    auto sealed = seal(enc, f.api_key);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    auto metadata = sealed_metadata(enc, f.metadata);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    // RETURNING sends the new row through the same mapper as a read, so the caller gets plain
    // secrets and the times set by the database. Columns not named here take their table defaults.
    return query_one_on(store,
                        "INSERT INTO auth_profiles (id, name, provider, api_key, model, base_url, priority, "
                        "is_active, auth_type, metadata, created_at, updated_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, unixepoch(), unixepoch()) RETURNING *",
                        {f.id, f.name, f.provider, *sealed, f.model, f.base_url, f.priority, 1, f.auth_type,
                         *metadata},
                        [&](const Row& row) { return opened_profile(row, enc); });
}

// The row count is dropped by execute_on, so an unknown id is a success that changes nothing; the
// same holds for the updates below.
types::Result<void> delete_auth_profile(const Store& store, std::string_view id) {
    return execute_on(store, "DELETE FROM auth_profiles WHERE id = ?1", {id});
}

// The selection queries test for exactly 1, so any other value takes the profile out of them.
types::Result<void> set_auth_profile_active(const Store& store, std::string_view id, std::int64_t is_active) {
    return execute_on(store, "UPDATE auth_profiles SET is_active = ?2, updated_at = unixepoch() WHERE id = ?1",
                      {id, is_active});
}

types::Result<void> update_auth_profile(const Store& store, const AuthProfileFields& f,
                                        const CredentialEncryptor& enc) {
    std::optional<std::string> sealed;  // none: the stored key stays
    if (!f.keep_api_key) {
        auto s = seal(enc, f.api_key);
        if (!s) return std::unexpected(std::move(s.error()));
        sealed = std::move(*s);
    }
    auto metadata = sealed_metadata(enc, f.metadata);
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    // Parameters are numbered by their place in the list, so keep_api_key is ?9 although it
    // appears early in the text. When it is true, the CASE assigns the column its own old value
    // and the NULL bound to ?3 is not used.
    return execute_on(store,
                      "UPDATE auth_profiles SET name = ?2, api_key = CASE WHEN ?9 THEN api_key ELSE ?3 END, "
                      "model = ?4, base_url = ?5, priority = ?6, auth_type = ?7, metadata = ?8, "
                      "updated_at = unixepoch() WHERE id = ?1",
                      {f.id, f.name, sealed, f.model, f.base_url, f.priority, f.auth_type, *metadata,
                       f.keep_api_key});
}

// Replaces the whole text and merges nothing, so the caller passes the full metadata. Members that
// are still sealed from an earlier read pass through unchanged.
types::Result<void> update_auth_profile_metadata(const Store& store, std::string_view id, std::string_view metadata,
                                                 const CredentialEncryptor& enc) {
    auto sealed = seal_metadata(enc, metadata);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    return execute_on(store, "UPDATE auth_profiles SET metadata = ?2, updated_at = unixepoch() WHERE id = ?1",
                      {id, *sealed});
}

types::Result<void> fill_auth_profile_identity(const Store& store, std::string_view id, std::string_view email,
                                               std::optional<std::string_view> display_name,
                                               std::optional<std::string_view> owner_id) {
    // Works from the inside out: m1 adds the email, m2 the display name, the outer CASE the owner.
    // With NULL metadata, email "x", no name and owner "o1" the result is
    // {"email":"x","owner_id":"o1"}. The CASEs are needed because json_set with NULL would write a
    // JSON null. An email member holding JSON null counts as present, since json_type then gives
    // the text 'null'. Test and write share one statement, so a sign-in cannot slip in between,
    // and sealed members stay sealed without an encryptor.
    static constexpr std::string_view sql =
        "UPDATE auth_profiles SET updated_at = unixepoch(), metadata = ("
        "SELECT CASE WHEN ?4 IS NULL THEN m2 ELSE json_set(m2, '$.owner_id', ?4) END FROM ("
        "SELECT CASE WHEN ?3 IS NULL THEN m1 ELSE json_set(m1, '$.display_name', ?3) END AS m2 FROM ("
        "SELECT json_set(coalesce(metadata, '{}'), '$.email', ?2) AS m1))) "
        "WHERE id = ?1 AND (metadata IS NULL OR (json_valid(metadata) AND json_type(metadata) = 'object' "
        "AND json_type(metadata, '$.email') IS NULL))";
    return execute_on(store, sql,
                      {id, email, display_name ? Param(*display_name) : Param(nullptr),
                       owner_id ? Param(*owner_id) : Param(nullptr)});
}

types::Result<void> set_provider_api_key(const Store& store, std::string_view provider, std::string_view api_key,
                                         const CredentialEncryptor& enc) {
    // Sealed once, so all rows of the provider get the same sealed text, inactive profiles
    // included.
    auto sealed = seal(enc, api_key);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    return execute_on(store, "UPDATE auth_profiles SET api_key = ?2, updated_at = unixepoch() WHERE provider = ?1",
                      {provider, *sealed});
}

types::Result<std::vector<AuthProfile>> list_usable_auth_profiles(const Store& store, std::string_view provider,
                                                                  const CredentialEncryptor& enc) {
    // Built on the first call and then reused; the provider is bound, not spliced in. The cooldown
    // test is strict: a profile with cooldown_until 100 is still left out at second 100 and
    // returns at 101. A NULL is_active does not equal 1 and is left out.
    static const std::string sql =
        "SELECT * FROM auth_profiles WHERE provider = ?1 AND is_active = 1 "
        "AND (cooldown_until IS NULL OR cooldown_until < unixepoch())" +
        std::string(k_selection_order);
    return query_all_on(store, sql, {provider}, [&](const Row& row) { return opened_profile(row, enc); });
}

types::Result<std::vector<AuthProfile>> list_active_auth_profiles(const Store& store, std::string_view provider,
                                                                  const CredentialEncryptor& enc) {
    static const std::string sql =
        "SELECT * FROM auth_profiles WHERE provider = ?1 AND is_active = 1" + std::string(k_selection_order);
    return query_all_on(store, sql, {provider}, [&](const Row& row) { return opened_profile(row, enc); });
}

// ---- model catalogue ----

DbResult<ProviderModel> provider_model_from_row(const Row& row) {
    RowReader r(row);
    ProviderModel m{
        .id = r.string("id"),
        .provider = r.string("provider"),
        .model_id = r.string("model_id"),
        .display_name = r.string("display_name"),
        .is_active = r.opt_i64("is_active"),
        .is_default = r.opt_i64("is_default"),
        .context_window = r.opt_i64("context_window"),
        .input_price = r.opt_f64("input_price"),
        .output_price = r.opt_f64("output_price"),
        .capabilities = r.opt_string("capabilities"),
        .kind = r.opt_string("kind"),
        .preferred = r.opt_i64("preferred"),
        .seeded_version = r.opt_string("seeded_version"),
        .created_at = r.i64("created_at"),
        .updated_at = r.i64("updated_at"),
    };
    return r.finish(std::move(m));
}

types::Result<std::vector<ProviderModel>> list_provider_models(const Store& store, std::string_view provider) {
    return query_all_on(store, "SELECT * FROM provider_models WHERE provider = ?1 ORDER BY display_name", {provider},
                        provider_model_from_row);
}

types::Result<std::vector<ProviderModel>> list_all_provider_models(const Store& store) {
    return query_all_on(store, "SELECT * FROM provider_models ORDER BY provider, display_name", {},
                        provider_model_from_row);
}

// A model whose is_active is NULL is left out as well, though list_provider_models returns it.
types::Result<std::vector<ProviderModel>> list_active_provider_models(const Store& store,
                                                                      std::string_view provider) {
    return query_all_on(store,
                        "SELECT * FROM provider_models WHERE provider = ?1 AND is_active = 1 ORDER BY display_name",
                        {provider}, provider_model_from_row);
}

// The pair (provider, model_id) decides between insert and refresh, and SQLite needs a unique
// index on it for this ON CONFLICT. For a stored pair, the id and is_active passed in are ignored:
// a model switched off stays off even when is_active is true. An absent price or context window
// overwrites the stored one with NULL.
types::Result<void> upsert_provider_model(const Store& store, const ProviderModelUpsert& m) {
    return execute_on(store,
                      "INSERT INTO provider_models (id, provider, model_id, display_name, is_active, is_default, "
                      "context_window, input_price, output_price, capabilities, kind, preferred, seeded_version, "
                      "created_at, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, ?11, 0, ?5, ?6, ?7, ?8, ?9, 0, ?10, unixepoch(), unixepoch()) "
                      "ON CONFLICT(provider, model_id) DO UPDATE SET display_name = excluded.display_name, "
                      "context_window = excluded.context_window, input_price = excluded.input_price, "
                      "output_price = excluded.output_price, capabilities = excluded.capabilities, "
                      "kind = excluded.kind, seeded_version = excluded.seeded_version, updated_at = unixepoch()",
                      {m.id, m.provider, m.model_id, m.display_name, m.context_window, m.input_price,
                       m.output_price, m.capabilities, m.kind, m.seeded_version, m.is_active});
}

types::Result<void> set_provider_model_active(const Store& store, std::string_view id, std::int64_t is_active) {
    return execute_on(store, "UPDATE provider_models SET is_active = ?2, updated_at = unixepoch() WHERE id = ?1",
                      {id, is_active});
}

// Touches this row alone, so several models of one provider can be preferred at once.
types::Result<void> set_provider_model_preferred(const Store& store, std::string_view id, std::int64_t preferred) {
    return execute_on(store, "UPDATE provider_models SET preferred = ?2, updated_at = unixepoch() WHERE id = ?1",
                      {id, preferred});
}

}  // namespace orvo::db
