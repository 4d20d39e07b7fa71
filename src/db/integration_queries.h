#pragma once
// MCP integrations (connected MCP servers, their OAuth state and tool
// permissions) with their stored credentials, and work documents (files an
// agent produces in a chat, kept as numbered versions over a registry of
// content blobs).
//
// The MCP client passes credential texts already sealed and opens what it
// reads; these queries store them as given.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// ---- MCP integrations ----

struct McpIntegration {
    std::string id;
    std::string name;
    std::string server_type;
    std::optional<std::string> server_url;
    std::string auth_type;
    std::optional<std::int64_t> is_enabled;
    std::optional<std::string> connection_status;
    std::optional<std::int64_t> last_connected_at;
    std::optional<std::string> last_error;
    std::optional<std::string> metadata;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> tool_count;
    std::optional<std::string> artifact_id;

    bool operator==(const McpIntegration&) const = default;
};

struct McpCredential {
    std::string credential_value;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_at;
    std::optional<std::string> scopes;

    bool operator==(const McpCredential&) const = default;
};

struct McpOauthClient {
    std::optional<std::string> client_id;
    std::optional<std::string> client_secret;
    std::optional<std::string> token_endpoint;

    bool operator==(const McpOauthClient&) const = default;
};

struct NewMcpIntegration {
    std::string_view id;
    std::string_view name;
    std::string_view server_type;
    std::optional<std::string_view> server_url;
    std::string_view auth_type;
    std::optional<std::string_view> metadata;
    std::optional<std::string_view> artifact_id;
};

// The fields `update_mcp_integration` may change; absent ones are kept.
struct McpIntegrationPatch {
    std::optional<std::string_view> name;
    std::optional<std::string_view> server_url;
    std::optional<std::string_view> auth_type;
    std::optional<bool> is_enabled;
    std::optional<std::string_view> metadata;
};

struct McpOauthStart {
    std::string_view state;
    std::string_view pkce_verifier;
    std::string_view client_id;
    std::optional<std::string_view> client_secret;
    std::string_view authorization_endpoint;
    std::string_view token_endpoint;
    std::string_view redirect_uri;
};

// An authorization in progress: its own client and endpoints beside the
// client in use, which it replaces only once its token is stored.
struct McpOauthPending {
    std::string_view state;
    std::string_view pkce_verifier;  // sealed
    std::string_view client_id;
    std::optional<std::string_view> client_secret;  // sealed
    std::string_view authorization_endpoint;
    std::string_view token_endpoint;
    std::string_view redirect_uri;
    std::int64_t started_at = 0;  // Unix seconds
};

// The integration a callback's state names, with its flow.
struct McpOauthPendingRow {
    std::string id;
    std::string name;
    std::optional<std::string> server_url;
    std::string auth_type;
    std::optional<std::string> pkce_verifier;
    std::optional<std::string> client_id;
    std::optional<std::string> client_secret;
    std::optional<std::string> token_endpoint;
    std::optional<std::string> redirect_uri;
    std::optional<std::int64_t> started_at;

    bool operator==(const McpOauthPendingRow&) const = default;
};

// A client identity the row holds (in use or pending), for reuse by a new flow.
struct McpOauthClientRecord {
    std::optional<std::string> client_id;
    std::optional<std::string> client_secret;  // sealed
    std::optional<std::string> authorization_endpoint;
    std::optional<std::string> token_endpoint;
    std::optional<std::string> redirect_uri;

    bool operator==(const McpOauthClientRecord&) const = default;
};

struct McpOauthClients {
    McpOauthClientRecord active;
    McpOauthClientRecord pending;

    bool operator==(const McpOauthClients&) const = default;
};

struct NewMcpCredential {
    std::string_view integration_id;
    std::string_view credential_type;  // "api_key" or "oauth_token"
    std::string_view credential_value;
    std::optional<std::string_view> refresh_token;
    std::optional<std::int64_t> expires_at;
    std::optional<std::string_view> scopes;
};

inline constexpr std::string_view k_created_integration_missing = "failed to retrieve created integration";

types::Result<std::optional<McpIntegration>> get_mcp_integration(const Store& store, std::string_view id);
// In byte order of the name.
types::Result<std::vector<McpIntegration>> list_mcp_integrations(const Store& store);
types::Result<std::vector<McpIntegration>> list_mcp_integrations_by_artifact(const Store& store,
                                                                             std::string_view artifact_id);
types::Result<McpIntegration> create_mcp_integration(const Store& store, const NewMcpIntegration& integration);
// The given fields in one transaction; nothing given runs nothing.
types::Result<void> update_mcp_integration(const Store& store, std::string_view id, const McpIntegrationPatch& patch);
types::Result<void> set_mcp_server_type(const Store& store, std::string_view id, std::string_view server_type);
// Its credentials go with it.
types::Result<void> delete_mcp_integration(const Store& store, std::string_view id);
types::Result<void> set_mcp_oauth_state(const Store& store, std::string_view id, const McpOauthStart& start);
types::Result<std::optional<McpOauthClient>> get_mcp_oauth_client(const Store& store, std::string_view id);
// Clears the state, the verifier and the redirect URI; the client stays.
types::Result<void> clear_mcp_oauth_state(const Store& store, std::string_view id);
// Stores a new authorization in progress, replacing any earlier one; the
// client in use stays.
types::Result<void> set_mcp_oauth_pending(const Store& store, std::string_view id, const McpOauthPending& pending);
// The integration whose pending flow carries exactly this state.
types::Result<std::optional<McpOauthPendingRow>> find_mcp_oauth_pending(const Store& store, std::string_view state);
types::Result<std::optional<McpOauthClients>> get_mcp_oauth_clients(const Store& store, std::string_view id);
types::Result<void> clear_mcp_oauth_pending(const Store& store, std::string_view id);
// In one transaction: the flow that still carries `state` becomes the
// client in use (client, secret, endpoints, redirect URI), the flow is
// cleared and `token` replaces the integration's credential of its type.
// A flow replaced or consumed meanwhile fails with NotFound and changes
// nothing.
types::Result<void> complete_mcp_oauth(const Store& store, std::string_view id, std::string_view state,
                                       const NewMcpCredential& token);
