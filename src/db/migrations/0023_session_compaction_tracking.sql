ALTER TABLE sessions ADD COLUMN compaction_count INTEGER DEFAULT 0;
ALTER TABLE sessions ADD COLUMN memory_flush_at INTEGER;
ALTER TABLE sessions ADD COLUMN memory_flush_compaction_count INTEGER;
