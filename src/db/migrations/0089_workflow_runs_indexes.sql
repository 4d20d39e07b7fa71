-- +goose Up
CREATE INDEX IF NOT EXISTS idx_workflow_runs_workflow_started ON workflow_runs(workflow_id, started_at DESC);
CREATE INDEX IF NOT EXISTS idx_workflow_runs_workflow_status ON workflow_runs(workflow_id, status);
CREATE INDEX IF NOT EXISTS idx_workflow_activity_results_run ON workflow_activity_results(run_id);

-- +goose Down
DROP INDEX IF EXISTS idx_workflow_activity_results_run;
DROP INDEX IF EXISTS idx_workflow_runs_workflow_status;
DROP INDEX IF EXISTS idx_workflow_runs_workflow_started;
