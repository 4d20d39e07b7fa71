-- +goose Up
-- Agents registered on the user's personal Kinn; the primary agent is.
ALTER TABLE agents ADD COLUMN kinn_exposed INTEGER NOT NULL DEFAULT 0;
UPDATE agents SET kinn_exposed = 1 WHERE id = 'assistant';

-- +goose Down
ALTER TABLE agents DROP COLUMN kinn_exposed;
