// Provider credentials (sealed at rest, opened on read; selection order,
// cooldown, replace-all updates) and the model catalogue (the upsert keeps
// the user's choices) on a migrated database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/provider_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using Strings = std::vector<std::string>;

// The helpers pass the fixture's encryptor along, so rows made through them can be opened again
// within the same test. Tests about lost or missing keys build a second encryptor of their own.
class ProviderQueries : public QueryTest {
protected:
    // The base set-up runs first. A fatal failure here keeps the test body from running, so no
    // test works with an encryptor that was not initialized.
    void SetUp() override {
        QueryTest::SetUp();
        secrets::CredentialKey key{};
        key.fill(0x5a);
        ASSERT_TRUE(enc_.init(key));
    }
    // On failure it records the error and returns a default profile, so the caller's comparisons
    // fail instead of reading a result that holds no value.
    AuthProfile create(AuthProfileFields f) {
        auto p = create_auth_profile(store(), f, enc_);
        EXPECT_TRUE(p) << p.error().to_string();
        return p ? *p : AuthProfile{};
    }
    // The id doubles as the name, and the key is "k" for every row. What is left to vary is what
    // selection and ordering depend on.
    void profile(std::string_view id, std::string_view provider, std::optional<std::string_view> auth_type,
                 std::int64_t priority) {
        create({.id = id, .name = id, .provider = provider, .api_key = "k", .priority = priority,
                .auth_type = auth_type});
    }
    // Reduces a list to its ids, so one comparison covers both membership and order. A failed read
    // is recorded as well as giving an empty list, so it cannot pass where an empty list is
    // expected.
    static Strings ids(const types::Result<std::vector<AuthProfile>>& r) {
        EXPECT_TRUE(r) << r.error().to_string();
        Strings out;
        if (r)
            for (auto& p : *r) out.push_back(p.id);
        return out;
    }
    static Strings model_ids(const types::Result<std::vector<ProviderModel>>& r) {
        EXPECT_TRUE(r) << r.error().to_string();
        Strings out;
        if (r)
            for (auto& m : *r) out.push_back(m.id);
        return out;
    }
    CredentialEncryptor enc_;
};

// ---------------------------------------------------------------- credentials

TEST_F(ProviderQueries, KeysAreSealedAtRestAndOpenedOnRead) {
    // The returned profile holds the key as it was given, although the row holds it sealed.
    AuthProfile p = create({.id = "p1", .name = "Main", .provider = "anthropic", .api_key = "sk-secret-1",
                            .model = "claude", .priority = 3, .metadata = "{}"});
    EXPECT_EQ(p.api_key, "sk-secret-1");
    // Reading the column directly bypasses the opening step and shows what is really stored.
    std::string stored = text("SELECT api_key FROM auth_profiles WHERE id = 'p1'");
    EXPECT_TRUE(stored.starts_with("enc:")) << stored;
    // The prefix alone would not prove that the key was changed, so the plain text is searched for
    // as well.
    EXPECT_EQ(stored.find("sk-secret-1"), std::string::npos);

    auto got = get_auth_profile(store(), "p1", enc_);
    ASSERT_TRUE(got && got->has_value());
    // The whole record is compared, so a later read must agree with what the create call returned
    // in every compared field.
    EXPECT_EQ(**got, p);
    EXPECT_EQ(list_auth_profiles(store(), enc_)->at(0).api_key, "sk-secret-1");

    // This addresses the provider and not a profile id, and the new key has to be sealed like the
    // first.
    ASSERT_TRUE(set_provider_api_key(store(), "anthropic", "sk-rotated", enc_));
    EXPECT_TRUE(text("SELECT api_key FROM auth_profiles").starts_with("enc:"));
    EXPECT_EQ((*get_auth_profile(store(), "p1", enc_))->api_key, "sk-rotated");
}

