-- +goose Up
-- Agents looked up by the name as a model writes it: ASCII letters
-- lower-cased and "-" and "_" read as a blank, newest row first, without
-- reading the table.
CREATE INDEX IF NOT EXISTS idx_agents_folded_name
    ON agents(REPLACE(REPLACE(LOWER(name), '-', ' '), '_', ' '), installed_at);

-- +goose Down
DROP INDEX IF EXISTS idx_agents_folded_name;
