-- +goose Up
-- The kind of credential a profile holds: "oauth", "token" or "api_key".
ALTER TABLE auth_profiles ADD COLUMN auth_type TEXT DEFAULT 'api_key';
CREATE INDEX IF NOT EXISTS idx_auth_profiles_auth_type ON auth_profiles(provider, auth_type, priority DESC, is_active);

-- +goose Down
DROP INDEX IF EXISTS idx_auth_profiles_auth_type;
ALTER TABLE auth_profiles DROP COLUMN auth_type;
