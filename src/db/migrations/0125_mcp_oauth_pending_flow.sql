-- +goose Up
-- An authorization in progress keeps its own client, endpoints, verifier,
-- state, redirect URI and start time beside the client in use, which it
-- replaces only once its token is stored. Flows started before this kept
-- none of that and can no longer complete.
ALTER TABLE mcp_integrations ADD COLUMN oauth_pending_state TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_pending_verifier TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_pending_client_id TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_pending_client_secret TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_pending_authorization_endpoint TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_pending_token_endpoint TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_pending_redirect_uri TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_pending_started_at INTEGER;
CREATE INDEX IF NOT EXISTS idx_mcp_integrations_oauth_pending_state ON mcp_integrations(oauth_pending_state);
UPDATE mcp_integrations SET oauth_state = NULL, oauth_pkce_verifier = NULL WHERE oauth_state IS NOT NULL;

-- +goose Down
DROP INDEX IF EXISTS idx_mcp_integrations_oauth_pending_state;