TEST_F(ProviderQueries, PlainRowsStillReadAndAWrongKeyMarksTheRow) {
    sql("INSERT INTO auth_profiles (id, name, provider, api_key, created_at, updated_at) "
        "VALUES ('old', 'Old', 'openai', 'sk-plain', 1, 1)");
    // The stored value has no "enc:" prefix, so it is returned unchanged.
    EXPECT_EQ((*get_auth_profile(store(), "old", enc_))->api_key, "sk-plain");

    create({.id = "p1", .name = "n", .provider = "openai", .api_key = "k"});
    // The second encryptor has a key of its own, so it cannot open what the fixture's encryptor
    // sealed.
    CredentialEncryptor other;
    secrets::CredentialKey key{};
    key.fill(0x11);
    ASSERT_TRUE(other.init(key));
    // The list still reads: the row it cannot open is marked, with no key.
    auto r = list_auth_profiles(store(), other);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), 2u);
    // The plain row needs no key and reads under any encryptor. The sealed one stays in the list
    // with its flag set and an empty key, so a single bad row does not hide the others.
    for (const auto& p : *r) {
        EXPECT_EQ(p.api_key_unreadable, p.id == "p1") << p.id;
        EXPECT_EQ(p.api_key, p.id == "p1" ? "" : "sk-plain") << p.id;
    }
    // The mark belongs to the returned record: read with the right key, the same row opens
    // normally.
    EXPECT_FALSE((*get_auth_profile(store(), "p1", enc_))->unreadable());

    // An encryptor without a key behaves differently by direction: a read marks the row, while a
    // write is refused with an error and stores nothing.
    CredentialEncryptor unset;
    EXPECT_TRUE((*get_auth_profile(store(), "p1", unset))->api_key_unreadable);
    auto w = create_auth_profile(store(), {.id = "p2", .name = "n", .provider = "openai", .api_key = "k"}, unset);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().to_string(), "database error: credential encryptor not initialized");
    EXPECT_EQ(count("SELECT COUNT(*) FROM auth_profiles WHERE id = 'p2'"), 0);
}

