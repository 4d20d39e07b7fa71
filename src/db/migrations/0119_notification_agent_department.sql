-- +goose Up
ALTER TABLE notifications ADD COLUMN agent_id TEXT;
ALTER TABLE agents ADD COLUMN department TEXT;

-- +goose Down
ALTER TABLE agents DROP COLUMN department;
ALTER TABLE notifications DROP COLUMN agent_id;
