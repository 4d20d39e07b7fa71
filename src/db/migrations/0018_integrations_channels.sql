-- +goose Up
-- Connected MCP servers with their credentials, the registry of known MCP
-- servers, and the channel tables of the first channel design.
CREATE TABLE IF NOT EXISTS mcp_integrations (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    server_type TEXT NOT NULL,
    server_url TEXT,
    auth_type TEXT NOT NULL DEFAULT 'api_key',
    is_enabled INTEGER DEFAULT 1,
    connection_status TEXT DEFAULT 'disconnected',
    last_connected_at INTEGER,
    last_error TEXT,
    metadata TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX idx_mcp_integrations_type ON mcp_integrations(server_type);
CREATE INDEX idx_mcp_integrations_enabled ON mcp_integrations(is_enabled);

CREATE TABLE IF NOT EXISTS mcp_integration_credentials (
    id TEXT PRIMARY KEY,
    integration_id TEXT NOT NULL REFERENCES mcp_integrations(id) ON DELETE CASCADE,
    credential_type TEXT NOT NULL,
    credential_value TEXT NOT NULL,
    refresh_token TEXT,
    expires_at INTEGER,
    scopes TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX idx_mcp_creds_integration ON mcp_integration_credentials(integration_id);

CREATE TABLE IF NOT EXISTS mcp_server_registry (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    icon TEXT,
    auth_type TEXT NOT NULL,
    oauth_authorize_url TEXT,
    oauth_token_url TEXT,
    oauth_scopes TEXT,
    api_key_url TEXT,
    api_key_placeholder TEXT,
    default_server_url TEXT,
    is_builtin INTEGER DEFAULT 0,
    display_order INTEGER DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);

INSERT INTO mcp_server_registry (id, name, description, icon, auth_type, api_key_url, api_key_placeholder, is_builtin, display_order) VALUES
    ('notion', 'Notion', 'Connect to your Notion workspace', '📝', 'api_key', 'https://www.notion.so/my-integrations', 'ntn_...', 0, 1),
    ('github', 'GitHub', 'Access GitHub repositories and issues', '🐙', 'oauth', 'https://github.com/settings/tokens', 'ghp_...', 0, 2),
    ('linear', 'Linear', 'Manage Linear issues and projects', '📊', 'api_key', 'https://linear.app/settings/api', 'lin_api_...', 0, 3),
    ('slack', 'Slack', 'Connect to Slack workspaces', '💬', 'oauth', NULL, NULL, 0, 4),
    ('filesystem', 'File System', 'Access local files', '📁', 'none', NULL, NULL, 1, 5),
    ('memory', 'Memory', 'Persistent memory storage', '🧠', 'none', NULL, NULL, 1, 6);

CREATE TABLE IF NOT EXISTS channels (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    channel_type TEXT NOT NULL,
    is_enabled INTEGER DEFAULT 1,
    connection_status TEXT DEFAULT 'disconnected',
    last_connected_at INTEGER,
    last_error TEXT,
    message_count INTEGER DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);
CREATE INDEX idx_channels_type ON channels(channel_type);
CREATE INDEX idx_channels_enabled ON channels(is_enabled);

CREATE TABLE IF NOT EXISTS channel_credentials (
    id TEXT PRIMARY KEY,
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    credential_key TEXT NOT NULL,
    credential_value TEXT NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(channel_id, credential_key)
);
CREATE INDEX idx_channel_creds_channel ON channel_credentials(channel_id);

CREATE TABLE IF NOT EXISTS channel_config (
    id TEXT PRIMARY KEY,
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    config_key TEXT NOT NULL,
    config_value TEXT NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(channel_id, config_key)
);
CREATE INDEX idx_channel_config_channel ON channel_config(channel_id);

CREATE TABLE IF NOT EXISTS channel_registry (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    icon TEXT,
    setup_instructions TEXT,
    required_credentials TEXT,
    optional_credentials TEXT,
    display_order INTEGER DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);

INSERT INTO channel_registry (id, name, description, icon, setup_instructions, required_credentials, optional_credentials, display_order) VALUES
    ('telegram', 'Telegram', 'Connect via Telegram bot', '📱',
     '1. Talk to @BotFather on Telegram' || char(10) || '2. Create a new bot with /newbot' || char(10) || '3. Copy the bot token',
     '["bot_token"]', '["allowed_users"]', 1),
    ('discord', 'Discord', 'Connect via Discord bot', '🎮',
     '1. Go to Discord Developer Portal' || char(10) || '2. Create a new application' || char(10) || '3. Add a bot and copy the token',
     '["bot_token"]', '["guild_id", "channel_id"]', 2),
    ('slack', 'Slack', 'Connect via Slack app', '💼',
     '1. Create a Slack App at api.slack.com' || char(10) || '2. Enable Socket Mode' || char(10) || '3. Copy the App Token and Bot Token',
     '["app_token", "bot_token"]', '["channel_id"]', 3);

-- +goose Down
DROP TABLE IF EXISTS channel_registry;
DROP TABLE IF EXISTS channel_config;
DROP TABLE IF EXISTS channel_credentials;
DROP TABLE IF EXISTS channels;
DROP TABLE IF EXISTS mcp_server_registry;
DROP TABLE IF EXISTS mcp_integration_credentials;
DROP TABLE IF EXISTS mcp_integrations;
