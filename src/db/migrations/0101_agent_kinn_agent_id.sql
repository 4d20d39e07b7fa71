ALTER TABLE agents ADD COLUMN kinn_agent_id TEXT;
