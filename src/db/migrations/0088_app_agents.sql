-- +goose Up
-- Apps: agents that bring a user interface and an optional sidecar program.
ALTER TABLE agents ADD COLUMN is_app INTEGER NOT NULL DEFAULT 0;
ALTER TABLE agents ADD COLUMN app_ui_path TEXT;
ALTER TABLE agents ADD COLUMN app_binary_path TEXT;
ALTER TABLE agents ADD COLUMN app_window_config TEXT;

-- +goose Down
ALTER TABLE agents DROP COLUMN app_window_config;
ALTER TABLE agents DROP COLUMN app_binary_path;
ALTER TABLE agents DROP COLUMN app_ui_path;
ALTER TABLE agents DROP COLUMN is_app;
