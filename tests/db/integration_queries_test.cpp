// MCP integrations with their OAuth columns, tool permissions and
// credentials (replaced in one transaction), and work documents with their
// numbered versions, restores and content blobs, on a migrated database.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "db/integration_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using Strings = std::vector<std::string>;

// Fixture for the integration tests. Its two helpers record a failure and hand back a default
// McpIntegration, so a failed call shows up as mismatched fields in the test and never as a
// dereference of an empty result.
class IntegrationQueries : public QueryTest {
protected:
    // Creates an http integration with oauth as its auth type and a fixed URL, which later tests
    // expect to read back. Ids must differ within a test, because a repeated id breaks the primary
    // key.
    McpIntegration create(std::string_view id, std::string_view name = "Server") {
        auto r = create_mcp_integration(store(), {.id = id, .name = name, .server_type = "http",
                                                  .server_url = "https://mcp.test", .auth_type = "oauth"});
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one. The streamed r.error() is evaluated only when the check
        // fails, so it never touches the error of a successful result.
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? *r : McpIntegration{};
    }
    // For ids that must exist. The result has two layers: the outer one says whether the query
    // ran, the inner one whether a row was found. Both have to hold before the double dereference.
    McpIntegration get(std::string_view id) {
        auto r = get_mcp_integration(store(), id);
        EXPECT_TRUE(r && r->has_value()) << id;
        return r && r->has_value() ? **r : McpIntegration{};
    }
};

// ---------------------------------------------------------------- integrations

TEST_F(IntegrationQueries, ANewIntegrationTakesItsDefaults) {
    McpIntegration m = create("i1");
    EXPECT_EQ(m.is_enabled, 1);
    EXPECT_EQ(m.connection_status, "disconnected");
    EXPECT_EQ(m.tool_count, 0);
    EXPECT_EQ(m.last_connected_at, std::nullopt);
    EXPECT_EQ(m.metadata, std::nullopt);
    EXPECT_EQ(m.artifact_id, std::nullopt);
    // The row returned by create must equal the row read back, field for field, so the defaults
    // filled in by the database are already in the returned value.
    EXPECT_EQ(m, get("i1"));
    // An unknown id is a successful query with an empty optional inside, not an error. The arrow
    // goes through the outer result, so this line relies on the query itself having worked.
    EXPECT_FALSE(get_mcp_integration(store(), "nope")->has_value());
    // The second create differs in name, server type and auth type, so the shared id is the one
    // thing left that can collide. The create must fail and not overwrite the first row.
    auto dup = create_mcp_integration(store(), {.id = "i1", .name = "x", .server_type = "stdio", .auth_type = "none"});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(), "database error: UNIQUE constraint failed: mcp_integrations.id");
}

// Names compare by byte value, so capitals sort before small letters: Z is 0x5A and a is 0x61,
// which puts Zulu before alpha. A case-insensitive order would give Acme, alpha, beta, Zed, Zulu
// instead.
TEST_F(IntegrationQueries, ListsOrderByNameByteWise) {
    create("1", "beta");
    create("2", "Zulu");
    create("3", "alpha");
    // The two rows with an artifact id fall at separate places in creation order and carry capital
    // names, so the list by artifact is checked for its filter and its order together.
    ASSERT_TRUE(create_mcp_integration(store(), {.id = "4", .name = "Acme", .server_type = "http",
                                                 .auth_type = "api_key", .artifact_id = "conn-x"}));
    ASSERT_TRUE(create_mcp_integration(store(), {.id = "5", .name = "Zed", .server_type = "http",
                                                 .auth_type = "api_key", .artifact_id = "conn-x"}));
    // A failed query turns into an empty list here. The comparisons below expect names, so they
    // still fail in that case.
    auto names = [](const types::Result<std::vector<McpIntegration>>& r) {
        Strings out;
        if (r)
            for (auto& m : *r) out.push_back(m.name);
        return out;
    };
    EXPECT_EQ(names(list_mcp_integrations(store())), (Strings{"Acme", "Zed", "Zulu", "alpha", "beta"}));
    EXPECT_EQ(names(list_mcp_integrations_by_artifact(store(), "conn-x")), (Strings{"Acme", "Zed"}));
    EXPECT_TRUE(list_mcp_integrations_by_artifact(store(), "other")->empty());
}

