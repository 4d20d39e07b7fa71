-- +goose Up
-- The catalog and theme a surface was created with, so that a client that
-- reloads sees it as live clients did.
ALTER TABLE a2ui_surfaces ADD COLUMN catalog_id TEXT;
ALTER TABLE a2ui_surfaces ADD COLUMN theme TEXT;

-- +goose Down
ALTER TABLE a2ui_surfaces DROP COLUMN theme;
ALTER TABLE a2ui_surfaces DROP COLUMN catalog_id;