TEST_F(ProviderQueries, SecretMetadataMembersAreSealedAtRestAndOpenedOnRead) {
    // The names mix spellings and letter case, "refresh_TOKEN" for example, and the last three
    // members are the ones that must stay readable in the column.
    const std::string metadata =
        R"({"accessToken":"at-secret-1","clientSecret":"cs-secret-2","refresh_TOKEN":"rt-secret-3",)"
        R"("ravik_provider":"true","tokenCount":5,"email":"a@b.c","apiKey":""})";
    AuthProfile p = create({.id = "p1", .name = "n", .provider = "orvoai", .api_key = "k", .metadata = metadata});
    EXPECT_EQ(p.metadata, metadata);

    // Read straight from the column, so the checks see the stored form and not the opened one.
    const std::string raw = text("SELECT metadata FROM auth_profiles WHERE id = 'p1'");
    for (const char* secret : {"at-secret-1", "cs-secret-2", "rt-secret-3"}) {
        EXPECT_EQ(raw.find(secret), std::string::npos) << raw;
    }
    const auto stored = nlohmann::json::parse(raw);
    for (const char* name : {"accessToken", "clientSecret", "refresh_TOKEN"}) {
        EXPECT_TRUE(stored[name].get<std::string>().starts_with("enc:")) << name;
    }
    // What is no secret string stays as it was: other names, a number under
    // a secret-like name, an empty value.
    EXPECT_EQ(stored["ravik_provider"], "true");
    EXPECT_EQ(stored["tokenCount"], 5);
    EXPECT_EQ(stored["email"], "a@b.c");
    EXPECT_EQ(stored["apiKey"], "");

    // The comparison is on the text, so opening must keep the members in their original order.
    // They are not in alphabetical order, so a pass through a JSON type that sorts its keys would
    // be noticed. The three reads here cover the three ways to load a profile.
    EXPECT_EQ((*get_auth_profile(store(), "p1", enc_))->metadata, metadata);
    EXPECT_EQ(list_auth_profiles(store(), enc_)->at(0).metadata, metadata);
    EXPECT_EQ(list_active_auth_profiles(store(), "orvoai", enc_)->at(0).metadata, metadata);

    // Every writer of the column seals; texts that are no object are kept.
    ASSERT_TRUE(update_auth_profile_metadata(store(), "p1", R"({"accessToken":"at-next"})", enc_));
    // Just the start is compared, because what follows the prefix is the sealed value.
    EXPECT_TRUE(text("SELECT metadata FROM auth_profiles").starts_with(R"({"accessToken":"enc:)"));
    EXPECT_EQ((*get_auth_profile(store(), "p1", enc_))->metadata, R"({"accessToken":"at-next"})");
    // The first three are valid JSON but not objects, and the last is no JSON at all. The array
    // contains a secret-like name, but as an element and not as a member with a value, so there is
    // nothing to seal.
    for (const char* other : {"\"token-as-a-string\"", "[\"accessToken\"]", "null", "not json"}) {
        ASSERT_TRUE(update_auth_profile(store(), {.id = "p1", .name = "n", .api_key = "k", .metadata = other}, enc_));
        EXPECT_EQ(text("SELECT metadata FROM auth_profiles"), other);
    }
}

TEST_F(ProviderQueries, OldPlainMetadataReadsAndIsSealedByItsNextWrite) {
    // The row is inserted with plain SQL because the query functions would seal both values.
    sql("INSERT INTO auth_profiles (id, name, provider, api_key, metadata, created_at, updated_at) VALUES "
        "('old', 'Old', 'orvoai', 'sk-plain', '{\"accessToken\":\"at-plain\",\"ravik_provider\":\"true\"}', 1, 1)");
    AuthProfile p = **get_auth_profile(store(), "old", enc_);
    EXPECT_EQ(p.metadata, R"({"accessToken":"at-plain","ravik_provider":"true"})");
    EXPECT_FALSE(p.unreadable());

    // Writing back the values just read is enough to seal them, so old rows are converted by their
    // next update without a separate step.
    ASSERT_TRUE(update_auth_profile(store(), {.id = "old", .name = p.name, .api_key = p.api_key,
                                              .metadata = *p.metadata}, enc_));
    EXPECT_EQ(text("SELECT metadata FROM auth_profiles").find("at-plain"), std::string::npos);
    EXPECT_EQ(text("SELECT api_key FROM auth_profiles").find("sk-plain"), std::string::npos);
    // Reading again shows that sealing changed the stored form and not the values.
    AuthProfile again = **get_auth_profile(store(), "old", enc_);
    EXPECT_EQ(again.metadata, p.metadata);
    EXPECT_EQ(again.api_key, "sk-plain");
}

TEST_F(ProviderQueries, ValuesOfALostKeyAreMarkedAndKeptUntilEnteredAgain) {
    create({.id = "p1", .name = "n", .provider = "orvoai", .api_key = "sk-lost",
            .metadata = R"({"accessToken":"at-lost","ravik_provider":"true"})"});
    // A profile without a key must not be taken for one whose key cannot be opened: its empty
    // value stays unmarked under the new encryptor.
    create({.id = "keyless", .name = "local", .provider = "ollama", .api_key = ""});
    // The stored texts are kept so that the later checks can show that the columns did not change
    // by a single character.
    const std::string sealed_key = text("SELECT api_key FROM auth_profiles WHERE id = 'p1'");
    const std::string sealed_meta = text("SELECT metadata FROM auth_profiles WHERE id = 'p1'");

    // The key that sealed them is gone: a new one opens nothing.
    CredentialEncryptor now;
    secrets::CredentialKey key{};
    key.fill(0x22);
    ASSERT_TRUE(now.init(key));
    AuthProfile p = **get_auth_profile(store(), "p1", now);
    // The key and the metadata are marked separately, and they come back differently. An
    // unreadable key is returned empty, whereas unreadable metadata is returned in its sealed
    // form, so it can be written back as it is.
    EXPECT_TRUE(p.api_key_unreadable);
    EXPECT_TRUE(p.metadata_unreadable);
    EXPECT_EQ(p.api_key, "");
    EXPECT_EQ(p.metadata, sealed_meta);
    EXPECT_FALSE((*get_auth_profile(store(), "keyless", now))->unreadable());

    // Written back without a new key: both sealed values stay as they were.
    ASSERT_TRUE(update_auth_profile(store(), {.id = "p1", .name = "renamed", .api_key = p.api_key,
                                              .metadata = *p.metadata, .keep_api_key = true}, now));
    // keep_api_key makes the update pass over the empty api_key; without it the sealed key would
    // be replaced. The metadata needs no such flag, because values that are already sealed are not
    // sealed a second time.
    EXPECT_EQ(text("SELECT api_key FROM auth_profiles WHERE id = 'p1'"), sealed_key);
    EXPECT_EQ(text("SELECT metadata FROM auth_profiles WHERE id = 'p1'"), sealed_meta);
    // The encryptor with the first key still opens the row, so nothing was lost while the other
    // key was in use.
    EXPECT_EQ((**get_auth_profile(store(), "p1", enc_)).api_key, "sk-lost");

    // Entered again: sealed under the key in force, and no longer marked.
    ASSERT_TRUE(update_auth_profile(store(), {.id = "p1", .name = "renamed", .api_key = "sk-new",
                                              .metadata = R"({"accessToken":"at-new","ravik_provider":"true"})"},
                                    now));
    // Both values were given anew, so the new key opens them and both marks are gone.
    AuthProfile entered = **get_auth_profile(store(), "p1", now);
    EXPECT_FALSE(entered.unreadable());
    EXPECT_EQ(entered.api_key, "sk-new");
    EXPECT_EQ(entered.metadata, R"({"accessToken":"at-new","ravik_provider":"true"})");
}

TEST_F(ProviderQueries, ANewProfileIsActiveWithNullAuthType) {
    AuthProfile p = create({.id = "p1", .name = "n", .provider = "openai", .api_key = "k"});
    EXPECT_EQ(p.is_active, 1);
    // No type was given, and none is filled in: the column stays NULL, which matters for the
    // selection order tested below.
    EXPECT_EQ(p.auth_type, std::nullopt);
    EXPECT_EQ(p.usage_count, 0);
    EXPECT_EQ(p.error_count, 0);
    EXPECT_EQ(p.cooldown_until, std::nullopt);
    EXPECT_EQ(p.created_at, p.updated_at);
    EXPECT_FALSE(get_auth_profile(store(), "missing", enc_)->has_value());

    // Creating is a plain insert, so an id in use is an error and the existing profile is not
    // overwritten.
    auto dup = create_auth_profile(store(), {.id = "p1", .name = "again", .provider = "x", .api_key = "k"}, enc_);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(), "database error: UNIQUE constraint failed: auth_profiles.id");
}

