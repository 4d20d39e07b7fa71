-- +goose Up
-- Staged self-improvement writes waiting for the owner's decision.
CREATE TABLE pending_writes (
    id TEXT PRIMARY KEY,
    agent_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    action TEXT NOT NULL,
    target TEXT NOT NULL,
    content TEXT,
    gist TEXT NOT NULL,
    target_hash TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending',
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    resolved_at INTEGER
);
CREATE INDEX idx_pending_writes_status ON pending_writes(status, created_at);
