ALTER TABLE artifact_update_prefs ADD COLUMN name TEXT;
