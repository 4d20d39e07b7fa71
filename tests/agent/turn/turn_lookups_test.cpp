/*
 * Checks the look-ups a turn makes by key: the context id inside a session key, a model definition
 * by its reference, the session key for an id, and a skill by name and agent. The first two are
 * plain tables of input and expected result. The session test puts a counting store between a
 * fresh manager and the SQLite store, so that cached answers can be told from new reads. The skill
 * test fills an in-memory table and a real file, then asks for the same names as different agents.
 */
#include "agent/turn/turn_lookups.h"

#include <fstream>
#include <map>
#include <shared_mutex>

#include <gtest/gtest.h>

#include "agent/sessions/session_manager.h"
#include "agent/skills/skill_lookup.h"
#include "agent_test_support.h"

namespace orvo::agent {
namespace {

// Changes rows behind the session manager's back. A failed ASSERT leaves just this helper, so the
// calling test is marked as failed but runs on.
void exec(db::Store& store, const std::string& sql) {
    auto conn = store.get_conn();
    ASSERT_TRUE(conn);
    auto r = (*conn)->execute(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
}

TEST(TurnLookups, ContextIdFromSessionKey) {
    // The rows fit a split at the colons into exactly four parts, the first being "agent" in lower
    // case, with the last part as the result. "agent:::" has four parts, the last one empty, so it
    // gives an empty id, which is not the same as no id. Five parts give nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"agent:a1:thread:t9", "t9"},
        {"agent:a1:thread:", ""},
        {"agent:a1:t9", std::nullopt},
        {"agent:a1:thread:t9:x", std::nullopt},
        {"acp:a1:thread:t9", std::nullopt},
        {"Agent:a1:thread:t9", std::nullopt},
        {"agent:::", ""},
        {"", std::nullopt},
    };
    for (const auto& [key, ctx] : cases) EXPECT_EQ(context_id_from_session_key(key), ctx) << key;
}

TEST(TurnLookups, ModelDefinitionByReference) {
    config::ModelsConfig catalog;
    auto def = [](std::string id, std::int64_t window) {
        config::ModelDef d;
        d.id = std::move(id);
        d.contextWindow = window;
        return d;
    };
    // The first slash parts provider from model, so "p1/org/m2" means model "org/m2" of "p1". A
    // reference without a slash goes to the provider with the empty name, which is why "bare" is
    // found and "m1" is not. Of the two "m1" entries the first wins, giving 1000 and not 9999.
    catalog.providers["p1"] = {def("m1", 1000), def("org/m2", 2000), def("", 3000), def("m1", 9999)};
    catalog.providers[""] = {def("bare", 4000)};
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"p1/m1", 1000},      {"p1/org/m2", 2000},     {"p1/", 3000},           {"bare", 4000},
        {"m1", std::nullopt}, {"P1/m1", std::nullopt}, {"p1/M1", std::nullopt}, {"p2/m1", std::nullopt},
    };
    for (const auto& [ref, window] : cases) {
        auto found = lookup_model_def(catalog, ref);
        EXPECT_EQ(found ? std::optional<std::int64_t>(found->contextWindow) : std::nullopt, window) << ref;
    }
}

// The SQLite store, counting the session-name reads and failing them on
// request.
class CountingStore : public SessionStore {
public:
    explicit CountingStore(std::shared_ptr<SessionStore> inner) : inner_(std::move(inner)) {}
    types::Result<std::optional<std::string>> get_session_name(const std::string& id) override {
        // Counted before the failure check, so a failed read adds to the total as well.
        name_reads += 1;
        if (fail) return std::unexpected(types::CoreError::database("disk I/O error"));
        return inner_->get_session_name(id);
    }
    types::Result<Session> upsert_session(const std::string& id, const std::string& name, const std::string& scope,
                                          const std::string& scope_id) override {
        return inner_->upsert_session(id, name, scope, scope_id);
    }
    types::Result<void> set_active_chat_id(const std::string& s, const std::string& c) override {
        return inner_->set_active_chat_id(s, c);
    }
    types::Result<std::optional<std::string>> get_session_chat_id(const std::string& s) override {
        return inner_->get_session_chat_id(s);
    }
    types::Result<std::optional<std::string>> get_session_id_by_name(const std::string& k) override {
        return inner_->get_session_id_by_name(k);
    }
    types::Result<ChatMessage> insert_session_message(const NewChatMessage& m) override {
        return inner_->insert_session_message(m);
    }
    types::Result<void> increment_message_count(const std::string& s) override {
        return inner_->increment_message_count(s);
    }
    types::Result<std::vector<ChatMessage>> get_chat_messages(const std::string& c) override {
        return inner_->get_chat_messages(c);
    }
    types::Result<std::string> get_session_active_task(const std::string& s) override {
        return inner_->get_session_active_task(s);
    }
    types::Result<void> set_session_active_task(const std::string& s, const std::string& task) override {
        return inner_->set_session_active_task(s, task);
    }
    types::Result<void> clear_session_active_task(const std::string& s) override {
        return inner_->clear_session_active_task(s);
    }

    int name_reads = 0;
    bool fail = false;

private:
    std::shared_ptr<SessionStore> inner_;
};

