ALTER TABLE mcp_integrations ADD COLUMN tool_count INTEGER DEFAULT 0;
