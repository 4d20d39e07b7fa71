-- The marketplace connector a server was installed from.
ALTER TABLE mcp_integrations ADD COLUMN artifact_id TEXT;
