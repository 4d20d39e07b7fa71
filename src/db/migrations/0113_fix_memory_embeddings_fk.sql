-- +goose Up
-- The reference of memory_embeddings named the table that the chunk rebuild
-- renamed away; it names memory_chunks again.
DROP TABLE IF EXISTS memory_embeddings;
CREATE TABLE memory_embeddings (
    id INTEGER PRIMARY KEY,
    chunk_id INTEGER REFERENCES memory_chunks(id) ON DELETE CASCADE,
    model TEXT NOT NULL,
    dimensions INTEGER NOT NULL,
    embedding BLOB NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_memory_embeddings_chunk ON memory_embeddings(chunk_id);

-- +goose Down
-- Nothing to undo.
