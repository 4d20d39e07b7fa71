-- +goose Up
-- Runs go with their workflow. Foreign keys are off for the rebuild, so
-- that dropping the old table leaves the activity results untouched.
PRAGMA foreign_keys=OFF;

CREATE TABLE workflow_runs_new (
    id TEXT PRIMARY KEY,
    workflow_id TEXT NOT NULL REFERENCES workflows(id) ON DELETE CASCADE,
    trigger_type TEXT NOT NULL,
    trigger_detail TEXT,
    status TEXT NOT NULL DEFAULT 'running',
    inputs TEXT,
    current_activity TEXT,
    total_tokens_used INTEGER DEFAULT 0,
    error TEXT,
    error_activity TEXT,
    session_key TEXT,
    started_at INTEGER NOT NULL DEFAULT (unixepoch()),
    completed_at INTEGER
);

INSERT INTO workflow_runs_new (id, workflow_id, trigger_type, trigger_detail, status, inputs, current_activity,
                               total_tokens_used, error, error_activity, session_key, started_at, completed_at)
SELECT id, workflow_id, trigger_type, trigger_detail, status, inputs, current_activity,
       total_tokens_used, error, error_activity, session_key, started_at, completed_at
FROM workflow_runs;

DROP TABLE workflow_runs;
ALTER TABLE workflow_runs_new RENAME TO workflow_runs;

PRAGMA foreign_keys=ON;

-- +goose Down
-- The cascade is not removed again here.
