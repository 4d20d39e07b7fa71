-- +goose Up
-- Write bursts per memory scope since its last consolidation.
CREATE TABLE IF NOT EXISTS memory_scope_activity (
    user_id TEXT PRIMARY KEY,
    write_events INTEGER NOT NULL DEFAULT 0,
    last_write_at DATETIME,
    last_consolidated_at DATETIME
);

-- +goose Down
DROP TABLE IF EXISTS memory_scope_activity;
