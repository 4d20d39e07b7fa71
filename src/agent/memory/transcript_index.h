#pragma once
// The transcript index: a session's user and assistant messages not indexed
// yet are joined five at a time into short transcripts ("{role}: {content}"
// lines, each content cut to 500 bytes), cut with chunk_text, embedded and
// stored as session chunks (source "session", the session id as path, no
// memory) with their embeddings. The session's mark (last_embedded_message_id)
// then moves to the newest message handled.
//
// The mark is the messages' rowid in chat_messages, which grows with every
// insert (message ids are random UUID texts and have no order), and the
// messages are those of the chat the session resolves to.
#include <string_view>

namespace orvo::ai {
class EmbeddingProvider;
}
namespace orvo::db {
class Store;
}

namespace orvo::agent::memory {

inline constexpr std::size_t k_transcript_batch = 5;
inline constexpr std::size_t k_transcript_line_bytes = 500;

// Never fails towards the caller; failures are logged (target
// orvo_agent::transcript). `chat_id` is the chat the session resolves to.
void index_transcript(const db::Store& store, const ai::EmbeddingProvider& embedder, std::string_view session_id,
                      std::string_view chat_id, std::string_view owner);

}  // namespace orvo::agent::memory