TEST_F(ProviderQueries, SelectionOrderRanksTypeThenPriority) {
    struct Row {
        const char* id;
        std::optional<std::string_view> auth_type;
        std::int64_t priority;
    };
    // The priorities work against the types: "oauth" has the lowest and "api_key" the highest. An
    // order by priority alone would therefore give a different list.
    for (const Row& r : {Row{"api99", "api_key", 99}, Row{"tok10", "token", 10}, Row{"oauth0", "oauth", 0},
                         Row{"null7", std::nullopt, 7}, Row{"OAUTH50", "OAuth", 50}}) {
        profile(r.id, "orvoai", r.auth_type, r.priority);
    }
    // The type decides first: "oauth", "token", "api_key", then everything else. Types are
    // compared with regard to case, so "OAuth" falls into the last group together with NULL, where
    // the higher priority comes first, 50 before 7.
    const Strings expected = {"oauth0", "tok10", "api99", "OAUTH50", "null7"};
    EXPECT_EQ(ids(list_usable_auth_profiles(store(), "orvoai", enc_)), expected);
    EXPECT_EQ(ids(list_active_auth_profiles(store(), "orvoai", enc_)), expected);
    // Provider names are compared with regard to case as well, and an unknown provider gives an
    // empty list.
    EXPECT_EQ(ids(list_usable_auth_profiles(store(), "ORVOAI", enc_)), Strings{});
}

