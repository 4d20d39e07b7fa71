ALTER TABLE agent_workflows ADD COLUMN connections TEXT;
