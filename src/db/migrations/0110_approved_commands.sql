-- Shell-command patterns the person approved for good.
ALTER TABLE user_profiles ADD COLUMN approved_commands TEXT DEFAULT '[]';
