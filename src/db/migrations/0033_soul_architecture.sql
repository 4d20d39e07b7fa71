-- The agent's identity fields, its own rules and its notes on tools.
ALTER TABLE agent_profile ADD COLUMN emoji TEXT DEFAULT '';
ALTER TABLE agent_profile ADD COLUMN creature TEXT DEFAULT '';
ALTER TABLE agent_profile ADD COLUMN vibe TEXT DEFAULT '';
ALTER TABLE agent_profile ADD COLUMN avatar TEXT DEFAULT '';
ALTER TABLE agent_profile ADD COLUMN agent_rules TEXT DEFAULT '';
ALTER TABLE agent_profile ADD COLUMN tool_notes TEXT DEFAULT '';
