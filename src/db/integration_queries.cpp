/*
 * Runs the SQL that keeps integrations, their credentials and OAuth flows, and numbered document
 * versions, and maps rows to the structs in the header. Single statements go through the *_on
 * helpers on the store, while work that reads before it writes or touches several rows runs in
 * in_transaction on one Connection. An OAuth flow is parked in the oauth_pending_* columns, looked
 * up by its state, and then promoted to the oauth_* columns together with its credential. Document
 * writes meet in create_version_on, which derives the next number from
 * work_documents.latest_version and moves that pointer, so it has to run inside a transaction.
 */
#include "db/integration_queries.h"

#include <array>
#include <memory>

#include "core/uuid.h"
#include "db/query_calls.h"

namespace orvo::db {

namespace {

// The column order is a contract with integration_from_row, which reads by position: id is 0 and
// artifact_id is 13. Add a new column at the end, or renumber the reader with it. The trailing
// space lets callers append a WHERE or ORDER BY clause directly. OAuth columns and
// tool_permissions are left out, so an McpIntegration does not carry them.
constexpr std::string_view k_integration_columns =
    "SELECT id, name, server_type, server_url, auth_type, is_enabled, connection_status, last_connected_at, "
    "last_error, metadata, created_at, updated_at, tool_count, artifact_id FROM mcp_integrations ";

// Reads by index, so it fits only statements built from k_integration_columns.
DbResult<McpIntegration> integration_from_row(const Row& row) {
    RowReader r(row);
    McpIntegration m{
        .id = r.string(0),
        .name = r.string(1),
        .server_type = r.string(2),
        .server_url = r.opt_string(3),
        .auth_type = r.string(4),
        .is_enabled = r.opt_i64(5),
        .connection_status = r.opt_string(6),
        .last_connected_at = r.opt_i64(7),
        .last_error = r.opt_string(8),
        .metadata = r.opt_string(9),
        .created_at = r.i64(10),
        .updated_at = r.i64(11),
        .tool_count = r.opt_i64(12),
        .artifact_id = r.opt_string(13),
    };
    return r.finish(std::move(m));
}

// The integration's credential of `c`'s type replaced by `c`, inside the
// caller's transaction.
types::Result<void> replace_credential_in(Connection& conn, std::string_view id, const NewMcpCredential& c) {
    // The delete comes before the insert so that one row of this type remains. Nothing of the old
    // row is carried over: if `c` has no refresh token, the earlier one is gone. Both statements
    // need the caller's transaction, or a failed insert would leave the integration without a
    // credential.
    auto d = conn.execute("DELETE FROM mcp_integration_credentials WHERE integration_id = ?1 AND credential_type = ?2",
                          {c.integration_id, c.credential_type});
    if (!d) return std::unexpected(db_error(d.error()));
    auto i = conn.execute(
        "INSERT INTO mcp_integration_credentials (id, integration_id, credential_type, credential_value, "
        "refresh_token, expires_at, scopes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        {id, c.integration_id, c.credential_type, c.credential_value, c.refresh_token, c.expires_at, c.scopes});
    if (!i) return std::unexpected(db_error(i.error()));
    return {};
}

}  // namespace

types::Result<std::optional<McpIntegration>> get_mcp_integration(const Store& store, std::string_view id) {
    // Built once, on the first call, and reused afterwards; the initialization of a function-local
    // static is thread-safe.
    static const std::string sql = std::string(k_integration_columns) + "WHERE id = ?1";
    return query_opt_on(store, sql, {id}, integration_from_row);
}

types::Result<std::vector<McpIntegration>> list_mcp_integrations(const Store& store) {
    static const std::string sql = std::string(k_integration_columns) + "ORDER BY name";
    return query_all_on(store, sql, {}, integration_from_row);
}

// Integrations whose artifact_id is NULL are not matched, because `=` is not true for NULL in SQL.
types::Result<std::vector<McpIntegration>> list_mcp_integrations_by_artifact(const Store& store,
                                                                             std::string_view artifact_id) {
    static const std::string sql = std::string(k_integration_columns) + "WHERE artifact_id = ?1 ORDER BY name";
    return query_all_on(store, sql, {artifact_id}, integration_from_row);
}

// Inserts the row, then reads it back through get_mcp_integration so that the caller also gets the
// columns the insert does not name. Among them are created_at and updated_at, which
// integration_from_row reads as required values, so the table itself has to fill them.
types::Result<McpIntegration> create_mcp_integration(const Store& store, const NewMcpIntegration& m) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto r = (*conn)->execute(
        "INSERT INTO mcp_integrations (id, name, server_type, server_url, auth_type, metadata, artifact_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        {m.id, m.name, m.server_type, m.server_url, m.auth_type, m.metadata, m.artifact_id});
    if (!r) return std::unexpected(db_error(r.error()));
    auto created = get_mcp_integration(store, m.id);
    if (!created) return std::unexpected(std::move(created.error()));
    // The insert succeeded but the row was not found by its id, for instance because it was
    // deleted in between. That is reported as a database error, since this function has no "none"
    // result.
    if (!*created) return std::unexpected(types::CoreError::database(std::string(k_created_integration_missing)));
    return std::move(**created);
}

// Runs one UPDATE for each field present in the patch: a patch with name and is_enabled runs two
// statements and leaves the other columns alone. Absence means "keep", so a patch cannot set
// server_url or metadata back to NULL.
types::Result<void> update_mcp_integration(const Store& store, std::string_view id, const McpIntegrationPatch& p) {
    // Returns before a transaction is opened, so an empty patch leaves updated_at as it was. A
    // field added to McpIntegrationPatch must be added to this test too, or a patch holding only
    // that field would be dropped without an error.
    if (!p.name && !p.server_url && !p.auth_type && !p.is_enabled && !p.metadata) return {};
    return in_transaction(store, [&](Connection& conn) -> types::Result<void> {
        // Binds the value as ?1 and the id as ?2, so statements passed in must number their
        // placeholders that way. The count of changed rows is not looked at: an id that matches
        // nothing is still a success.
        auto set = [&](std::string_view sql, const Param& value) -> types::Result<void> {
            auto r = conn.execute(sql, {value, id});
            if (!r) return std::unexpected(db_error(r.error()));
            return {};
        };
        // The first failing UPDATE returns its error from the callback, and the fields after it
        // are not tried.
        if (p.name)
            if (auto r = set("UPDATE mcp_integrations SET name = ?1, updated_at = unixepoch() WHERE id = ?2", *p.name);
                !r)
                return r;
        if (p.server_url)
            if (auto r = set("UPDATE mcp_integrations SET server_url = ?1, updated_at = unixepoch() WHERE id = ?2",
                             *p.server_url);
                !r)
                return r;
        if (p.auth_type)
            if (auto r = set("UPDATE mcp_integrations SET auth_type = ?1, updated_at = unixepoch() WHERE id = ?2",
                             *p.auth_type);
                !r)
                return r;
        // Tests whether the field is present, not its value, so a patch with is_enabled = false
        // does write false.
        if (p.is_enabled)
            if (auto r = set("UPDATE mcp_integrations SET is_enabled = ?1, updated_at = unixepoch() WHERE id = ?2",
                             *p.is_enabled);
                !r)
                return r;
        if (p.metadata)
            if (auto r = set("UPDATE mcp_integrations SET metadata = ?1, updated_at = unixepoch() WHERE id = ?2",
                             *p.metadata);
                !r)
                return r;
        return {};
    });
}

// server_type is not part of McpIntegrationPatch, so this is the way to change it after creation.
types::Result<void> set_mcp_server_type(const Store& store, std::string_view id, std::string_view server_type) {
    return execute_on(store, "UPDATE mcp_integrations SET server_type = ?1, updated_at = unixepoch() WHERE id = ?2",
                      {server_type, id});
}

// The statement names only mcp_integrations, so the removal of the credentials rests on the
// database schema, not on this code.
types::Result<void> delete_mcp_integration(const Store& store, std::string_view id) {
    return execute_on(store, "DELETE FROM mcp_integrations WHERE id = ?1", {id});
}

// Writes straight into the columns of the client in use, unlike set_mcp_oauth_pending, which
// leaves that client in place until complete_mcp_oauth. Parameters bind by number, not by where
// they appear in the text: the id is seventh in the list for ?7, and redirect_uri eighth for ?8,
// although ?8 comes first in the SQL. Keep list and numbers in step when adding a column.
types::Result<void> set_mcp_oauth_state(const Store& store, std::string_view id, const McpOauthStart& s) {
    return execute_on(store,
                      "UPDATE mcp_integrations SET oauth_state = ?1, oauth_pkce_verifier = ?2, oauth_client_id = ?3, "
                      "oauth_client_secret = ?4, oauth_authorization_endpoint = ?5, oauth_token_endpoint = ?6, "
                      "oauth_redirect_uri = ?8, updated_at = unixepoch() WHERE id = ?7",
                      {s.state, s.pkce_verifier, s.client_id, s.client_secret, s.authorization_endpoint,
                       s.token_endpoint, id, s.redirect_uri});
}

// An empty outer optional means there is no such integration; an integration without a registered
// client gives an McpOauthClient whose fields are empty. Callers have to check both levels.
types::Result<std::optional<McpOauthClient>> get_mcp_oauth_client(const Store& store, std::string_view id) {
    return query_opt_on(store,
                        "SELECT oauth_client_id, oauth_client_secret, oauth_token_endpoint FROM mcp_integrations "
                        "WHERE id = ?1",
                        {id}, [](const Row& row) -> DbResult<McpOauthClient> {
                            RowReader r(row);
                            McpOauthClient c{r.opt_string(0), r.opt_string(1), r.opt_string(2)};
                            return r.finish(std::move(c));
                        });
}

// Leaves the oauth_pending_* columns untouched, so an authorization parked there survives this
// call.
types::Result<void> clear_mcp_oauth_state(const Store& store, std::string_view id) {
    return execute_on(store,
                      "UPDATE mcp_integrations SET oauth_state = NULL, oauth_pkce_verifier = NULL, "
                      "oauth_redirect_uri = NULL, updated_at = unixepoch() WHERE id = ?1",
                      {id});
}

// A row has room for one pending flow, so a second call overwrites the first, whose state then no
// longer matches in find_mcp_oauth_pending or complete_mcp_oauth. It also clears oauth_state and
// oauth_pkce_verifier, ending a flow begun through set_mcp_oauth_state. oauth_redirect_uri stays,
// because it belongs to the client in use.
types::Result<void> set_mcp_oauth_pending(const Store& store, std::string_view id, const McpOauthPending& p) {
    return execute_on(store,
                      "UPDATE mcp_integrations SET oauth_pending_state = ?1, oauth_pending_verifier = ?2, "
                      "oauth_pending_client_id = ?3, oauth_pending_client_secret = ?4, "
                      "oauth_pending_authorization_endpoint = ?5, oauth_pending_token_endpoint = ?6, "
                      "oauth_pending_redirect_uri = ?7, oauth_pending_started_at = ?8, oauth_state = NULL, "
                      "oauth_pkce_verifier = NULL, updated_at = unixepoch() WHERE id = ?9",
                      {p.state, p.pkce_verifier, p.client_id, p.client_secret, p.authorization_endpoint,
                       p.token_endpoint, p.redirect_uri, p.started_at, id});
}

// Cleared or completed flows hold NULL in oauth_pending_state and so cannot match. The age of the
// flow is not judged here; started_at is returned for the caller to do so. This only reads: the
// state is consumed later, by complete_mcp_oauth.
types::Result<std::optional<McpOauthPendingRow>> find_mcp_oauth_pending(const Store& store, std::string_view state) {
    return query_opt_on(store,
                        "SELECT id, name, server_url, auth_type, oauth_pending_verifier, oauth_pending_client_id, "
                        "oauth_pending_client_secret, oauth_pending_token_endpoint, oauth_pending_redirect_uri, "
                        "oauth_pending_started_at FROM mcp_integrations WHERE oauth_pending_state = ?1 LIMIT 1",
                        {state}, [](const Row& row) -> DbResult<McpOauthPendingRow> {
                            RowReader r(row);
                            // Filled by position, so the SELECT list, these indexes and the field
                            // order of McpOauthPendingRow must change together.
                            McpOauthPendingRow p{r.string(0),     r.string(1),     r.opt_string(2), r.string(3),
                                                 r.opt_string(4), r.opt_string(5), r.opt_string(6), r.opt_string(7),
                                                 r.opt_string(8), r.opt_i64(9)};
                            return r.finish(std::move(p));
                        });
}

types::Result<std::optional<McpOauthClients>> get_mcp_oauth_clients(const Store& store, std::string_view id) {
    return query_opt_on(store,
                        "SELECT oauth_client_id, oauth_client_secret, oauth_authorization_endpoint, "
                        "oauth_token_endpoint, oauth_redirect_uri, oauth_pending_client_id, "
                        "oauth_pending_client_secret, oauth_pending_authorization_endpoint, "
                        "oauth_pending_token_endpoint, oauth_pending_redirect_uri FROM mcp_integrations WHERE id = ?1",
                        {id}, [](const Row& row) -> DbResult<McpOauthClients> {
                            RowReader r(row);
                            // Columns 0 to 4 fill `active` and 5 to 9 fill `pending`, both in the
                            // field order of McpOauthClientRecord. A column added to the first
                            // group shifts all indexes of the second.
                            McpOauthClients c{{r.opt_string(0), r.opt_string(1), r.opt_string(2), r.opt_string(3),
                                               r.opt_string(4)},
                                              {r.opt_string(5), r.opt_string(6), r.opt_string(7), r.opt_string(8),
                                               r.opt_string(9)}};
                            return r.finish(std::move(c));
                        });
}

// Resets the same eight pending columns that set_mcp_oauth_pending fills; a column added there has
// to be cleared here and in complete_mcp_oauth as well. It takes no state, so it drops whichever
// flow is pending at that moment, even one newer than the caller knows of.
types::Result<void> clear_mcp_oauth_pending(const Store& store, std::string_view id) {
    return execute_on(store,
                      "UPDATE mcp_integrations SET oauth_pending_state = NULL, oauth_pending_verifier = NULL, "
                      "oauth_pending_client_id = NULL, oauth_pending_client_secret = NULL, "
                      "oauth_pending_authorization_endpoint = NULL, oauth_pending_token_endpoint = NULL, "
                      "oauth_pending_redirect_uri = NULL, oauth_pending_started_at = NULL, "
                      "updated_at = unixepoch() WHERE id = ?1",
                      {id});
}

// `id` selects the integration whose client is promoted, while c.integration_id selects the one
// whose credential is replaced. Nothing here compares them, so the caller must pass the same
// integration in both.
types::Result<void> complete_mcp_oauth(const Store& store, std::string_view id, std::string_view state,
                                       const NewMcpCredential& c) {
    const std::string cred_id = core::new_uuid_v4();
    return in_transaction(store, [&](Connection& conn) -> types::Result<void> {
        // SQL evaluates the right-hand sides of an UPDATE against the row as it was before, so one
        // statement can copy the pending columns and set them to NULL. Split in two, the copy
        // would have to run first. The test on oauth_pending_state in the WHERE clause makes check
        // and promotion a single step.
        auto promoted = conn.execute(
            "UPDATE mcp_integrations SET oauth_client_id = oauth_pending_client_id, "
            "oauth_client_secret = oauth_pending_client_secret, "
            "oauth_authorization_endpoint = oauth_pending_authorization_endpoint, "
            "oauth_token_endpoint = oauth_pending_token_endpoint, oauth_redirect_uri = oauth_pending_redirect_uri, "
            "oauth_pending_state = NULL, oauth_pending_verifier = NULL, oauth_pending_client_id = NULL, "
            "oauth_pending_client_secret = NULL, oauth_pending_authorization_endpoint = NULL, "
            "oauth_pending_token_endpoint = NULL, oauth_pending_redirect_uri = NULL, oauth_pending_started_at = NULL, "
            "oauth_state = NULL, oauth_pkce_verifier = NULL, updated_at = unixepoch() "
            "WHERE id = ?1 AND oauth_pending_state = ?2",
            {id, state});
        if (!promoted) return std::unexpected(db_error(promoted.error()));
        // Zero rows means the integration is gone or its pending state is no longer this one. A
        // second call with the same state ends here, because the first set the column to NULL.
        // Returning before the credential is touched keeps the stored token.
        if (*promoted == 0) return std::unexpected(types::CoreError::not_found());
        // Uses the same connection, so the promoted client and the token issued to it are
        // committed together. A token stored beside a different client could not be refreshed with
        // it.
        return replace_credential_in(conn, cred_id, c);
    });
}

types::Result<void> delete_mcp_credentials(const Store& store, std::string_view integration_id,
                                           std::string_view credential_type) {
    return execute_on(store, "DELETE FROM mcp_integration_credentials WHERE integration_id = ?1 AND credential_type = ?2",
                      {integration_id, credential_type});
}

// Read, change and write share one transaction. `change` is called while the write lock is held,
// so a slow one keeps other writers waiting.
types::Result<void> modify_mcp_tool_permissions(const Store& store, std::string_view id,
                                                const ToolPermissionsChange& change) {
    return in_transaction(store, [&](Connection& conn) -> types::Result<void> {
        auto stored = conn.query_opt("SELECT tool_permissions FROM mcp_integrations WHERE id = ?1", {id},
                                     [](const Row& row) { return row.get_opt_string(0); });
        if (!stored) return std::unexpected(db_error(stored.error()));
        // Two levels of optional become one: a missing row and a NULL column both reach `change`
        // as none.
        std::optional<std::string> text = *stored ? std::move(**stored) : std::nullopt;
        auto next = change(text);
        if (!next) return std::unexpected(std::move(next.error()));
        // None from `change` means "leave as is": no write happens and updated_at does not move.
        // It therefore cannot be used to set the column to NULL.
        if (!*next) return {};
        auto w = conn.execute("UPDATE mcp_integrations SET tool_permissions = ?1, updated_at = unixepoch() WHERE id = ?2",
                              {**next, id});
        if (!w) return std::unexpected(db_error(w.error()));
        return {};
    });
}

// Like modify_mcp_tool_permissions, this folds a missing integration and a NULL column into the
// same empty result, so callers cannot tell them apart.
types::Result<std::optional<std::string>> get_mcp_tool_permissions(const Store& store, std::string_view id) {
    auto r = query_opt_on(store, "SELECT tool_permissions FROM mcp_integrations WHERE id = ?1", {id},
                          [](const Row& row) { return row.get_opt_string(0); });
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return std::optional<std::string>{};
    return std::move(**r);
}

// Overwrites without reading what is stored. A caller that derives the new text from the old one
// needs modify_mcp_tool_permissions, or it could undo a change made between its read and this
// write.
types::Result<void> set_mcp_tool_permissions(const Store& store, std::string_view id, std::string_view permissions) {
    return execute_on(store,
                      "UPDATE mcp_integrations SET tool_permissions = ?1, updated_at = unixepoch() WHERE id = ?2",
                      {permissions, id});
}

// Sets last_connected_at along with the status, whatever the status text is. last_error is not
// touched and has to be cleared separately through set_mcp_last_error.
types::Result<void> update_mcp_connection_status(const Store& store, std::string_view id, std::string_view status,
                                                 std::int64_t tool_count) {
    return execute_on(store,
                      "UPDATE mcp_integrations SET connection_status = ?1, tool_count = ?2, "
                      "last_connected_at = unixepoch(), updated_at = unixepoch() WHERE id = ?3",
                      {status, tool_count, id});
}

types::Result<void> set_mcp_last_error(const Store& store, std::string_view id, std::optional<std::string_view> error) {
    // A default Param stands for NULL, so passing no error clears the column instead of storing an
    // empty text.
    return execute_on(store, "UPDATE mcp_integrations SET last_error = ?1, updated_at = unixepoch() WHERE id = ?2",
                      {error ? Param(*error) : Param(), id});
}

// A new id is drawn for each replacement, so the id of a credential row is not stable across token
// changes; integration and type identify the credential. `id` is declared outside the callback
// because replace_credential_in takes only a view of it.
types::Result<void> replace_mcp_credential(const Store& store, const NewMcpCredential& c) {
    const std::string id = core::new_uuid_v4();
    return in_transaction(store, [&](Connection& conn) -> types::Result<void> {
        return replace_credential_in(conn, id, c);
    });
}

// replace_credential_in leaves one row per type; should there be several, the highest rowid,
// normally the last inserted, wins.
types::Result<std::optional<McpCredential>> get_mcp_credential(const Store& store, std::string_view integration_id,
                                                               std::string_view credential_type) {
    return query_opt_on(store,
                        "SELECT credential_value, refresh_token, expires_at, scopes FROM mcp_integration_credentials "
                        "WHERE integration_id = ?1 AND credential_type = ?2 ORDER BY rowid DESC LIMIT 1",
                        {integration_id, credential_type}, [](const Row& row) -> DbResult<McpCredential> {
                            RowReader r(row);
                            McpCredential c{r.string(0), r.opt_string(1), r.opt_i64(2), r.opt_string(3)};
                            return r.finish(std::move(c));
                        });
}

// ---- work documents ----

namespace {

// Reads by column name, so it works with SELECT * and RETURNING * whatever the column order, but a
// statement that leaves one of these columns out does not suit it.
DbResult<WorkDocument> work_document_row(const Row& row) {
    RowReader r(row);
    WorkDocument d{
        .id = r.string("id"),
        .chat_id = r.string("chat_id"),
        .filename = r.string("filename"),
        .kind = r.string("kind"),
        .latest_version = r.i64("latest_version"),
        .created_at = r.i64("created_at"),
        .updated_at = r.i64("updated_at"),
    };
    return r.finish(std::move(d));
}

// Must run inside a transaction. It reads the number, inserts the version and moves the pointer in
// three statements; without one, two writers could read the same latest_version and choose the
// same number. With latest_version at 3, the new row gets version_number 4 and the pointer becomes
// 4. For a new document at 0, the first version is 1.
types::Result<WorkDocumentVersion> create_version_on(Connection& conn, const NewWorkDocumentVersion& v) {
    // Uses query_one, so an unknown document fails here, before anything is inserted.
    auto next = conn.query_one("SELECT latest_version + 1 FROM work_documents WHERE id = ?1", {v.document_id},
                               [](const Row& row) { return row.get_i64(0); });
    if (!next) return std::unexpected(db_error(next.error()));
    const std::string id = core::new_uuid_v4();
    // RETURNING * hands back the stored row, including the created_at set by the database, without
    // a second query.
    auto created = conn.query_one(
        "INSERT INTO work_document_versions (id, document_id, version_number, parent_version_id, url, content_hash, "
        "content_type, message_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, unixepoch()) RETURNING *",
        {id, v.document_id, *next, v.parent_version_id, v.url, v.content_hash, v.content_type, v.message_id},
        work_document_version_from_row);
    if (!created) return std::unexpected(db_error(created.error()));
    // Moves the pointer to the number just used. Without this step the next call would compute the
    // same number again.
    auto moved = conn.execute("UPDATE work_documents SET latest_version = ?2, updated_at = unixepoch() WHERE id = ?1",
                              {v.document_id, *next});
    if (!moved) return std::unexpected(db_error(moved.error()));
    return std::move(*created);
}

}  // namespace

DbResult<WorkDocumentVersion> work_document_version_from_row(const Row& row) {
    RowReader r(row);
    WorkDocumentVersion v{
        .id = r.string("id"),
        .document_id = r.string("document_id"),
        .version_number = r.i64("version_number"),
        .parent_version_id = r.opt_string("parent_version_id"),
        .url = r.string("url"),
        .content_hash = r.opt_string("content_hash"),
        .content_type = r.opt_string("content_type"),
        .message_id = r.opt_string("message_id"),
        .created_at = r.i64("created_at"),
    };
    return r.finish(std::move(v));
}

// A missing row is an error here, not an empty result; get_work_document turns it back into none.
DbResult<WorkDocument> work_document_from_row(Connection& conn, std::string_view sql,
                                              std::initializer_list<Param> params) {
    return conn.query_one(sql, params, work_document_row);
}

// Takes parent_version_id as the caller gives it, whereas record_work_document_version and
// restore_work_document_version look up the newest version themselves.
types::Result<WorkDocumentVersion> create_work_document_version(const Store& store,
                                                                const NewWorkDocumentVersion& v) {
    return in_transaction(store, [&](Connection& conn) { return create_version_on(conn, v); });
}

// Compares the content with the newest version only. If versions 1 and 2 hold hashes A and B,
// writing B again returns version 2 as unchanged, while writing A appends version 3 with version 2
// as its parent.
types::Result<RecordedWorkDocument> record_work_document_version(const Store& store, std::string_view chat_id,
                                                                 std::string_view filename, std::string_view kind,
                                                                 std::string_view content_hash,
                                                                 std::optional<std::string_view> message_id,
                                                                 const WorkBlobWriter& write_blob) {
    return in_transaction(store, [&](Connection& conn) -> types::Result<RecordedWorkDocument> {
        auto doc = conn.query_opt("SELECT * FROM work_documents WHERE chat_id = ?1 AND filename = ?2",
                                  {chat_id, filename}, work_document_row);
        if (!doc) return std::unexpected(db_error(doc.error()));
        // A new document starts with latest_version 0 and no versions, so the code below finds
        // nothing to compare with and create_version_on numbers its first version 1. `kind` is
        // used only here: an existing document keeps the kind it was made with.
        if (!*doc) {
            const std::string id = core::new_uuid_v4();
            auto made = conn.query_one(
                "INSERT INTO work_documents (id, chat_id, filename, kind, latest_version, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, 0, unixepoch(), unixepoch()) RETURNING *",
                {id, chat_id, filename, kind}, work_document_row);
            if (!made) return std::unexpected(db_error(made.error()));
            *doc = std::move(*made);
        }
        auto latest = conn.query_opt(
            "SELECT * FROM work_document_versions WHERE document_id = ?1 ORDER BY version_number DESC LIMIT 1",
            {(*doc)->id}, work_document_version_from_row);
        if (!latest) return std::unexpected(db_error(latest.error()));
        // False when there is no version yet or the newest one has no stored hash, so both cases
        // lead to a new version. It reads `latest` by reference, so `latest` may be moved from
        // only when returning.
        auto same = [&](std::string_view hash) { return *latest && (*latest)->content_hash == hash; };
        if (same(content_hash)) return RecordedWorkDocument{std::move(**doc), std::move(**latest), true};
        // Runs only after the cheap hash check, so unchanged content is not stored again. The hash
        // it returns may differ from `content_hash`, and from here on only the returned one is
        // used.
        auto blob = write_blob();
        if (!blob) return std::unexpected(std::move(blob.error()));
        // The content read while storing it is the one that counts.
        if (same(blob->hash)) return RecordedWorkDocument{std::move(**doc), std::move(**latest), true};
        // A known hash is ignored, not an error, so versions and documents can share one blob row.
        // It uses `conn` to stay in this transaction, which insert_work_content_blob, working on
        // the store, would not.
        auto blob_row = conn.execute(
            "INSERT OR IGNORE INTO work_content_blobs (hash, ext, size_bytes, created_at) VALUES (?1, ?2, ?3, "
            "unixepoch())",
            {blob->hash, blob->ext, blob->size_bytes});
        if (!blob_row) return std::unexpected(db_error(blob_row.error()));
        // A view into the string held by `latest`, which must stay alive and unmoved until
        // create_version_on returns. It stays empty for the first version.
        std::optional<std::string_view> parent;
        if (*latest) parent = (*latest)->id;
        auto version = create_version_on(conn, NewWorkDocumentVersion{(*doc)->id, parent, blob->url, blob->hash,
                                                                      std::nullopt, message_id});
        if (!version) return std::unexpected(std::move(version.error()));
        (*doc)->latest_version = version->version_number;
        // `doc` was read before create_version_on moved the pointer, which is why latest_version
        // is set in memory above; the other fields are as they were read.
        return RecordedWorkDocument{std::move(**doc), std::move(*version), false};
    });
}

types::Result<std::optional<WorkDocument>> get_work_document(const Store& store, std::string_view id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto d = work_document_from_row(**conn, "SELECT * FROM work_documents WHERE id = ?1", {id});
    if (!d) {
        // query_one reports a missing row as an error with code 0 and this message. Both are
        // tested, so that real database failures still reach the caller as errors.
        if (d.error().code == 0 && d.error().message == msg::no_rows) return std::optional<WorkDocument>{};
        return std::unexpected(db_error(d.error()));
    }
    return std::optional<WorkDocument>(std::move(*d));
}

types::Result<std::optional<WorkDocumentVersion>> get_latest_work_document_version(const Store& store,
                                                                                   std::string_view document_id) {
    return query_opt_on(store,
                        "SELECT * FROM work_document_versions WHERE document_id = ?1 "
                        "ORDER BY version_number DESC LIMIT 1",
                        {document_id}, work_document_version_from_row);
}

types::Result<std::optional<WorkDocumentVersion>> get_work_document_version(const Store& store,
                                                                            std::string_view document_id,
                                                                            std::int64_t version_number) {
    return query_opt_on(store,
                        "SELECT * FROM work_document_versions WHERE document_id = ?1 AND version_number = ?2",
                        {document_id, version_number}, work_document_version_from_row);
}

// History is appended to, never rewound: with versions 1 to 5, restoring 2 adds version 6 with the
// URL, hash and type of 2. No blob is written, since the new version points at the content already
// stored. Unlike record_work_document_version, there is no check for unchanged content, so
// restoring the newest version adds a copy of it.
types::Result<WorkDocumentVersion> restore_work_document_version(const Store& store, std::string_view document_id,
                                                                 std::int64_t version_number) {
    // The lookup, the latest version and the new version are read and
    // written in one transaction, so no version can slip in between.
    return in_transaction(store, [&](Connection& conn) -> types::Result<WorkDocumentVersion> {
        auto old = conn.query_opt(
            "SELECT * FROM work_document_versions WHERE document_id = ?1 AND version_number = ?2",
            {document_id, version_number}, work_document_version_from_row);
        if (!old) return std::unexpected(db_error(old.error()));
        if (!*old) return std::unexpected(types::CoreError::not_found());
        // The parent is the newest version, not the restored one, so the parent chain follows the
        // order of writing: version 6 above has 5 as its parent.
        auto latest = conn.query_opt(
            "SELECT * FROM work_document_versions WHERE document_id = ?1 ORDER BY version_number DESC LIMIT 1",
            {document_id}, work_document_version_from_row);
        if (!latest) return std::unexpected(db_error(latest.error()));
        std::optional<std::string_view> parent;
        if (*latest) parent = (*latest)->id;
        // These views, like the URL below, borrow from `old`, which outlives the call to
        // create_version_on.
        std::optional<std::string_view> hash, type;
        if ((*old)->content_hash) hash = *(*old)->content_hash;
        if ((*old)->content_type) type = *(*old)->content_type;
        return create_version_on(conn, NewWorkDocumentVersion{.document_id = document_id,
                                                              .parent_version_id = parent,
                                                              .url = (*old)->url,
                                                              .content_hash = hash,
                                                              .content_type = type,
                                                              .message_id = std::nullopt});
    });
}

// A repeated hash succeeds without a change, even if `ext` or `size_bytes` differ from the stored
// row.
types::Result<void> insert_work_content_blob(const Store& store, std::string_view hash, std::string_view ext,
                                             std::int64_t size_bytes) {
    return execute_on(store,
                      "INSERT OR IGNORE INTO work_content_blobs (hash, ext, size_bytes, created_at) "
                      "VALUES (?1, ?2, ?3, unixepoch())",
                      {hash, ext, size_bytes});
}

}  // namespace orvo::db
