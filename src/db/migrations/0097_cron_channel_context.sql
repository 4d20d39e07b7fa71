-- +goose Up
-- The agent that set a job and the channel context it was set in, so that the
-- reply goes back to the same place when the job fires.
ALTER TABLE cron_jobs ADD COLUMN agent_id TEXT;
ALTER TABLE cron_jobs ADD COLUMN channel_ctx_json TEXT;

-- +goose Down
ALTER TABLE cron_jobs DROP COLUMN channel_ctx_json;
ALTER TABLE cron_jobs DROP COLUMN agent_id;
