-- +goose Up
-- The cloud service's stored name and domain move from orvoloop to orvoai.
-- Every statement matches old values only, so running this again changes
-- nothing.
UPDATE auth_profiles SET provider = 'orvoai' WHERE provider = 'orvoloop';
UPDATE auth_profiles SET base_url = REPLACE(base_url, 'orvoloop.com', 'orvoai.com') WHERE base_url LIKE '%orvoloop.com%';
UPDATE auth_profiles SET metadata = REPLACE(metadata, 'orvoloop.com', 'orvoai.com') WHERE metadata LIKE '%orvoloop.com%';
UPDATE auth_profiles SET metadata = REPLACE(metadata, '"orvoloop"', '"orvoai"') WHERE metadata LIKE '%"orvoloop"%';

UPDATE OR IGNORE plugin_registry SET name = 'orvoai' WHERE name = 'orvoloop';
UPDATE plugin_settings SET setting_value = REPLACE(setting_value, 'orvoloop.com', 'orvoai.com') WHERE setting_value LIKE '%orvoloop.com%';
UPDATE plugin_settings SET setting_value = REPLACE(setting_value, '"orvoloop"', '"orvoai"') WHERE setting_value LIKE '%"orvoloop"%';

-- +goose Down
-- The former names are not restored.
