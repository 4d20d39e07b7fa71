-- The agent's own environment overrides for the plugin, as a JSON object.
ALTER TABLE channel_bindings ADD COLUMN config TEXT NOT NULL DEFAULT '{}';
