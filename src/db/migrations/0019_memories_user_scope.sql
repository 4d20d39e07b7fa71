-- +goose Up
-- Memories and chunks belong to an owner id (the memory scope): the same key
-- may exist once per owner.
ALTER TABLE memories ADD COLUMN user_id TEXT NOT NULL DEFAULT '';
ALTER TABLE memory_chunks ADD COLUMN user_id TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS idx_memories_user_id ON memories(user_id);
CREATE INDEX IF NOT EXISTS idx_memory_chunks_user_id ON memory_chunks(user_id);

DROP INDEX IF EXISTS memories_namespace_key;
CREATE UNIQUE INDEX IF NOT EXISTS idx_memories_namespace_key_user ON memories(namespace, key, user_id);

-- +goose Down
DROP INDEX IF EXISTS idx_memories_namespace_key_user;
DROP INDEX IF EXISTS idx_memory_chunks_user_id;
DROP INDEX IF EXISTS idx_memories_user_id;
