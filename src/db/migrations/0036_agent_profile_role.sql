ALTER TABLE agent_profile ADD COLUMN role TEXT;