TEST(TurnLookups, SessionKeyIsReadOnceAndCached) {
    test::StoreFixture f;
    auto session = f.sessions->get_or_create("agent:a1:thread:t9", "u1");
    ASSERT_TRUE(session);
    // Wraps the same database that f.sessions wrote to, so the session created above can be found
    // through it.
    auto counting = std::make_shared<CountingStore>(sqlite_session_store(f.store));
    SessionManager fresh(counting);  // empty caches

    counting->fail = true;
    auto failed = fresh.session_key_for_id(session->id);
    ASSERT_FALSE(failed);  // the read's error, not cached
    EXPECT_EQ(failed.error().to_string(), types::CoreError::database("disk I/O error").to_string());
    counting->fail = false;

    // The earlier failure left nothing behind, so this call reads the store again and succeeds.
    EXPECT_EQ(fresh.session_key_for_id(session->id), "agent:a1:thread:t9");
    // Renames the row in the database; a manager that read it again would now answer "renamed".
    exec(*f.store, "UPDATE sessions SET name = 'renamed'");
    EXPECT_EQ(fresh.session_key_for_id(session->id), "agent:a1:thread:t9");  // from the cache
    // One failed read and one good one; the call after the rename added none.
    EXPECT_EQ(counting->name_reads, 2);

    // An id without a row is a success with an empty key, not an error.
    EXPECT_EQ(fresh.session_key_for_id("no-such-session"), "");
    // The row now exists, so a second read would return its name; the count of 3 shows that none
    // took place.
    exec(*f.store,
         "INSERT INTO sessions (id, name, created_at, updated_at) VALUES ('no-such-session', 'agent:x:y:z', 0, 0)");
    EXPECT_EQ(fresh.session_key_for_id("no-such-session"), "");  // the empty key stays cached
    EXPECT_EQ(counting->name_reads, 3);
}

// The loader's table in memory, behind its reader-writer lock; skill files
// are read from disk with their front matter cut off.
class MemorySkillTable : public SkillTableReader {
public:
    void put(const std::string& key, SkillRecord record) {
        std::unique_lock lk(mu_);
        table_[key] = std::move(record);
    }
    // The order of the keys decides, not the order of the table: the first one present is
    // returned. The result is a copy made under the shared lock, so a caller can fill in its text
    // without changing the table.
    std::optional<SkillRecord> copy_first_entry(const std::vector<std::string>& keys) const override {
        std::shared_lock lk(mu_);
        for (const auto& key : keys) {
            if (auto it = table_.find(key); it != table_.end()) return it->second;
        }
        return std::nullopt;
    }
    // Replaces the instructions of the record passed in. A file that cannot be opened reads as
    // empty text, so any instructions already there would be lost.
    void read_skill_markdown(SkillRecord& skill) const override {
        reads += 1;
        std::ifstream in(skill.source_path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Front matter is cut only if the text opens with a fence line and a closing one follows;
        // otherwise the whole text stays. For the file in the test below, the closing fence is
        // found at 19, and skipping its 5 characters starts the text at 24, the "S" of
        // "Summarise".
        if (auto end = text.find("\n---\n"); text.starts_with("---\n") && end != std::string::npos) {
            text = text.substr(end + 5);
        }
        skill.instructions = text;
    }
    // at() throws for a missing key instead of adding an empty record as operator[] would.
    const SkillRecord& stored(const std::string& key) const { return table_.at(key); }

    mutable int reads = 0;

private:
    mutable std::shared_mutex mu_;
    std::map<std::string, SkillRecord> table_;
};

TEST(SkillLookup, OwnedSkillsGoToTheirOwnerAndSharedOnesToEveryone) {
    test::StoreFixture f;  // for its private folder
    const auto md = f.dir.path() / "SKILL.md";
    std::ofstream(md) << "---\nname: summarise\n---\nSummarise the text.\n";

    MemorySkillTable table;
    // The shared skill has a path and no text, so its instructions have to come from the file.
    table.put("summarise", {"summarise", std::nullopt, md.string(), ""});
    // The owned records hold text and no path. Reading a file for them would leave the text empty,
    // so the results below also show that stored text is returned as it is.
    table.put("agent-7::report", {"report", "agent-7", "", "own report"});
    table.put("private", {"private", "agent-7", "", "mine"});

    auto shared = load_skill_content(&table, "summarise", std::nullopt);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->instructions, "Summarise the text.\n");
    EXPECT_TRUE(load_skill_content(&table, "summarise", "agent-8"));
    EXPECT_EQ(table.stored("summarise").instructions, "");  // the table keeps its empty text
    EXPECT_EQ(table.reads, 2);                              // so each look-up reads the file

    EXPECT_EQ(load_skill_content(&table, "report", "agent-7")->instructions, "own report");
    EXPECT_FALSE(load_skill_content(&table, "report", "agent-8"));
    EXPECT_FALSE(load_skill_content(&table, "report", std::nullopt));
    // An owned skill under a plain key is still its owner's only.
    EXPECT_TRUE(load_skill_content(&table, "private", "agent-7"));
    // The owner is compared even when the key itself matches, so neither another agent nor a
    // caller without an agent gets the record.
    EXPECT_FALSE(load_skill_content(&table, "private", "agent-8"));
    EXPECT_FALSE(load_skill_content(&table, "private", std::nullopt));

    // With both "agent-7::report" and "report" in the table, the owner's key is preferred for
    // agent-7, and the others fall through to the shared record.
    table.put("report", {"report", std::nullopt, "", "shared report"});
    EXPECT_EQ(load_skill_content(&table, "report", "agent-7")->instructions, "own report");
    EXPECT_EQ(load_skill_content(&table, "report", "agent-8")->instructions, "shared report");
    EXPECT_EQ(load_skill_content(&table, "report", std::nullopt)->instructions, "shared report");

    EXPECT_FALSE(load_skill_content(&table, "unknown", "agent-7"));
    EXPECT_FALSE(load_skill_content(nullptr, "summarise", std::nullopt));  // no loader: nothing found
}

}  // namespace
}  // namespace orvo::agent