// Removes the integration's credentials of that type.
types::Result<void> delete_mcp_credentials(const Store& store, std::string_view integration_id,
                                           std::string_view credential_type);
// Reads the tool-permission block, lets `change` compute the next one and
// stores it (nothing when `change` gives none), in one immediate transaction
// (the write lock taken before the read), so that concurrent writers of the
// block never lose each other's changes. A failure of `change` is returned
// and nothing is written.
using ToolPermissionsChange =
    std::function<types::Result<std::optional<std::string>>(const std::optional<std::string>& stored)>;
types::Result<void> modify_mcp_tool_permissions(const Store& store, std::string_view id,
                                                const ToolPermissionsChange& change);
types::Result<std::optional<std::string>> get_mcp_tool_permissions(const Store& store, std::string_view id);
types::Result<void> set_mcp_tool_permissions(const Store& store, std::string_view id, std::string_view permissions);
types::Result<void> update_mcp_connection_status(const Store& store, std::string_view id, std::string_view status,
                                                 std::int64_t tool_count);
// The text of the last failed connection, or none after a good one.
types::Result<void> set_mcp_last_error(const Store& store, std::string_view id, std::optional<std::string_view> error);
// Replaces the integration's credential of that type, in one transaction.
types::Result<void> replace_mcp_credential(const Store& store, const NewMcpCredential& credential);
// The newest credential of that type.
types::Result<std::optional<McpCredential>> get_mcp_credential(const Store& store, std::string_view integration_id,
                                                               std::string_view credential_type);

// ---- work documents ----

struct WorkDocument {
    std::string id;
    std::string chat_id;
    std::string filename;
    std::string kind;  // "document", "code", "table" or "slides"
    std::int64_t latest_version = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const WorkDocument&) const = default;
};

struct WorkDocumentVersion {
    std::string id;
    std::string document_id;
    std::int64_t version_number = 0;
    std::optional<std::string> parent_version_id;
    std::string url;
    std::optional<std::string> content_hash;
    std::optional<std::string> content_type;
    std::optional<std::string> message_id;
    std::int64_t created_at = 0;

    bool operator==(const WorkDocumentVersion&) const = default;
};

struct NewWorkDocumentVersion {
    std::string_view document_id;
    std::optional<std::string_view> parent_version_id;
    std::string_view url;
    std::optional<std::string_view> content_hash;
    std::optional<std::string_view> content_type;
    std::optional<std::string_view> message_id;
};

DbResult<WorkDocumentVersion> work_document_version_from_row(const Row& row);
// Runs a statement that yields one `work_documents` row (all columns) and
// reads it; no row is "Query returned no rows".
DbResult<WorkDocument> work_document_from_row(Connection& conn, std::string_view sql,
                                              std::initializer_list<Param> params);

// Numbers the version after the document's latest and moves the pointer, in
// one transaction. A missing document is "Query returned no rows".
types::Result<WorkDocumentVersion> create_work_document_version(const Store& store,
                                                                const NewWorkDocumentVersion& version);
types::Result<std::optional<WorkDocument>> get_work_document(const Store& store, std::string_view id);
types::Result<std::optional<WorkDocumentVersion>> get_latest_work_document_version(const Store& store,
                                                                                   std::string_view document_id);
// One version by its number; none when the document has no such version.
types::Result<std::optional<WorkDocumentVersion>> get_work_document_version(const Store& store,
                                                                            std::string_view document_id,
                                                                            std::int64_t version_number);
// Appends a version with the content of `version_number`, after the latest;
// `NotFound` when the document has no such version.
types::Result<WorkDocumentVersion> restore_work_document_version(const Store& store, std::string_view document_id,
                                                                 std::int64_t version_number);
// What one write of a work document stores when its content is new: the
// blob's hash, extension, size and URL. The writer runs inside the
// transaction below, after the check for unchanged content.
struct WorkBlob {
    std::string hash;
    std::string ext;
    std::int64_t size_bytes = 0;
    std::string url;
};
using WorkBlobWriter = std::function<types::Result<WorkBlob>()>;

struct RecordedWorkDocument {
    WorkDocument document;
    WorkDocumentVersion version;  // the new one, or the newest when the content was unchanged
    bool unchanged = false;
};

// One write of the chat's document `filename`, in one immediate
// transaction: the document is found or made (with `kind`), and when its
// newest version already holds `content_hash` nothing more is written;
// otherwise `write_blob` stores the content, the blob is registered (a
// failed registration is dropped) and a version after the newest follows,
// with the newest as its parent.
types::Result<RecordedWorkDocument> record_work_document_version(const Store& store, std::string_view chat_id,
                                                                 std::string_view filename, std::string_view kind,
                                                                 std::string_view content_hash,
                                                                 std::optional<std::string_view> message_id,
                                                                 const WorkBlobWriter& write_blob);
// Registers a content once; a known hash keeps its first row.
types::Result<void> insert_work_content_blob(const Store& store, std::string_view hash, std::string_view ext,
                                             std::int64_t size_bytes);

}  // namespace orvo::db