TEST_F(IntegrationQueries, UpdatesWriteOnlyTheGivenFields) {
    create("i1");
    // A known old timestamp makes a write visible. The empty patch that follows must leave it at
    // 5, so a patch without fields does not even refresh updated_at.
    sql("UPDATE mcp_integrations SET updated_at = 5");
    ASSERT_TRUE(update_mcp_integration(store(), "i1", {}));
    EXPECT_EQ(get("i1").updated_at, 5);

    struct Case {
        McpIntegrationPatch patch;
        const char* expected;  // name|url|auth|enabled|metadata
    };
    // The cases build on one another, as the row is not reset between them. The second case does
    // not give a name and still expects Renamed from the first, which shows that fields left out
    // keep their stored value.
    for (const Case& c : {
             // The flag is a bool in the patch and an integer in the row: false reads back as 0
             // and, two cases later, true as 1. Metadata is still null here and prints as a dash.
             Case{{.name = "Renamed", .is_enabled = false}, "Renamed|https://mcp.test|oauth|0|-"},
             Case{{.server_url = "http://other", .metadata = "{\"k\":1}"}, "Renamed|http://other|oauth|0|{\"k\":1}"},
             Case{{.auth_type = "none", .is_enabled = true}, "Renamed|http://other|none|1|{\"k\":1}"},
         }) {
        ASSERT_TRUE(update_mcp_integration(store(), "i1", c.patch));
        McpIntegration m = get("i1");
        // The fields are joined into one string so that each case fits on one line. A null text
        // prints as a dash and a null flag as -1, which keeps null apart from a stored 0.
        EXPECT_EQ(m.name + "|" + m.server_url.value_or("-") + "|" + m.auth_type + "|" +
                      std::to_string(m.is_enabled.value_or(-1)) + "|" + m.metadata.value_or("-"),
                  c.expected);
        EXPECT_GT(m.updated_at, 5);
    }
    ASSERT_TRUE(set_mcp_server_type(store(), "i1", "stdio"));
    EXPECT_EQ(get("i1").server_type, "stdio");
    // Updating an unknown id succeeds without a row to change. Callers that need to know whether
    // the integration exists have to look it up themselves.
    ASSERT_TRUE(update_mcp_integration(store(), "nope", {.name = "x"}));
}

