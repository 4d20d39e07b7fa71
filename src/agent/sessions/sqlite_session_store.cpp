// The session store over the database queries.
#include "agent/sessions/session_store.h"

#include "db/chat_queries.h"
#include "db/compaction_queries.h"
#include "db/session_queries.h"
#include "db/statement.h"
#include "db/store.h"

namespace orvo::agent {
namespace {

using types::Result;

// Each override turns one SessionStore call into a database query on the shared store and hands
// the query's error back to the caller. The class keeps no other state, so nothing read here is
// remembered between calls; the caching is done in SessionManager.
class SqliteSessionStore final : public SessionStore {
public:
    explicit SqliteSessionStore(std::shared_ptr<db::Store> store) : store_(std::move(store)) {}

    Result<Session> upsert_session(const std::string& id, const std::string& name, const std::string& scope,
                                   const std::string& scope_id) override {
        return db::create_session(*store_, id, name, scope, scope_id);
    }

    Result<void> set_active_chat_id(const std::string& session_id, const std::string& chat_id) override {
        return db::set_session_active_chat_id(*store_, session_id, chat_id);
    }

    // Three outcomes must stay apart: a failed read is an error, a missing row is a success
    // holding no value, and a found row gives its chat. A row named "agent:a1:web" with active
    // chat "c1" gives "c1"; without an active chat it gives "agent:a1:web".
    Result<std::optional<std::string>> get_session_chat_id(const std::string& session_id) override {
        auto row = db::get_session(*store_, session_id);
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<std::string>{};
        if ((*row)->active_chat_id) return (*row)->active_chat_id;
        return (*row)->name;
    }

    Result<std::optional<std::string>> get_session_name(const std::string& session_id) override {
        auto row = db::get_session(*store_, session_id);
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<std::string>{};
        return (*row)->name;
    }

    // The lookup goes by name alone, while upsert_session tells rows apart by name, scope and
    // scope id, so the key by itself need not single out one row.
    Result<std::optional<std::string>> get_session_id_by_name(const std::string& key) override {
        auto row = db::get_session_by_name(*store_, key);
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::optional<std::string>{};
        return std::optional<std::string>((*row)->id);
    }

    // Stores the message without counting it, since no count request is passed on;
    // insert_counted_session_message does both.
    Result<ChatMessage> insert_session_message(const NewChatMessage& m) override {
        return db::append_chat_message(*store_, m.id, m.chat_id, m.role, m.content, view(m.tool_calls),
                                       view(m.tool_results), m.token_estimate, view(m.metadata),
                                       view(m.session_name));
    }

    Result<CountedMessage> insert_counted_session_message(const NewChatMessage& m,
                                                          const std::string& session_id) override {
        // The chat row, the message and the session's count in one commit,
        // before the message's tool calls start.
        db::SessionMessageCount count{session_id, std::nullopt};
        // The query reports through `count` as well as its return value: a failed count lands in
        // count.error while the message still comes back. That field is therefore read only after
        // the message is known to be stored.
        auto message = db::append_chat_message(*store_, m.id, m.chat_id, m.role, m.content, view(m.tool_calls),
                                               view(m.tool_results), m.token_estimate, view(m.metadata),
                                               view(m.session_name), &count);
        if (!message) return std::unexpected(std::move(message.error()));
        return CountedMessage{std::move(*message), std::move(count.error)};
    }

    Result<void> update_session_message(const std::string& message_id, const std::string& content) override {
        // The nullopt takes the place of the metadata, which is how the old metadata gets cleared
        // along with the content change.
        return db::update_chat_message(*store_, message_id, content, std::nullopt);
    }

    Result<bool> mark_last_answer_stopped(const std::string& chat_id) override {
        return db::mark_last_answer_stopped(*store_, chat_id);
    }

    // This and the next two overrides are what make compaction state last; the base class versions
    // report no state and answer false.
    Result<std::optional<db::CompactionState>> get_compaction_state(const std::string& session_id) override {
        return db::get_compaction_state(*store_, session_id);
    }
    Result<bool> record_window_compaction(const std::string& session_id, std::int64_t old_mark, std::int64_t new_mark,
                                          const std::string& summary) override {
        return db::record_window_compaction(*store_, session_id, old_mark, new_mark, summary);
    }
    Result<bool> store_checkpoint_if_current(const std::string& session_id, const std::string& chat_id,
                                             std::int64_t mark, const std::string& checkpoint) override {
        return db::store_checkpoint_if_current(*store_, session_id, chat_id, mark, checkpoint);
    }

    Result<void> increment_message_count(const std::string& session_id) override {
        auto conn = store_->get_conn();
        if (!conn) return std::unexpected(conn.error());
        // COALESCE lets a NULL count start at zero, so NULL becomes 1 and 4 becomes 5; NULL + 1
        // would stay NULL in SQL. An id without a row updates nothing, and that is not an error.
        auto done = (*conn)->execute(
            "UPDATE sessions SET message_count = COALESCE(message_count, 0) + 1, updated_at = unixepoch() WHERE id = ?1",
            {session_id});
        if (!done) return std::unexpected(db::db_error(done.error()));
        return {};
    }

    Result<std::vector<ChatMessage>> get_chat_messages(const std::string& chat_id) override {
        return db::get_chat_messages(*store_, chat_id);
    }

    Result<std::string> get_session_active_task(const std::string& session_id) override {
        return db::get_session_active_task(*store_, session_id);
    }
    Result<void> set_session_active_task(const std::string& session_id, const std::string& task) override {
        return db::set_session_active_task(*store_, session_id, task);
    }
    Result<void> clear_session_active_task(const std::string& session_id) override {
        return db::clear_session_active_task(*store_, session_id);
    }

    Result<std::vector<db::PendingTask>> list_session_work_tasks(const std::string& session_id) override {
        // The prefix must match the one used when the tasks are written: session "s1" reads the
        // list "session:s1".
        return db::list_tracking_tasks(*store_, "session:" + session_id);
    }

private:
    // Borrows the text instead of copying it, so the argument must outlive the view; here the
    // views point into the message passed by the caller. An absent value stays absent, while an
    // empty string becomes a present, empty view.
    static std::optional<std::string_view> view(const std::optional<std::string>& s) {
        if (!s) return std::nullopt;
        return std::string_view(*s);
    }

    std::shared_ptr<db::Store> store_;
};

}  // namespace

// The store must not be null, since the methods dereference it unchecked. The result shares
// ownership, keeping the database store alive as long as it is in use.
std::shared_ptr<SessionStore> sqlite_session_store(std::shared_ptr<db::Store> store) {
    return std::make_shared<SqliteSessionStore>(std::move(store));
}

}  // namespace orvo::agent
