-- +goose Up
-- A headless run that reaches an operation needing approval suspends here
-- instead of failing; the activity outputs let it rebuild its context.
CREATE TABLE IF NOT EXISTS workflow_run_suspensions (
    run_id TEXT PRIMARY KEY,
    agent_id TEXT NOT NULL,
    binding_name TEXT NOT NULL DEFAULT '',
    activity_id TEXT NOT NULL,
    step_index INTEGER,
    messages TEXT NOT NULL,
    pending_tool TEXT NOT NULL,
    operation TEXT NOT NULL,
    display TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);
ALTER TABLE workflow_activity_results ADD COLUMN result_content TEXT;

-- +goose Down
DROP TABLE IF EXISTS workflow_run_suspensions;