TEST_F(IntegrationQueries, AFailingFieldLeavesEarlierFieldsUnwritten) {
    create("i1");
    // The trigger fires only for statements that set metadata, so a write of the name alone would
    // pass. The name must still read Server afterwards, which means that the fields of one patch
    // are stored together or not at all.
    sql("CREATE TRIGGER refuse_metadata BEFORE UPDATE OF metadata ON mcp_integrations "
        "BEGIN SELECT RAISE(ABORT, 'metadata refused'); END");
    auto r = update_mcp_integration(store(), "i1", {.name = "Renamed", .metadata = "{}"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "database error: metadata refused");
    EXPECT_EQ(get("i1").name, "Server");
}

TEST_F(IntegrationQueries, StatusReportsStampTheConnectionTime) {
    create("i1");
    for (const char* status : {"connected", "error", "needs_reauth"}) {
        // The time is put back to 1 before each report. Without that, the stamp left by the first
        // status would satisfy the check for the later ones.
        sql("UPDATE mcp_integrations SET last_connected_at = 1");
        ASSERT_TRUE(update_mcp_connection_status(store(), "i1", status, 12));
        McpIntegration m = get("i1");
        EXPECT_EQ(m.connection_status, status);
        EXPECT_EQ(m.tool_count, 12);
        // A null time counts as 0 and fails the comparison too. Every one of the three statuses
        // has to stamp the time, including error and needs_reauth, so the column does not tell
        // when a connection last succeeded.
        EXPECT_GT(m.last_connected_at.value_or(0), 1);
    }
}

TEST_F(IntegrationQueries, OauthStateIsClearedButTheClientStays) {
    create("i1");
    // An integration without OAuth data yields a present client whose fields are empty, while an
    // unknown id on the next line yields no client. Callers can tell not configured from not
    // existing.
    EXPECT_EQ(*get_mcp_oauth_client(store(), "i1"), (McpOauthClient{}));
    EXPECT_FALSE(get_mcp_oauth_client(store(), "nope")->has_value());
    ASSERT_TRUE(set_mcp_oauth_state(store(), "i1", {.state = "st", .pkce_verifier = "enc:v", .client_id = "cid",
                                                    .authorization_endpoint = "https://a/auth",
                                                    .token_endpoint = "https://a/token",
                                                    .redirect_uri = "http://127.0.0.1/cb"}));
    // In SQL, joining a null with || makes the whole text null. The secret was not given and is
    // expected to be null, so quote() turns it into the word NULL and keeps the rest readable.
    EXPECT_EQ(text("SELECT oauth_state || '|' || oauth_pkce_verifier || '|' || oauth_redirect_uri || '|' || "
                   "quote(oauth_client_secret) FROM mcp_integrations"),
              "st|enc:v|http://127.0.0.1/cb|NULL");
    // The three values are client id, client secret and token endpoint. The state and the verifier
    // written by the same call are not part of what this getter returns.
    EXPECT_EQ(**get_mcp_oauth_client(store(), "i1"), (McpOauthClient{"cid", std::nullopt, "https://a/token"}));
    ASSERT_TRUE(clear_mcp_oauth_state(store(), "i1"));
    // The three columns that must be cleared go through quote(), so their nulls become text. The
    // client columns are joined bare: if clearing wiped one of them, the whole expression would
    // turn null and the comparison would fail.
    EXPECT_EQ(text("SELECT quote(oauth_state) || quote(oauth_pkce_verifier) || quote(oauth_redirect_uri) || '|' || "
                   "oauth_client_id || oauth_authorization_endpoint || oauth_token_endpoint FROM mcp_integrations"),
              "NULLNULLNULL|cidhttps://a/authhttps://a/token");
}

TEST_F(IntegrationQueries, ToolPermissionsAreAbsentUntilSet) {
    create("i1");
    // Permissions that were never set and an unknown integration both read as a successful empty
    // value, so this getter alone cannot tell the two apart.
    EXPECT_EQ(*get_mcp_tool_permissions(store(), "i1"), std::nullopt);
    EXPECT_EQ(*get_mcp_tool_permissions(store(), "nope"), std::nullopt);
    ASSERT_TRUE(set_mcp_tool_permissions(store(), "i1", R"({"default":"ask"})"));
    EXPECT_EQ(*get_mcp_tool_permissions(store(), "i1"), R"({"default":"ask"})");
}

// Each change reads the stored text, appends to it and writes it back. If two threads could read
// the same text before either wrote, one of the entries would be lost, so the read and the write
// have to act as one step.
TEST_F(IntegrationQueries, ConcurrentPermissionChangesAreAllKept) {
    create("i1");
    // Eight writers each add ten settings of their own, one change at a time.
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
        // w is captured by value because the loop goes on changing it while the thread runs.
        // Through a reference, the writers could see each other's numbers.
        writers.emplace_back([this, w] {
            for (int i = 0; i < 10; ++i) {
                auto r = modify_mcp_tool_permissions(
                    store(), "i1", [&](const std::optional<std::string>& text) -> types::Result<std::optional<std::string>> {
                        std::string list = text.value_or("");
                        // Each entry ends in a semicolon, for example t3.7; for writer 3 and step
                        // 7. Counting semicolons therefore counts the changes that survived, in
                        // whatever order the threads ran.
                        return list + "t" + std::to_string(w) + "." + std::to_string(i) + ";";
                    });
                EXPECT_TRUE(r) << r.error().to_string();
            }
        });
    }
    // The writers are joined before the text is read. Until then changes may still be on their
    // way, and destroying a thread that can still be joined would end the program.
    for (auto& t : writers) t.join();
    // Only the outer result is unwrapped here. The value stays optional so that it can be compared
    // directly with the getter's answer at the end of the test.
    auto text = *get_mcp_tool_permissions(store(), "i1");
    ASSERT_TRUE(text);
    // Eight writers with ten changes each make 80 entries, and one lost update would leave 79 or
    // fewer.
    EXPECT_EQ(std::count(text->begin(), text->end(), ';'), 80);
    // A change that fails, or gives nothing, writes nothing.
    auto failed = modify_mcp_tool_permissions(store(), "i1", [](const std::optional<std::string>&) -> types::Result<std::optional<std::string>> {
        return std::unexpected(types::CoreError::validation("no"));
    });
    EXPECT_FALSE(failed);
    // Returning an empty optional counts as success and means leave the row alone. It does not
    // clear the permissions, as the last line shows: the text still equals the one read after the
    // join.
    EXPECT_TRUE(modify_mcp_tool_permissions(store(), "i1", [](const std::optional<std::string>&) -> types::Result<std::optional<std::string>> {
        return std::optional<std::string>{};
    }));
    EXPECT_EQ(*get_mcp_tool_permissions(store(), "i1"), text);
}

