ALTER TABLE workflow_runs ADD COLUMN output TEXT;