TEST_F(ProviderQueries, NullPrioritySortsLastAndInactiveOrCoolingRowsDropOut) {
    profile("five", "search-brave", "api_key", 5);
    profile("none", "search-brave", "api_key", 0);
    // The helper takes a plain number, so the NULL has to be set afterwards.
    sql("UPDATE auth_profiles SET priority = NULL WHERE id = 'none'");
    profile("off", "search-brave", "api_key", 9);
    ASSERT_TRUE(set_auth_profile_active(store(), "off", 0));
    profile("nullactive", "search-brave", "api_key", 9);
    // NULL in is_active does not count as active, so the row drops out just like one with 0.
    sql("UPDATE auth_profiles SET is_active = NULL WHERE id = 'nullactive'");
    profile("cooling", "search-brave", "api_key", 8);
    sql("UPDATE auth_profiles SET cooldown_until = unixepoch() + 3600 WHERE id = 'cooling'");
    profile("cooled", "search-brave", "api_key", 7);
    // A cooldown that ended a second ago no longer holds the profile back, and nobody has to clear
    // the column.
    sql("UPDATE auth_profiles SET cooldown_until = unixepoch() - 1 WHERE id = 'cooled'");

    // The usable list leaves out "cooling". The active list below ignores the cooldown and puts it
    // first, as its priority is 8 against 7.
    EXPECT_EQ(ids(list_usable_auth_profiles(store(), "search-brave", enc_)), (Strings{"cooled", "five", "none"}));
    EXPECT_EQ(ids(list_active_auth_profiles(store(), "search-brave", enc_)),
              (Strings{"cooling", "cooled", "five", "none"}));
    // The full list filters nothing: the inactive and the cooling profiles are counted too.
    EXPECT_EQ(list_auth_profiles(store(), enc_)->size(), 6u);
}

TEST_F(ProviderQueries, ListAllOrdersByProviderThenPriority) {
    profile("b1", "b", "api_key", 1);
    profile("a1", "a", "api_key", 1);
    profile("a9", "a", "api_key", 9);
    profile("B5", "B", "api_key", 5);
    // Providers are ordered by their bytes, so "B" comes before "a" and is a different provider
    // from "b". Within "a" the higher priority comes first, 9 before 1.
    EXPECT_EQ(ids(list_auth_profiles(store(), enc_)), (Strings{"B5", "a9", "a1", "b1"}));
}

