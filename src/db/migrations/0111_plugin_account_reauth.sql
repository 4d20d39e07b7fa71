-- +goose Up
-- An account whose token can no longer be renewed, and whether the user was
-- told so once.
ALTER TABLE plugin_account_profiles ADD COLUMN needs_reauth INTEGER NOT NULL DEFAULT 0;
ALTER TABLE plugin_account_profiles ADD COLUMN reauth_notified INTEGER NOT NULL DEFAULT 0;

-- +goose Down
ALTER TABLE plugin_account_profiles DROP COLUMN reauth_notified;
ALTER TABLE plugin_account_profiles DROP COLUMN needs_reauth;
