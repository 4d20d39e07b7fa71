-- +goose Up
-- The registry of stored work-document contents, one row per distinct content.
CREATE TABLE IF NOT EXISTS work_content_blobs (
    hash TEXT PRIMARY KEY,
    ext TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);

-- +goose Down
DROP TABLE IF EXISTS work_content_blobs;
