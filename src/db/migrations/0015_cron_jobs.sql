-- +goose Up
-- The scheduler's tables. Where they exist already these statements leave
-- them as they are; only the two history indexes are new.
CREATE TABLE IF NOT EXISTS cron_jobs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT UNIQUE NOT NULL,
    schedule TEXT NOT NULL,
    command TEXT,
    task_type TEXT DEFAULT 'bash',
    message TEXT DEFAULT '',
    deliver TEXT DEFAULT '',
    enabled INTEGER DEFAULT 1,
    last_run DATETIME,
    run_count INTEGER DEFAULT 0,
    last_error TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS cron_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_id INTEGER NOT NULL,
    started_at DATETIME NOT NULL,
    finished_at DATETIME,
    success INTEGER DEFAULT 0,
    output TEXT,
    error TEXT,
    FOREIGN KEY (job_id) REFERENCES cron_jobs(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_cron_history_job_id ON cron_history(job_id);
CREATE INDEX IF NOT EXISTS idx_cron_history_started_at ON cron_history(started_at);

-- +goose Down
DROP INDEX IF EXISTS idx_cron_history_started_at;
DROP INDEX IF EXISTS idx_cron_history_job_id;
