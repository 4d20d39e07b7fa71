-- +goose Up
-- Chunk offsets are character offsets (start_char, end_char) instead of line
-- numbers; memory_id stays nullable, since chunks of session transcripts
-- belong to no memory. The full-text index is rebuilt from the copied rows.
DROP TRIGGER IF EXISTS memory_chunks_au;
DROP TRIGGER IF EXISTS memory_chunks_ad;
DROP TRIGGER IF EXISTS memory_chunks_ai;
DROP TABLE IF EXISTS memory_chunks_fts;
DROP INDEX IF EXISTS idx_memory_chunks_user_id;
DROP INDEX IF EXISTS idx_memory_chunks_source;
DROP INDEX IF EXISTS idx_memory_chunks_model;
DROP INDEX IF EXISTS idx_memory_chunks_memory_id;

ALTER TABLE memory_chunks RENAME TO memory_chunks_old;

CREATE TABLE memory_chunks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    memory_id INTEGER REFERENCES memories(id) ON DELETE CASCADE,
    chunk_index INTEGER NOT NULL,
    text TEXT NOT NULL,
    source TEXT DEFAULT 'memory',
    path TEXT DEFAULT '',
    start_char INTEGER DEFAULT 0,
    end_char INTEGER DEFAULT 0,
    model TEXT DEFAULT '',
    user_id TEXT NOT NULL DEFAULT '',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

INSERT INTO memory_chunks (id, memory_id, chunk_index, text, source, path, start_char, end_char, model, user_id, created_at)
SELECT id, memory_id, chunk_index, text, source, path, start_line, end_line, model, user_id, created_at FROM memory_chunks_old;

DROP TABLE memory_chunks_old;

CREATE INDEX IF NOT EXISTS idx_memory_chunks_memory_id ON memory_chunks(memory_id);
CREATE INDEX IF NOT EXISTS idx_memory_chunks_model ON memory_chunks(model);
CREATE INDEX IF NOT EXISTS idx_memory_chunks_source ON memory_chunks(source);
CREATE INDEX IF NOT EXISTS idx_memory_chunks_user_id ON memory_chunks(user_id);

CREATE VIRTUAL TABLE IF NOT EXISTS memory_chunks_fts USING fts5(text, source, path, content='memory_chunks', content_rowid='id');
INSERT INTO memory_chunks_fts(rowid, text, source, path)
SELECT id, text, source, path FROM memory_chunks;

-- +goose StatementBegin
CREATE TRIGGER IF NOT EXISTS memory_chunks_ai AFTER INSERT ON memory_chunks BEGIN
    INSERT INTO memory_chunks_fts(rowid, text, source, path) VALUES (new.id, new.text, new.source, new.path);
END;
-- +goose StatementEnd

-- +goose StatementBegin
CREATE TRIGGER IF NOT EXISTS memory_chunks_ad AFTER DELETE ON memory_chunks BEGIN
    INSERT INTO memory_chunks_fts(memory_chunks_fts, rowid, text, source, path) VALUES ('delete', old.id, old.text, old.source, old.path);
END;
-- +goose StatementEnd

-- +goose StatementBegin
CREATE TRIGGER IF NOT EXISTS memory_chunks_au AFTER UPDATE ON memory_chunks BEGIN
    INSERT INTO memory_chunks_fts(memory_chunks_fts, rowid, text, source, path) VALUES ('delete', old.id, old.text, old.source, old.path);
    INSERT INTO memory_chunks_fts(rowid, text, source, path) VALUES (new.id, new.text, new.source, new.path);
END;
-- +goose StatementEnd

-- +goose Down
-- Line offsets are not restored.
