-- When set, the per-tool approval of the run loop is skipped entirely.
ALTER TABLE settings ADD COLUMN full_access INTEGER NOT NULL DEFAULT 0;