// A new sign-in is kept beside the live client until its state comes back. The steps are: store
// the pending values, look them up by state, then complete them, which moves them over the live
// ones and stores the token.
TEST_F(IntegrationQueries, APendingFlowIsPromotedOnlyWhileItStillHoldsItsState) {
    create("i1");
    // The live client is written by plain SQL so that the pending flow has something to leave
    // alone. Its values differ from the pending ones in both columns set here.
    sql("UPDATE mcp_integrations SET oauth_client_id = 'live', oauth_token_endpoint = 'https://a/token'");
    ASSERT_TRUE(set_mcp_oauth_pending(store(), "i1", {.state = "s1", .pkce_verifier = "v", .client_id = "new",
                                                      .client_secret = std::string_view("sec"),
                                                      .authorization_endpoint = "https://b/auth",
                                                      .token_endpoint = "https://b/token",
                                                      .redirect_uri = "http://localhost:1/cb", .started_at = 42}));
    // Storing the pending flow must not disturb the client in use. Until completion the getter
    // still answers with the live id and endpoint, so the present connection goes on with its old
    // settings.
    EXPECT_EQ(**get_mcp_oauth_client(store(), "i1"), (McpOauthClient{"live", std::nullopt, "https://a/token"}));
    auto found = find_mcp_oauth_pending(store(), "s1");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->client_id, std::optional<std::string>("new"));
    EXPECT_EQ((*found)->started_at, 42);
    EXPECT_FALSE(find_mcp_oauth_pending(store(), "s2")->has_value());

    // The same token is offered three times: with a wrong state, with the right one, and with the
    // right one again. Only the second call may store it.
    const NewMcpCredential token{.integration_id = "i1", .credential_type = "oauth_token", .credential_value = "at"};
    // A state that does not match is reported as NotFound, and the credential check after it shows
    // that the token was not stored on the way to that error.
    EXPECT_EQ(complete_mcp_oauth(store(), "i1", "other", token).error().kind(), types::CoreError::Kind::NotFound);
    EXPECT_FALSE(get_mcp_credential(store(), "i1", "oauth_token")->has_value());
    ASSERT_TRUE(complete_mcp_oauth(store(), "i1", "s1", token));
    // Completion replaces the client as a whole: the id, the secret, which was null before, and
    // the endpoint now come from the pending values.
    EXPECT_EQ(**get_mcp_oauth_client(store(), "i1"), (McpOauthClient{"new", "sec", "https://b/token"}));
    // The redirect address was moved over as well and the pending columns are empty again. With
    // the pending state gone, a repeat of s1 has nothing left to match.
    EXPECT_EQ(text("SELECT oauth_redirect_uri || '|' || quote(oauth_pending_state) || quote(oauth_pending_client_id) FROM "
                   "mcp_integrations"),
              "http://localhost:1/cb|NULLNULL");
    EXPECT_EQ((*get_mcp_credential(store(), "i1", "oauth_token"))->credential_value, "at");
    // A used state completes nothing again.
    EXPECT_FALSE(complete_mcp_oauth(store(), "i1", "s1", token));
}

