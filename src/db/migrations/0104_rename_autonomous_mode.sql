-- +goose Up
-- The flag gates only the automatic installation of declared dependencies at
-- start-up; its stored value carries over.
ALTER TABLE settings RENAME COLUMN autonomous_mode TO auto_install_deps;

-- +goose Down
ALTER TABLE settings RENAME COLUMN auto_install_deps TO autonomous_mode;