TEST_F(ProviderQueries, UpdateReplacesEveryColumnAndUnknownIdsChangeNothing) {
    // Every optional column starts with a value, so the update below shows what happens to those
    // it does not mention.
    create({.id = "p1", .name = "n", .provider = "openai", .api_key = "k", .model = "gpt", .base_url = "http://x",
            .priority = 2, .auth_type = "token", .metadata = "{\"a\":1}"});
    sql("UPDATE auth_profiles SET is_active = 0, created_at = 7");
    // Fields left out are written as NULL, not kept, so a caller has to pass the whole profile.
    // The provider, the active flag and the creation time are outside the update's reach and stay.
    ASSERT_TRUE(update_auth_profile(store(), {.id = "p1", .name = "renamed", .api_key = "k2", .priority = 4}, enc_));
    AuthProfile p = **get_auth_profile(store(), "p1", enc_);
    EXPECT_EQ(p.name, "renamed");
    EXPECT_EQ(p.api_key, "k2");
    EXPECT_EQ(p.model, std::nullopt);
    EXPECT_EQ(p.base_url, std::nullopt);
    EXPECT_EQ(p.auth_type, std::nullopt);
    EXPECT_EQ(p.metadata, std::nullopt);
    EXPECT_EQ(p.priority, 4);
    EXPECT_EQ(p.provider, "openai");
    EXPECT_EQ(p.is_active, 0);
    EXPECT_EQ(p.created_at, 7);

    ASSERT_TRUE(update_auth_profile_metadata(store(), "p1", "{\"b\":2}"));
    EXPECT_EQ((*get_auth_profile(store(), "p1", enc_))->metadata, "{\"b\":2}");

    // The four calls run while the list is built, before the loop looks at the first result.
    // Unknown ids and providers count as success, and the row count below shows that no call
    // inserted anything.
    for (auto r : {update_auth_profile(store(), {.id = "zz", .name = "x", .api_key = "y"}, enc_),
                   set_auth_profile_active(store(), "zz", 1), delete_auth_profile(store(), "zz"),
                   set_provider_api_key(store(), "nobody", "k", enc_)})
        EXPECT_TRUE(r);
    EXPECT_EQ(count("SELECT COUNT(*) FROM auth_profiles"), 1);
    ASSERT_TRUE(delete_auth_profile(store(), "p1"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM auth_profiles"), 0);
}

TEST_F(ProviderQueries, RotatingAProviderKeyReachesEveryProfile) {
    for (const char* id : {"o1", "o2", "o3"}) profile(id, "orvoai", "oauth", 0);
    profile("other", "openai", "api_key", 0);
    // One call changes the three profiles of the provider, and the profile of the other provider
    // keeps its "k".
    ASSERT_TRUE(set_provider_api_key(store(), "orvoai", "fresh", enc_));
    auto all = list_auth_profiles(store(), enc_);
    ASSERT_TRUE(all);
    for (const auto& p : *all) EXPECT_EQ(p.api_key, p.id == "other" ? "k" : "fresh");
}

TEST_F(ProviderQueries, AStoredValueOfTheWrongClassFailsTheList) {
    profile("p1", "openai", "api_key", 0);
    // SQLite keeps a text that does not look like a number even in a numeric column, so the wrong
    // type surfaces when the row is read. Unlike a key that cannot be opened, it fails the whole
    // list.
    sql("UPDATE auth_profiles SET priority = 'high'");
    auto r = list_auth_profiles(store(), enc_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "database error: Invalid column type Text at index: 6, name: priority");
}

// ---------------------------------------------------------------- model catalogue

TEST_F(ProviderQueries, UpsertInsertsThenRefreshesTheCatalogueColumnsOnly) {
    // The flag is given as false here, so the check on is_active below shows that a first insert
    // takes it from the caller.
    ASSERT_TRUE(upsert_provider_model(store(), {.id = "m1", .provider = "anthropic", .model_id = "claude-x",
                                                .display_name = "Claude X", .context_window = 200000,
                                                .input_price = 3.0, .output_price = 15.0,
                                                .capabilities = "[\"tools\"]", .kind = "[\"smart\"]",
                                                .seeded_version = "1.0.0", .is_active = false}));
    auto first = list_provider_models(store(), "anthropic");
    ASSERT_TRUE(first && first->size() == 1);
    EXPECT_EQ((*first)[0].is_active, 0);
    EXPECT_EQ((*first)[0].is_default, 0);
    EXPECT_EQ((*first)[0].preferred, 0);
    EXPECT_EQ((*first)[0].input_price, 3.0);

    // These stand for choices made after the first insert, which the next upsert has to leave
    // alone.
    sql("UPDATE provider_models SET preferred = 1, is_default = 1, created_at = 3");
    // The provider and the model id are the same as before, and that pair identifies the row: it
    // keeps the id "m1", and "m-new" is not used. The true flag is ignored on a refresh, so a
    // model that is switched off stays off.
    ASSERT_TRUE(upsert_provider_model(store(), {.id = "m-new", .provider = "anthropic", .model_id = "claude-x",
                                                .display_name = "Claude X2", .is_active = true}));
    ProviderModel m = list_provider_models(store(), "anthropic")->at(0);
    EXPECT_EQ(m.id, "m1");
    EXPECT_EQ(m.display_name, "Claude X2");
    EXPECT_EQ(m.is_active, 0);
    EXPECT_EQ(m.is_default, 1);
    EXPECT_EQ(m.preferred, 1);
    EXPECT_EQ(m.created_at, 3);
    // Catalogue values missing from the new entry become NULL; the old ones are not kept.
    EXPECT_EQ(m.context_window, std::nullopt);
    EXPECT_EQ(m.input_price, std::nullopt);
    EXPECT_EQ(m.output_price, std::nullopt);
    EXPECT_EQ(m.seeded_version, std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM provider_models WHERE id = 'm-new'"), 0);
}

TEST_F(ProviderQueries, AnIdOfAnotherPairFailsAndChangesNothing) {
    ASSERT_TRUE(upsert_provider_model(store(), {.id = "m1", .provider = "a", .model_id = "x", .display_name = "X"}));
    // The pair ("a", "y") is new, so this is an insert and not a refresh, and it fails on the id
    // already taken by ("a", "x").
    auto r = upsert_provider_model(store(), {.id = "m1", .provider = "a", .model_id = "y", .display_name = "Y"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "database error: UNIQUE constraint failed: provider_models.id");
    EXPECT_EQ(count("SELECT COUNT(*) FROM provider_models"), 1);
}

TEST_F(ProviderQueries, ListsOrderByteWiseAndTheActiveListNeedsExactlyOne) {
    struct M {
        const char* id;
        const char* provider;
        const char* name;
    };
    for (const M& m : {M{"1", "b", "beta"}, M{"2", "a", "zeta"}, M{"3", "a", "Alpha"}, M{"4", "a", "alpha"},
                       M{"5", "a", "Off"}, M{"6", "a", "Odd"}}) {
        ASSERT_TRUE(upsert_provider_model(store(), {.id = m.id, .provider = m.provider, .model_id = m.id,
                                                    .display_name = m.name}));
    }
    ASSERT_TRUE(set_provider_model_active(store(), "5", 0));
    // A value that is neither 0 nor 1 checks that the active list compares with exactly 1 and does
    // not accept any nonzero flag.
    sql("UPDATE provider_models SET is_active = 2 WHERE id = '6'");
    // Names are ordered by their bytes, capitals before small letters: Alpha, Odd, Off, alpha,
    // zeta.
    EXPECT_EQ(model_ids(list_provider_models(store(), "a")), (Strings{"3", "6", "5", "4", "2"}));
    // The provider comes before the name, so "beta" of provider "b" is last although it would sort
    // before "zeta".
    EXPECT_EQ(model_ids(list_all_provider_models(store())), (Strings{"3", "6", "5", "4", "2", "1"}));
    EXPECT_EQ(model_ids(list_active_provider_models(store(), "a")), (Strings{"3", "4", "2"}));

    ASSERT_TRUE(set_provider_model_preferred(store(), "3", 1));
    // Unknown ids succeed without effect, so the count below finds the one row that was really
    // marked.
    ASSERT_TRUE(set_provider_model_preferred(store(), "nope", 1));
    ASSERT_TRUE(set_provider_model_active(store(), "nope", 1));
    EXPECT_EQ(count("SELECT COUNT(*) FROM provider_models WHERE preferred = 1"), 1);
}

TEST_F(ProviderQueries, AnIntegerPriceReadsAsAFloat) {
    ASSERT_TRUE(upsert_provider_model(store(), {.id = "m1", .provider = "a", .model_id = "x", .display_name = "X"}));
    sql("UPDATE provider_models SET input_price = 2");
    // REAL affinity: the integer is kept as a real of the same value.
    EXPECT_EQ(list_provider_models(store(), "a")->at(0).input_price, 2.0);
}

}  // namespace
}  // namespace orvo::db::test
