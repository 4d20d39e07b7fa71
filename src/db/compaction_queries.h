#pragma once
// The session row's compaction state: the summary a history-window cut
// extends with its digest, the high-water mark of messages already digested
// (`last_summarized_count`, the number of the chat's oldest messages that
// went into the summary) and `compaction_count`, which grows by one per
// window compaction and nowhere else (the memory flush waits for it).
//
// The conversation a compaction read is identified by the session's chat
// (`active_chat_id`, else its name) together with the mark: starting a new
// chat moves the first, clearing or replacing the conversation puts the
// mark back to 0, so a late checkpoint never lands on a newer conversation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

struct CompactionState {
    std::string summary;           // empty when unset
    std::int64_t summarized = 0;   // last_summarized_count
    std::int64_t compactions = 0;  // compaction_count
};

// Absent when the session has no row.
types::Result<std::optional<CompactionState>> get_compaction_state(const Store& store, std::string_view session_id);

// One window compaction: the summary with the digest of newly dropped
// messages, the new mark and compaction_count + 1, stamped. Only while the
// mark still reads `old_mark` (another run of the session may have digested
// the same messages first): false when it did not.
types::Result<bool> record_window_compaction(const Store& store, std::string_view session_id, std::int64_t old_mark,
                                             std::int64_t new_mark, std::string_view summary);

// Stores a model-written checkpoint while the session still holds the
// conversation it was read from: the same chat, its mark not put back below
// `mark`. False when the conversation moved on (nothing is written).
types::Result<bool> store_checkpoint_if_current(const Store& store, std::string_view session_id,
                                                std::string_view chat_id, std::int64_t mark,
                                                std::string_view checkpoint);

}  // namespace orvo::db
