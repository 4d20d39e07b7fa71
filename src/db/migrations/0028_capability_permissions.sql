ALTER TABLE user_profiles ADD COLUMN tool_permissions TEXT DEFAULT '{}';
ALTER TABLE user_profiles ADD COLUMN terms_accepted_at INTEGER;
