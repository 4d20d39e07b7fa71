ALTER TABLE mcp_integrations ADD COLUMN tool_permissions TEXT;
