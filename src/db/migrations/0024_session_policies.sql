-- Per-session delivery policy and overrides.
ALTER TABLE sessions ADD COLUMN send_policy TEXT DEFAULT 'allow';
ALTER TABLE sessions ADD COLUMN model_override TEXT;
ALTER TABLE sessions ADD COLUMN provider_override TEXT;
ALTER TABLE sessions ADD COLUMN auth_profile_override TEXT;
ALTER TABLE sessions ADD COLUMN auth_profile_override_source TEXT;
ALTER TABLE sessions ADD COLUMN verbose_level TEXT;
ALTER TABLE sessions ADD COLUMN custom_label TEXT;