// ---------------------------------------------------------------- credentials

TEST_F(IntegrationQueries, ReplacingACredentialKeepsOnePerTypeAndOtherTypes) {
    // Three replacements follow, one for oauth_token and two for api_key. Two rows must remain,
    // since the second api_key takes the place of the first and leaves the other type untouched.
    create("i1");
    ASSERT_TRUE(replace_mcp_credential(store(), {.integration_id = "i1", .credential_type = "oauth_token",
                                                 .credential_value = "enc:a1", .refresh_token = "enc:r1",
                                                 .expires_at = 100, .scopes = "read"}));
    ASSERT_TRUE(replace_mcp_credential(store(), {.integration_id = "i1", .credential_type = "api_key",
                                                 .credential_value = "enc:k1"}));
    ASSERT_TRUE(replace_mcp_credential(store(), {.integration_id = "i1", .credential_type = "api_key",
                                                 .credential_value = "enc:k2"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_integration_credentials"), 2);
    // The four values are credential, refresh token, expiry and scopes. Those that were not given
    // read back as null.
    EXPECT_EQ(**get_mcp_credential(store(), "i1", "api_key"),
              (McpCredential{"enc:k2", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(**get_mcp_credential(store(), "i1", "oauth_token"), (McpCredential{"enc:a1", "enc:r1", 100, "read"}));
    EXPECT_FALSE(get_mcp_credential(store(), "i1", "other")->has_value());
    // If the shortest and the longest id both have 36 characters, each id does. The comparison
    // gives 1 in SQL when it holds. The calls above pass no id, so the ids are made by the
    // replacement itself.
    EXPECT_EQ(count("SELECT MIN(length(id)) = 36 AND MAX(length(id)) = 36 FROM mcp_integration_credentials"), 1);
}

TEST_F(IntegrationQueries, AFailedReplaceKeepsTheOldCredential) {
    create("i1");
    ASSERT_TRUE(replace_mcp_credential(store(), {.integration_id = "i1", .credential_type = "api_key",
                                                 .credential_value = "enc:old"}));
    // The trigger blocks the insert but not a delete. The old value can therefore survive only if
    // the replacement undoes whatever it had already removed when the insert fails.
    sql("CREATE TRIGGER refuse_insert BEFORE INSERT ON mcp_integration_credentials "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    auto r = replace_mcp_credential(store(), {.integration_id = "i1", .credential_type = "api_key",
                                              .credential_value = "enc:new"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "database error: disk full");
    EXPECT_EQ((*get_mcp_credential(store(), "i1", "api_key"))->credential_value, "enc:old");

    // The trigger has to go first, or its message would come before the foreign key error that the
    // next call is meant to show.
    sql("DROP TRIGGER refuse_insert");
    auto orphan = replace_mcp_credential(store(), {.integration_id = "ghost", .credential_type = "api_key",
                                                   .credential_value = "x"});
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().to_string(), "database error: FOREIGN KEY constraint failed");
}

TEST_F(IntegrationQueries, TheNewestOfSeveralRowsCountsAndDeletesCascade) {
    create("i1");
    // Two rows of one type cannot come from the replace call, so they are written directly. The
    // later row has the smaller id: picking the greatest id would return first, while the expected
    // answer is second, the one inserted last.
    sql("INSERT INTO mcp_integration_credentials (id, integration_id, credential_type, credential_value) "
        "VALUES ('z', 'i1', 'api_key', 'first'), ('a', 'i1', 'api_key', 'second')");
    EXPECT_EQ((*get_mcp_credential(store(), "i1", "api_key"))->credential_value, "second");
    // One credential type with two rows is still in the table at this point. Deleting the
    // integration has to remove both through the foreign key, without a separate call for
    // credentials.
    ASSERT_TRUE(delete_mcp_integration(store(), "i1"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM mcp_integration_credentials"), 0);
    // Deleting an integration that is already gone succeeds, so a repeated delete needs no check
    // beforehand.
    EXPECT_TRUE(delete_mcp_integration(store(), "i1"));
}

// ---------------------------------------------------------------- work documents

class WorkDocumentQueries : public QueryTest {
protected:
    // The base SetUp runs first because the inserts need the database it prepares. The chat goes
    // in before the document that refers to it. latest_version is not given, so numbering starts
    // from the column's default.
    void SetUp() override {
        QueryTest::SetUp();
        sql("INSERT INTO chats (id) VALUES ('c1')");
        sql("INSERT INTO work_documents (id, chat_id, filename, kind) VALUES ('d1', 'c1', 'plan.md', 'document')");
    }
    // Adds a version to document d1. The url doubles as the content hash, so versions with
    // different urls also differ in their hash. The default message id gives the restore test a
    // value that must not be carried over.
    WorkDocumentVersion version(std::string_view url, std::optional<std::string_view> message = "m") {
        auto v = create_work_document_version(store(), {.document_id = "d1", .url = url, .content_hash = url,
                                                        .content_type = "text/markdown", .message_id = message});
        EXPECT_TRUE(v) << v.error().to_string();
        return v ? *v : WorkDocumentVersion{};
    }
};

TEST_F(WorkDocumentQueries, VersionsAreNumberedFromTheDocumentPointer) {
    EXPECT_FALSE(get_latest_work_document_version(store(), "d1")->has_value());
    WorkDocumentVersion v1 = version("/v1");
    WorkDocumentVersion v2 = version("/v2");
    EXPECT_EQ(v1.version_number, 1);
    EXPECT_EQ(v2.version_number, 2);
    EXPECT_EQ(v1.id.size(), 36u);
    // The first version has nothing before it and therefore no parent.
    EXPECT_EQ(v1.parent_version_id, std::nullopt);
    // Creating a version also moves the document's pointer, and the next number is taken from
    // there: after two versions it reads 2, so the next one would be number 3.
    EXPECT_EQ((*get_work_document(store(), "d1"))->latest_version, 2);
    EXPECT_EQ(**get_latest_work_document_version(store(), "d1"), v2);
    EXPECT_EQ(**get_work_document_version(store(), "d1", 1), v1);
    EXPECT_FALSE(get_work_document_version(store(), "d1", 3)->has_value());
    EXPECT_FALSE(get_work_document(store(), "nope")->has_value());
}

TEST_F(WorkDocumentQueries, AMissingDocumentOrATakenNumberWritesNothing) {
    auto missing = create_work_document_version(store(), {.document_id = "nope", .url = "/x"});
    ASSERT_FALSE(missing);
    // Creating a version for an unknown document fails as a database error, because the pointer to
    // count from cannot be read. Restoring an unknown version gives a plain not found instead.
    EXPECT_EQ(missing.error().to_string(), "database error: Query returned no rows");

    version("/v1");
    // With the pointer at 0 the next version asks for number 0 + 1 = 1, which /v1 already holds.
    // The unique constraint on document and number stops the insert.
    sql("UPDATE work_documents SET latest_version = 0");  // the pointer lags behind
    auto taken = create_work_document_version(store(), {.document_id = "d1", .url = "/again"});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().to_string(),
              "database error: UNIQUE constraint failed: work_document_versions.document_id, "
              "work_document_versions.version_number");
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_document_versions"), 1);
    // The pointer must not move when the version is refused. Had it been raised to 1 anyway, the
    // document would have changed although the call reported a failure.
    EXPECT_EQ(count("SELECT latest_version FROM work_documents"), 0);
}

TEST_F(WorkDocumentQueries, APointerUpdateThatFailsTakesTheVersionBack) {
    // The trigger lets the version row in and fails the pointer update. No version row may remain,
    // so both writes have to share one transaction.
    sql("CREATE TRIGGER refuse_pointer BEFORE UPDATE OF latest_version ON work_documents "
        "BEGIN SELECT RAISE(ABORT, 'pointer refused'); END");
    auto r = create_work_document_version(store(), {.document_id = "d1", .url = "/x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "database error: pointer refused");
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_document_versions"), 0);
}

TEST_F(WorkDocumentQueries, RestoringAppendsTheOldContentAfterTheLatest) {
    WorkDocumentVersion v1 = version("/v1");
    version("/v2");
    WorkDocumentVersion v3 = version("/v3");
    // Restoring does not rewind. With three versions stored, restoring number 1 adds a number 4
    // that has the content of 1 and names version 3 as its parent, so the history stays complete.
    auto r = restore_work_document_version(store(), "d1", 1);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->version_number, 4);
    EXPECT_EQ(r->url, v1.url);
    EXPECT_EQ(r->content_hash, v1.content_hash);
    EXPECT_EQ(r->content_type, v1.content_type);
    EXPECT_EQ(r->parent_version_id, v3.id);
    // The restored version belongs to no message, although the version it was copied from has the
    // message id m.
    EXPECT_EQ(r->message_id, std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_document_versions WHERE url = '/v3' AND version_number = 3"), 1);
    // Versions 1 to 4 exist now. 0 and 5 lie just outside that range and -1 is below it. Each
    // attempt has to fail without adding a row, which the count of 4 after the loop confirms.
    for (std::int64_t n : {0, 5, -1}) {
        auto missing = restore_work_document_version(store(), "d1", n);
        ASSERT_FALSE(missing) << n;
        EXPECT_EQ(missing.error().to_string(), "not found");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_document_versions"), 4);
}

TEST_F(WorkDocumentQueries, BlobsRegisterOnceAndOutliveTheirChat) {
    ASSERT_TRUE(insert_work_content_blob(store(), "h1", "md", 10));
    // The same hash comes again with another extension and size. The call succeeds and changes
    // nothing, so the first registration stands and md:10 remains.
    ASSERT_TRUE(insert_work_content_blob(store(), "h1", "txt", 99));
    EXPECT_EQ(text("SELECT ext || ':' || size_bytes FROM work_content_blobs"), "md:10");
    version("/v1");
    sql("DELETE FROM chats WHERE id = 'c1'");
    // Counts cannot be negative, so a sum of 0 means that both tables are empty. The document goes
    // with its chat, and the version goes with the document.
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_documents") + count("SELECT COUNT(*) FROM work_document_versions"), 0);
    // A blob is stored under its hash and not tied to a chat or document, so the cascade does not
    // reach it. Whoever deletes chats must not expect blobs to disappear with them.
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_content_blobs"), 1);
}

TEST_F(WorkDocumentQueries, TheDocumentReaderRunsAGivenStatement) {
    auto conn = get_conn(store());
    ASSERT_TRUE(conn);
    // The reader takes the statement and its parameters from the caller, who also provides the
    // connection. ?1 and ?2 are filled from the list in order.
    auto d = work_document_from_row(**conn, "SELECT * FROM work_documents WHERE chat_id = ?1 AND filename = ?2",
                                    {"c1", "plan.md"});
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->id, "d1");
    EXPECT_EQ(d->kind, "document");
    auto none = work_document_from_row(**conn, "SELECT * FROM work_documents WHERE id = ?1", {"zz"});
    ASSERT_FALSE(none);
    // At this level the error is the bare database message. The prefix "database error: " seen in
    // other tests is not part of it.
    EXPECT_EQ(none.error().message, "Query returned no rows");
}

}  // namespace
}  // namespace orvo::db::test
