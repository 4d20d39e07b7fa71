/*
 * Feeds a session's new chat messages into the chunk and embedding tables and records how far it
 * got. index_transcript reads the mark, loads the messages after it, handles them batch by batch
 * (join, cut, embed, store) and writes the new mark once at the end. Embedding and insert errors
 * are logged and skip only the batch or chunk concerned, so the mark can move even when some text
 * was not stored.
 */
#include "agent/memory/transcript_index.h"

#include <algorithm>
#include <string>
#include <vector>

#include "agent/memory/chunking.h"
#include "ai/embedding.h"
#include "core/log.h"
#include "core/utf8.h"
#include "db/memory_chunk_queries.h"
#include "db/memory_vector_queries.h"
#include "db/session_queries.h"

namespace orvo::agent::memory {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::transcript");
    return l;
}

}  // namespace

void index_transcript(const db::Store& store, const ai::EmbeddingProvider& embedder, std::string_view session_id,
                      std::string_view chat_id, std::string_view owner) {
    std::int64_t mark = 0;
    // An unreadable or missing session, or one without a mark, leaves 0, so the messages are
    // listed from the start.
    if (auto s = db::get_session(store, session_id); s && *s) mark = (**s).last_embedded_message_id.value_or(0);
    auto messages = db::list_transcript_messages(store, chat_id, mark);
    if (!messages) {
        log().debug("failed to load messages for transcript indexing", {{"error", messages.error().to_string()}});
        return;
    }
    if (messages->empty()) return;
    const std::string model = embedder.model();
    const auto dimensions = static_cast<std::int64_t>(embedder.dimensions());
    std::int64_t highest = mark;
    // Twelve messages make batches of 5, 5 and 2; the short last batch is not held back for later
    // messages.
    for (std::size_t at = 0; at < messages->size(); at += k_transcript_batch) {
        const std::size_t end = std::min(messages->size(), at + k_transcript_batch);
        std::string transcript;
        for (std::size_t i = at; i < end; ++i) {
            const auto& m = (*messages)[i];
            if (i > at) transcript += '\n';
            transcript += m.role + ": ";
            transcript += core::truncate_utf8_bytes(m.content, k_transcript_line_bytes);
            // A batch counts as handled before it is embedded: one whose
            // embedding fails is not tried again.
            highest = std::max(highest, m.rowid);
        }
        const auto pieces = chunk_text(transcript);
        std::vector<std::string> texts;
        for (const auto& p : pieces) texts.push_back(p.text);
        auto vectors = embedder.embed(texts);
        if (!vectors) {
            log().warn("transcript embedding failed", {{"error", vectors.error().to_string()}});
            continue;
        }
        // Chunks and vectors are paired by position; the smaller count guards against an embedder
        // that returns fewer vectors than texts.
        const std::size_t n = std::min(pieces.size(), vectors->size());
        for (std::size_t i = 0; i < n; ++i) {
            // chunk_index starts again at 0 in each batch, so it does not identify a chunk within
            // the session.
            db::NewMemoryChunk c{.memory_id = std::nullopt,
                                 .chunk_index = static_cast<std::int64_t>(i),
                                 .text = pieces[i].text,
                                 .source = "session",
                                 .path = session_id,
                                 .start_char = static_cast<std::int64_t>(pieces[i].start),
                                 .end_char = static_cast<std::int64_t>(pieces[i].end),
                                 .model = model,
                                 .user_id = owner};
            // The chunk goes first because its id keys the embedding row. If the embedding insert
            // fails, the chunk stays without one.
            auto chunk_id = db::insert_memory_chunk(store, c);
            if (!chunk_id) {
                log().debug("failed to insert session chunk", {{"error", chunk_id.error().to_string()}});
                continue;
            }
            const auto bytes = db::embedding_to_bytes((*vectors)[i]);
            if (auto e = db::insert_memory_embedding(store, *chunk_id, model, dimensions, bytes); !e) {
                log().debug("failed to insert session embedding", {{"error", e.error().to_string()}});
            }
        }
    }
    if (highest <= mark) return;
    // One write after the last batch: if it fails, the stored mark stays old and the next call
    // handles the same messages again.
    if (auto r = db::update_last_embedded_message_id(store, session_id, highest); !r) {
        log().warn("failed to update last_embedded_message_id", {{"error", r.error().to_string()}});
        return;
    }
    log().info("updated transcript index high-water mark", {{"session_id", session_id}, {"highest_id", highest}});
}

}  // namespace orvo::agent::memory
