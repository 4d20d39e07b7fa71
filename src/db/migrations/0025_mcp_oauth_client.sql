-- +goose Up
-- The state of an OAuth authorization in progress and the client registered for it.
ALTER TABLE mcp_integrations ADD COLUMN oauth_state TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_pkce_verifier TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_client_id TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_client_secret TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_authorization_endpoint TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_token_endpoint TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_registration_endpoint TEXT;
CREATE INDEX IF NOT EXISTS idx_mcp_integrations_oauth_state ON mcp_integrations(oauth_state);

-- +goose Down
DROP INDEX IF EXISTS idx_mcp_integrations_oauth_state;
