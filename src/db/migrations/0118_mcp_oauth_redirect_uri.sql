-- The redirect URI an authorization started with; the token exchange presents it.
ALTER TABLE mcp_integrations ADD COLUMN oauth_redirect_uri TEXT;
