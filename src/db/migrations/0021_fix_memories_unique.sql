-- +goose Up
-- Rebuilds memories without the table-level UNIQUE(namespace, key): from here
-- on a memory is unique by (namespace, key, user_id) alone. Runs with foreign
-- keys off so that dropping the old table leaves the chunks that refer to
-- memories untouched.
PRAGMA foreign_keys=OFF;

CREATE TABLE _memories_rebuild (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    namespace TEXT NOT NULL DEFAULT 'default',
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    tags TEXT,
    metadata TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    accessed_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    access_count INTEGER DEFAULT 0,
    user_id TEXT NOT NULL DEFAULT ''
);

INSERT INTO _memories_rebuild (id, namespace, key, value, tags, metadata, created_at, updated_at, accessed_at, access_count, user_id)
SELECT id, namespace, key, value, tags, metadata, created_at, updated_at, accessed_at, access_count, user_id FROM memories;

DROP TRIGGER IF EXISTS memories_ai;
DROP TRIGGER IF EXISTS memories_ad;
DROP TRIGGER IF EXISTS memories_au;
DROP TABLE memories;
ALTER TABLE _memories_rebuild RENAME TO memories;

CREATE INDEX idx_memories_namespace ON memories(namespace);
CREATE INDEX idx_memories_key ON memories(key);
CREATE INDEX idx_memories_tags ON memories(tags);
CREATE INDEX idx_memories_user_id ON memories(user_id);
CREATE UNIQUE INDEX idx_memories_namespace_key_user ON memories(namespace, key, user_id);

-- +goose StatementBegin
CREATE TRIGGER memories_ai AFTER INSERT ON memories BEGIN
    INSERT INTO memories_fts(rowid, key, value, tags) VALUES (new.id, new.key, new.value, new.tags);
END;
-- +goose StatementEnd

-- +goose StatementBegin
CREATE TRIGGER memories_ad AFTER DELETE ON memories BEGIN
    INSERT INTO memories_fts(memories_fts, rowid, key, value, tags) VALUES ('delete', old.id, old.key, old.value, old.tags);
END;
-- +goose StatementEnd

-- +goose StatementBegin
CREATE TRIGGER memories_au AFTER UPDATE ON memories BEGIN
    INSERT INTO memories_fts(memories_fts, rowid, key, value, tags) VALUES ('delete', old.id, old.key, old.value, old.tags);
    INSERT INTO memories_fts(rowid, key, value, tags) VALUES (new.id, new.key, new.value, new.tags);
END;
-- +goose StatementEnd

PRAGMA foreign_keys=ON;

-- +goose Down
-- The table-level uniqueness is not restored.
